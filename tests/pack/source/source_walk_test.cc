/*
 * Runs the source walk over real folders on disk and checks the tree it returns and the messages
 * it leaves behind. The fixture builds a small bundle, a test adds the oddity it is about, and
 * walk() then collects entries into a SourceTree and complaints into the shared diagnostics.
 * Refusals do not make the walk itself fail; an error result is kept for a root that cannot be
 * walked at all. The last test needs no files, since it judges link targets as text.
 */
#include "pack/source/source_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "support/pack_tool_fixture.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace harrowmint::pack {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;
using testing::writeMode;

// A bundle folder Sample.app in a temporary folder, with modes that give no
// note of their own: folders 0755, files 0644.
class SourceWalk : public ::testing::Test {
 protected:
  // The modes are set by chmod because create_directories obeys the umask: under 077 the folders
  // would be 0700 and each case would get a folder mode warning it does not expect. The table test
  // calls this again for every case.
  void SetUp() override {
    fs::create_directories(app / "Contents/MacOS");
    ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((app / "Contents").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((app / "Contents/MacOS").c_str(), 0755), 0);
  }

  // Into diagnostics, which the run's --strict policy comes with.
  Result<SourceTree> walk(bool attributes = false) {
    auto root = openDirectoryAt(kCurrentDirectory, app.string(), false);
    EXPECT_TRUE(root.ok());
    WalkOptions options;
    options.shownRoot = "SOURCE";
    // rootPath is what turns on the reading of extended attributes; left empty, the walk works
    // from the open folder alone.
    if (attributes) options.rootPath = app.string();
    return walkSource(root->get(), "Sample.app", options, diagnostics);
  }

  testing::TempDir work;
  // Initialized from work, so it must stay declared after it.
  fs::path app = work / "Sample.app";
  Diagnostics diagnostics;
};

// Each of phrases in exactly one of messages, and no message without one.
void expectPhrases(const std::vector<std::string>& messages, const std::vector<std::string>& phrases,
                   const char* kind) {
  EXPECT_EQ(messages.size(), phrases.size()) << kind << ": " << ::testing::PrintToString(messages);
  for (const std::string& phrase : phrases) {
    size_t found = 0;
    // Adds one for each message that holds the phrase, however often it occurs there. A phrase
    // found in two messages fails just as one found in none.
    for (const std::string& message : messages) found += message.find(phrase) != std::string::npos;
    EXPECT_EQ(found, 1u) << kind << " \"" << phrase << "\" in " << ::testing::PrintToString(messages);
  }
}

// Each entry the launcher cannot take back as it was, and each link that
// leaves the app, named below the folder as shown, with or without
// --strict; everything else in the walk passes without a word.
TEST_F(SourceWalk, RefusalsAndWarningsNameTheEntry) {
  struct Case {
    const char* what;
    // Builds the oddity in a fresh bundle. An ASSERT inside it leaves only the lambda, so the walk
    // and the checks after it still run.
    std::function<void(const fs::path&)> make;
    bool strict;
    // Pieces of the expected messages, not whole ones. An empty list means that no message of that
    // severity may appear.
    std::vector<std::string> warnings, refusals;
  };
  // Sample.app/<longFolder>/ is 202 bytes, and splits after the d's.
  const std::string longFolder = "Contents/" + std::string(90, 'd') + "/" + std::string(90, 'e');
  // The expected texts follow from the ustar header, which has 155 bytes for a prefix and 100 for
  // a name, with the slash between them not stored: 256 in all. The name of 101 n's fails although
  // its whole path is only 121 bytes, because the part after the last slash is one byte too long.
  const Case cases[] = {
      {"nothing odd", [](const fs::path& at) { writeMode(at / "Contents/Info.plist", "x", 0644); }, true, {}, {}},
      {"AppleDouble file",
       [](const fs::path& at) { writeMode(at / "Contents/._Info.plist", "x", 0644); },
       false,
       {},
       {"SOURCE/Contents/._Info.plist: AppleDouble file"}},
      {"FIFO",
       [](const fs::path& at) { ASSERT_EQ(::mkfifo((at / "Contents/pipe").c_str(), 0644), 0); },
       false,
       {},
       {"SOURCE/Contents/pipe: is a FIFO; an app bundle can only ship files, folders and symbolic links"}},
      {"socket",
       [](const fs::path& at) {
         // Binding is what creates the socket's entry in the folder, and closing the descriptor
         // does not remove it, so the walk still finds it.
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(s, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = (at / "Contents/socket").string();
         // Strictly less, so that at least one zero byte of the cleared address is left to end the
         // path.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(s);
       },
       false,
       {},
       {"SOURCE/Contents/socket: is a socket"}},
      {"name with no slash that splits it",
       [](const fs::path& at) { writeMode(at / "Contents" / std::string(101, 'n'), "x", 0644); },
       false,
       {},
       {"SOURCE/Contents/" + std::string(101, 'n') + ": its name in the archive, Sample.app/Contents/" +
        std::string(101, 'n') + ", has no \"/\" that splits it into at most 155 and 100 bytes"}},
      // The folders whose own names fit pass; the one that does not is
      // refused, and what lies in it still named.
      {"name over 256 bytes",
       [&longFolder](const fs::path& at) {
         // The folder's archive name is 202 + 60 + 1 = 263 bytes, counting its closing slash, and
         // the file x in it makes 264. Both are over 256, so two refusals are expected.
         fs::create_directories(at / longFolder / std::string(60, 'g'));
         // Goes from the deepest folder up to Contents, which SetUp has already set, and gives
         // each 0755 whatever the umask, so that no mode warning joins the two refusals.
         for (fs::path p = at / longFolder / std::string(60, 'g'); p != at / "Contents"; p = p.parent_path())
           ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
         writeMode(at / longFolder / std::string(60, 'g') / "x", "x", 0644);
       },
       false,
       {},
       {"SOURCE/" + longFolder + "/" + std::string(60, 'g') + ": its name in the archive, Sample.app/" + longFolder +
            "/" + std::string(60, 'g') + "/, is 263 bytes long; a ustar header holds at most 256",
        "/x: its name in the archive, Sample.app/" + longFolder + "/" + std::string(60, 'g') + "/x, is 264 bytes"}},
      {"link target of 1024 bytes",
       [](const fs::path& at) { fs::create_symlink(std::string(1024, 't'), at / "Contents/long"); },
       false,
       {},
       {"SOURCE/Contents/long: symbolic link target is 1024 bytes long; the launcher makes links of at most 1023"}},
      // A first start makes it, pointing at nothing, which is said.
      {"link target of 1023 bytes",
       [](const fs::path& at) { fs::create_symlink(std::string(1023, 't'), at / "Contents/long"); },
       false,
       {"1 symbolic link pointing at nothing in the app (SOURCE/Contents/long -> ttt"},
       {}},
      {"absolute link",
       [](const fs::path& at) { fs::create_symlink("/usr/lib", at / "Contents/abs"); },
       false,
       {"SOURCE/Contents/abs: symbolic link to /usr/lib is absolute; it will point outside the installed app"},
       {}},
      {"absolute link, strictly",
       [](const fs::path& at) { fs::create_symlink("/usr/lib", at / "Contents/abs"); },
       true,
       {},
       {"SOURCE/Contents/abs: symbolic link to /usr/lib is absolute; it will point outside the installed app "
        "(--strict)"}},
      {"link that leaves the bundle, strictly",
       [](const fs::path& at) { fs::create_symlink("../../..", at / "Contents/MacOS/up"); },
       true,
       {},
       {"SOURCE/Contents/MacOS/up: symbolic link to ../../.. leaves the bundle; it will point outside the "
        "installed app (--strict)"}},
      {"link inside, strictly",
       [](const fs::path& at) {
         // The target has to exist: a link to nothing would bring a dangling warning, and this
         // case allows no messages.
         writeMode(at / "Contents/Info", "x", 0644);
         fs::create_symlink("../Info", at / "Contents/MacOS/in");
       },
       true,
       {},
       {}},
      // Where macOS lets a signed app's links point.
      {"absolute links into /System/ and /Library/, strictly",
       [](const fs::path& at) {
         // Neither target needs to exist on the machine that runs the test, since absolute links
         // are judged by their text.
         fs::create_symlink("/System/Library/Frameworks/Cocoa.framework", at / "Contents/cocoa");
         fs::create_symlink("/Library/Application Support", at / "Contents/support");
       },
       true,
       {},
       {}},
      {"an absolute link climbing out of /System/, strictly",
       [](const fs::path& at) { fs::create_symlink("/System/../usr", at / "Contents/abs"); },
       true,
       {},
       {"SOURCE/Contents/abs: symbolic link to /System/../usr is absolute; it will point outside the installed app "
        "(--strict)"}},
      {"names one volume takes for one",
       [](const fs::path& at) {
         // The names differ only in case. The refusal is expected to start with the folder that
         // holds both, not with either file.
         writeMode(at / "Contents/Read", "x", 0644);
         writeMode(at / "Contents/read", "y", 0644);
       },
       false,
       {},
       {"SOURCE/Contents: "}},
      {"two names of one file",
       [](const fs::path& at) {
         // Both names lead to one inode, and the warning lists them in walk order, a before b.
         writeMode(at / "Contents/a", "x", 0644);
         fs::create_hard_link(at / "Contents/a", at / "Contents/b");
       },
       false,
       {"SOURCE/Contents/a and SOURCE/Contents/b: hard links to one file of 1 bytes"},
       {}},
      {"setuid bit and a private folder",
       [](const fs::path& at) {
         // The tool holds the sample program and not plain text, because a file in Contents/MacOS
         // that is not Mach-O would add a third warning.
         writeMode(at / "Contents/MacOS/tool", testing::kAppProgram, 04755);
         fs::create_directory(at / "Contents/private");
         ASSERT_EQ(::chmod((at / "Contents/private").c_str(), 0700), 0);
       },
       false,
       {"setuid, setgid or sticky bit on 1 entry", "folder mode other than 0755 on 1 entry: "},
       {}},
      {"script in Contents/MacOS",
       [](const fs::path& at) { writeMode(at / "Contents/MacOS/run", "#!/bin/sh\n", 0755); },
       false,
       {"SOURCE/Contents/MacOS/run: a file that is not Mach-O"},
       {}},
      {"script in Contents/MacOS, strictly",
       [](const fs::path& at) { writeMode(at / "Contents/MacOS/run", "#!/bin/sh\n", 0755); },
       true,
       {},
       {"SOURCE/Contents/MacOS/run: a file that is not Mach-O"}},
      // Checked before the walk; a link the walk meets there came since.
      {"Contents/Resources a link",
       [](const fs::path& at) { fs::create_directory_symlink("/usr/share", at / "Contents/Resources"); },
       false,
       {},
       {"SOURCE/Contents/Resources: changed while it was being packed: it is a symbolic link now, where the "
        "launcher and macOS need a real folder"}},
      {"Contents/MacOS a link",
       [](const fs::path& at) {
         // The folder has to go first, since a link cannot be made over an existing name.
         // Contents/Resources does not exist here, yet only the refusal is expected and no
         // dangling warning beside it.
         fs::remove_all(at / "Contents/MacOS");
         fs::create_directory_symlink("Resources", at / "Contents/MacOS");
       },
       false,
       {},
       {"SOURCE/Contents/MacOS: changed while it was being packed: it is a symbolic link now"}},
      {"Contents/Info.plist a link",
       [](const fs::path& at) { fs::create_symlink("../Other.plist", at / "Contents/Info.plist"); },
       false,
       {},
       {"SOURCE/Contents/Info.plist: changed while it was being packed: it is a symbolic link now, where the "
        "launcher and macOS need a real file"}},
      {"Contents a link",
       [](const fs::path& at) {
         fs::remove_all(at / "Contents");
         fs::create_directory_symlink("/usr/share", at / "Contents");
       },
       false,
       {},
       {"SOURCE/Contents: changed while it was being packed: it is a symbolic link now"}},
      {"a link of that name deeper in",
       [](const fs::path& at) { fs::create_symlink(".", at / "Contents/MacOS/Contents"); },
       false,
       {},
       {}},
      {"Mach-O in Contents/MacOS, strictly",
       [](const fs::path& at) { writeMode(at / "Contents/MacOS/tool", testing::kAppProgram, 0755); },
       true,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case made. Where Contents was itself a link to /usr/share, remove_all
    // takes away the link and does not follow it.
    fs::remove_all(app / "Contents");
    SetUp();
    // Replaced for each case, both to drop the messages of the one before and to set whether link
    // warnings become refusals. It has to happen before walk(), which writes into it.
    diagnostics = Diagnostics(c.strict);
    c.make(app);
    auto tree = walk();
    // Holds for the refused cases too: refusals are found in the diagnostics, while the walk goes
    // on and returns its tree.
    ASSERT_TRUE(tree.ok());
    expectPhrases(diagnostics.messages(Severity::Warning), c.warnings, "warnings");
    expectPhrases(diagnostics.messages(Severity::Refusal), c.refusals, "refusals");
  }
}

// The tree as the archive will hold it: the bundle first, each folder
// before what it holds, names sorted byte for byte, links kept as links
// and never followed, and the tar's size counted to its end marker.
TEST_F(SourceWalk, EntriesInWalkOrderWithTheirSizes) {
  writeMode(app / "Contents/Info.plist", "plist", 0644);
  writeMode(app / "Contents/MacOS/Sample", testing::kAppProgram, 0755);
  writeMode(app / "Contents/B", "", 0644);
  // The lower-case name sorts after Info.plist and MacOS because capitals have smaller byte
  // values, which puts the link last in the list. It leads to a folder, yet its archive name gets
  // no closing slash and nothing is listed below it.
  fs::create_directory_symlink("MacOS", app / "Contents/a");
  auto tree = walk();
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> names;
  for (const SourceEntry& entry : tree->entries) names.push_back(entry.archiveName);
  EXPECT_EQ(names, (std::vector<std::string>{"Sample.app/", "Sample.app/Contents/", "Sample.app/Contents/B",
                                             "Sample.app/Contents/Info.plist", "Sample.app/Contents/MacOS/",
                                             "Sample.app/Contents/MacOS/Sample", "Sample.app/Contents/a"}));
  const SourceEntry& link = tree->entries.back();
  EXPECT_EQ(link.kind, TarEntryKind::SymbolicLink);
  EXPECT_EQ(link.linkTarget, "MacOS");
  EXPECT_EQ(link.relativePath, "Contents/a");
  EXPECT_EQ(tree->entries[5].mode, 0755u);
  EXPECT_EQ(tree->entries[5].size, testing::kAppProgram.size());
  // The 5 bytes are the text "plist"; B is empty and the link's target is not counted as file
  // content.
  EXPECT_EQ(tree->fileBytes, 5 + testing::kAppProgram.size());
  // Seven headers, a block of data for each of the two files that hold
  // any and for the link's target, the end marker.
  EXPECT_EQ(tree->archiveBytes, 7 * 512u + 3 * 512u + 1024u);
  EXPECT_TRUE(diagnostics.messages(Severity::Warning).empty());
}

// The extended attributes are summed up in one warning per name, read only
// where the walk is given the folder's path.
TEST_F(SourceWalk, ExtendedAttributesAreNamedOncePerName) {
  writeMode(app / "Contents/a", "x", 0644);
  writeMode(app / "Contents/b", "x", 0644);
  for (const char* file : {"Contents/a", "Contents/b"}) {
    if (testing::setExtendedAttribute((app / file).string(), "note", "1") != 0) {
      // Skipping returns from the test at once, so the walk is not tried where attributes cannot
      // be set.
      GTEST_SKIP() << "this file system takes no user extended attributes";
    }
  }
  auto tree = walk(true);
  ASSERT_TRUE(tree.ok());
  expectPhrases(diagnostics.messages(Severity::Warning),
                {"extended attribute note on 2 entries (SOURCE/Contents/a, SOURCE/Contents/b), which the archive "
                 "does not carry"},
                "warnings");
  // Without the root's path the attributes are not looked at.
  diagnostics = Diagnostics();
  ASSERT_TRUE(walk().ok());
  EXPECT_TRUE(diagnostics.messages(Severity::Warning).empty());
}

TEST_F(SourceWalk, ARootThatIsNoFolderIsAnError) {
  writeMode(work / "file", "x", 0644);
  auto file = openForReading(kCurrentDirectory, (work / "file").string());
  ASSERT_TRUE(file.ok());
  // A plain file opens without trouble, so the walk has to find out for itself that its root is no
  // folder, and answers with NotDir instead of a refusal.
  EXPECT_EQ(walkSource(file->get(), "Sample.app", {}, diagnostics).error(), ErrorName::NotDir);
}

// Lexically: the link's own folder is where the target starts; empty and
// "." components count for nothing.
TEST(LinkStaysInside, JudgedFromTheLinksFolder) {
  // Think of a depth that starts at the link's folder, grows by one for a name and shrinks by one
  // for "..". From Contents/MacOS/x it starts at 2, so "../../Info" touches 0, the bundle itself,
  // and is inside, while "../../.." reaches -1. Going below 0 on the way is enough: "a/../../../b"
  // from Contents/x runs 2, 1, 0, -1, 0 and is outside, although it ends at 0. An absolute target
  // is outside whatever it names, and an empty one stays where it is.
  struct Case {
    std::string_view link, target;
    bool inside;
  };
  const Case cases[] = {
      {"Contents/MacOS/x", "../Resources", true},
      {"Contents/MacOS/x", "../../Info", true},
      {"Contents/MacOS/x", "../../..", false},
      {"Contents/x", "..", true},
      {"Contents/x", "../..", false},
      {"x", "..", false},
      {"x", "y/../..", false},
      {"x", "y/..", true},
      {"Contents/x", "a/../../b", true},
      {"Contents/x", "a/../../../b", false},
      {"Contents//./x", "../..", false},
      {"./Contents/x", "..", true},
      {"Contents/x", ".//./Resources", true},
      {"Contents/x", "/Applications", false},
      {"Contents/x", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(linkStaysInside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

}  // namespace
}  // namespace harrowmint::pack
