#pragma once

// The programs the build makes for the tests (the launcher, harrowmint-pack,
// the recording `open`), found where the test binary runs: the build tree's
// paths are compiled in, but a test binary cross-compiled here and run on a
// Mac finds neither this machine's paths nor its folders.

namespace harrowmint::testing {

// The path of the program: the environment variable `variable` when set
// and not empty; else buildPath, the build tree's, when a file is there;
// else the file `name` beside the running test binary, or in the folder
// above it (the build tree's layout, copied whole); else buildPath, so that
// the test fails on a missing file naming it. The text lives as long as the
// process.
const char* builtProgramPath(const char* variable, const char* buildPath, const char* name);

}  // namespace harrowmint::testing

#define LAUNCHER_PATH (::harrowmint::testing::builtProgramPath("LAUNCHER_PATH", LAUNCHER_BUILD_PATH, "launcher"))
#ifdef PACK_TOOL_BUILD_PATH
#define PACK_TOOL_PATH \
  (::harrowmint::testing::builtProgramPath("PACK_TOOL_PATH", PACK_TOOL_BUILD_PATH, "harrowmint-pack"))
#endif
#ifdef OPEN_RECORDER_BUILD_PATH
#define OPEN_RECORDER_PATH \
  (::harrowmint::testing::builtProgramPath("OPEN_RECORDER_PATH", OPEN_RECORDER_BUILD_PATH, "open_recorder"))
#endif
