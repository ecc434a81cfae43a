#include "pack/report/problem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// Every message the tool prints is put together here: the error's name
// where the user has always found it, and nowhere when the sentence says it.
TEST(Problem, MessageGivesTheNameWhereItsNamingSays) {
  struct Case {
    Problem problem;
    std::string message;
  };
  const Case cases[] = {
      {{Severity::Fatal, ErrorName::AccessDenied, "x: cannot be created", Naming::Parenthesised, {}},
       "x: cannot be created (AccessDenied)"},
      {{Severity::Warning, ErrorName::FileNotFound, "y is missing", Naming::Parenthesised, ", so nothing starts"},
       "y is missing (FileNotFound), so nothing starts"},
      {{Severity::Fatal, ErrorName::MalformedFrame, "p: the launcher cannot decompress it", Naming::AfterColon, {}},
       "p: the launcher cannot decompress it: MalformedFrame"},
      {{Severity::Fatal, ErrorName::NotDir, "p: cannot be read; the launcher would stop with", Naming::AfterWord, {}},
       "p: cannot be read; the launcher would stop with NotDir"},
      {{Severity::Refusal, ErrorName::NameTooLong, "a name of 256 bytes", Naming::Unnamed, {}}, "a name of 256 bytes"},
      {{Severity::Fatal, ErrorName::InvalidArgument, {}, Naming::Unnamed, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.problem.message(), c.message);
  }
  EXPECT_EQ(failedWith("x: cannot be created", ErrorName::AccessDenied).message(), cases[0].message);
  EXPECT_EQ(withError("x: cannot be created", ErrorName::AccessDenied), cases[0].message);
  EXPECT_EQ(fatal(ErrorName::NotDir, "p: cannot be read; the launcher would stop with", Naming::AfterWord).message(),
            cases[3].message);
}

// A problem that ends a verb is fatal, whatever its severity was where it
// was found; one collected to be told later keeps its own, and a fatal one
// collected still stops the verb as a refusal.
TEST(Problem, SeverityAsTheVerbTakesIt) {
  Problem refusal{Severity::Refusal, ErrorName::BadPathName, "a link"};
  ToolOutcome ended = refusal;
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.failure().severity, Severity::Fatal);
  EXPECT_EQ(ended.failure().name, ErrorName::BadPathName);
  EXPECT_EQ(refusal.as(Severity::Warning).severity, Severity::Warning);
  EXPECT_EQ(refusal.as(Severity::Warning).message(), "a link");

  Diagnostics diagnostics;
  diagnostics.warn("first");
  diagnostics.add(Problem{Severity::Warning, ErrorName::NameTooLong, "second"});
  diagnostics.add(failedWith("third", ErrorName::NotSupported));
  EXPECT_TRUE(diagnostics.refused());
  EXPECT_EQ(diagnostics.messages(Severity::Refusal), std::vector<std::string>{"third (NotSupported)"});
  EXPECT_EQ(diagnostics.takeWarnings(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(diagnostics.messages(Severity::Warning).empty());
  EXPECT_TRUE(diagnostics.refused());
}

TEST(Problem, StrictlyWarnsOrRefusesAsTheRunIsStrict) {
  Diagnostics lenient;
  EXPECT_FALSE(lenient.strictly("a link leaves the bundle"));
  EXPECT_EQ(lenient.messages(Severity::Warning), std::vector<std::string>{"a link leaves the bundle"});
  EXPECT_FALSE(lenient.refused());

  Diagnostics strict(true);
  EXPECT_TRUE(strict.strictly("a link leaves the bundle"));
  EXPECT_TRUE(strict.messages(Severity::Warning).empty());
  EXPECT_EQ(strict.messages(Severity::Refusal), std::vector<std::string>{"a link leaves the bundle (--strict)"});
}

}  // namespace
}  // namespace harrowmint::pack
