# The tests that write and remove the most on disk (hundreds of megabytes).
# Under ctest -j they take turns at one lock, so that none of them runs
# beside another. The rest of the tests still run beside them. Included by
# ctest after the discovered tests (tests/CMakeLists.txt); a name no test
# has is passed over.
foreach(test
    DecompressPayload.FullWindowHistorySurvivesTheRingWrap
    ExtractArchive.ArchiveWrittenByGnuTar
    HostilePayload.AGibibyteFileOfRleBlocksIsDecodedWithBoundedMemory
    PackTool.SignalEndsAVerifyWithoutItsTemporaryFolder
    PackTool.SignalEndsAnExtractWithoutItsWorkingFolder
    PackTool.VerifyKilledOutrightTakesItsUnpackingWithIt)
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK disk)
endforeach()
