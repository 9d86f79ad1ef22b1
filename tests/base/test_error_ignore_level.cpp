// gErrorIgnoreLevel: messages below it are not printed; until a program sets it, the level comes
// from the environment variable of the same name, by ROOT's level names or a number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TError.h"

namespace {

// One Info, one Warning and one Error, with the level taken anew from the environment.
std::string Messages(const char* environment, int programLevel, int tag) {
  if (environment) ::setenv("gErrorIgnoreLevel", environment, 1);
  else ::unsetenv("gErrorIgnoreLevel");
  gErrorIgnoreLevel = programLevel;
  ::testing::internal::CaptureStderr();
  Info("TH2D::DoFitSlices", "slice %d", tag);
  Warning("runmerge", "warning %d", tag);
  Error("TFile::TFile", "error %d", tag);
  rootlite::EndRepeatedMessages();
  const std::string out = ::testing::internal::GetCapturedStderr();
  ::unsetenv("gErrorIgnoreLevel");
  gErrorIgnoreLevel = kUnset;
  return out;
}

TEST(ErrorIgnoreLevel, FromTheEnvironmentUnlessTheProgramSetsIt) {
  struct Case {
    const char* environment;  // nullptr: not set
    int programLevel;
    bool info, warning, error;
  };
  const Case cases[] = {
      {nullptr, kUnset, true, true, true},    {"Print", kUnset, true, true, true},
      {"Info", kUnset, true, true, true},     {"Warning", kUnset, false, true, true},
      {"warning", kUnset, false, true, true}, {"ERROR", kUnset, false, false, true},
      {"2000", kUnset, false, true, true},    {"1001", kUnset, false, true, true},
      {"3001", kUnset, false, false, false},  {"Fatal", kUnset, false, false, false},
      {"SysError", kUnset, false, false, false},
      // The program's own setting wins, as a macro's does over .rootrc in ROOT.
      {"Print", kError, false, false, true},  {"Fatal", kPrint, true, true, true},
  };
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(not set)") + ", program " +
                 std::to_string(c.programLevel));
    ++tag;
    const std::string out = Messages(c.environment, c.programLevel, tag);
    const std::string n = std::to_string(tag);
    EXPECT_EQ(out.find("Info in <TH2D::DoFitSlices>: slice " + n + "\n") != std::string::npos, c.info) << out;
    EXPECT_EQ(out.find("Warning in <runmerge>: warning " + n + "\n") != std::string::npos, c.warning) << out;
    EXPECT_EQ(out.find("Error in <TFile::TFile>: error " + n + "\n") != std::string::npos, c.error) << out;
    EXPECT_EQ(out.find("is not a level"), std::string::npos) << out;
  }
}

TEST(ErrorIgnoreLevel, ALevelNotUnderstoodIsSaidAndEverythingShown) {
  for (const char* bad : {"loud", "-5", "20000", "2000x", ""}) {
    SCOPED_TRACE(bad);
    const std::string out = Messages(bad, kUnset, 100);
    EXPECT_NE(out.find("Info in <TH2D::DoFitSlices>: slice 100"), std::string::npos) << out;
    EXPECT_EQ(out.find("is not a level") != std::string::npos, *bad != '\0') << out;
  }
}

}  // namespace
