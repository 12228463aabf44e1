// The settings file's driver string for SUBJECT: start-up's value, and the string
// the record server works under, with and without the setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/driver_setting.h"
#include "app/globals.h"
#include "app/subject.h"
#include "server/served_file.h"

namespace vx::app {
namespace {

// Each test writes its settings text to a temporary file named by the process id, and the
// destructor removes that file.
class DriverSettingTest : public ::testing::Test {
 protected:
  // An IniClass read from a file holding `text`.
  IniClass ini_with(const std::string& text) {
    // The temporary ofstream is flushed and closed at the end of this statement, before Init reads
    // the file.
    std::ofstream(path_) << text;
    IniClass ini;
    ini.Init(path_);
    return ini;
  }
  ~DriverSettingTest() override { std::filesystem::remove(path_); }

  std::string path_ =
      (std::filesystem::temp_directory_path() / ("vxsetting" + std::to_string(getpid()) + ".INI"))
          .string();
};

// With no SUBJECT under a files section, whatever its case, start-up gets the default driver
// string. The server's string is start-up's with " /SERVER" appended. In the last case the /CLIENT
// and /HOST=... parts are dropped from the server's string but kept in start-up's.
TEST_F(DriverSettingTest, StartUpAndServerStrings) {
  struct Case {
    const char* ini;
    const char* start;
    const char* server;
  } cases[] = {
      {"", "/DRIVER=C4TPSX.DLL", "/DRIVER=C4TPSX.DLL /SERVER"},
      {"[Other]\nSUBJECT=/DRIVER=X.DLL\n", "/DRIVER=C4TPSX.DLL", "/DRIVER=C4TPSX.DLL /SERVER"},
      {"[files]\nsubject = /DRIVER=PGTPSX.DLL /PG=host=/run/pg dbname=vx\n",
       "/DRIVER=PGTPSX.DLL /PG=host=/run/pg dbname=vx",
       "/DRIVER=PGTPSX.DLL /PG=host=/run/pg dbname=vx /SERVER"},
      // A desktop that is a client of a remote server still serves its own file.
      {"[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /CLIENT /HOST=10.0.0.5 /PG=dbname=vx\n",
       "/DRIVER=PGTPSX.DLL /CLIENT /HOST=10.0.0.5 /PG=dbname=vx",
       "/DRIVER=PGTPSX.DLL /PG=dbname=vx /SERVER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    std::string start;
    ASSERT_TRUE(subject_driver_setting(ini_with(c.ini), &start));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(server_driver_string_for(start), c.server);
  }
  // Working out the server strings above leaves the server's stored string at its constant.
  EXPECT_STREQ(server::server_driver_string(), server::kServerDriverString);
}

TEST_F(DriverSettingTest, ASettingThatWouldBeCutIsRefused) {
  std::string fits = "/DRIVER=PGTPSX.DLL /PG=dbname=";
  // The padding makes fits exactly 255 - 8 = 247 characters, the longest value taken; the one
  // extra "d" below makes 248, which is refused.
  fits += std::string(255 - fits.size() - 8, 'd');
  std::string start;
  ASSERT_TRUE(subject_driver_setting(ini_with("[Files]\nSUBJECT=" + fits + "\n"), &start));
  EXPECT_EQ(start, fits);
  EXPECT_FALSE(subject_driver_setting(ini_with("[Files]\nSUBJECT=" + fits + "d\n"), &start));
  // A refused setting sets start back to the default string rather than leaving the value of the
  // earlier, accepted call.
  EXPECT_EQ(start, "/DRIVER=C4TPSX.DLL");
}

// Two SUBJECT strings could name two databases: neither is taken. A string of only
// separators names nothing and is refused the same way.
TEST_F(DriverSettingTest, ASettingGivenTwiceIsRefused) {
  // The second text repeats the section with an empty SUBJECT; it still counts as a second
  // occurrence, so the first value is not taken either.
  const char* cases[] = {
      "[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=dbname=a\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=dbname=b\n",
      "[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=dbname=a\n[Files]\nsubject=\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string start, problem;
    EXPECT_FALSE(subject_driver_setting(ini_with(text), &start, &problem));
    EXPECT_EQ(start, "/DRIVER=C4TPSX.DLL");
    EXPECT_EQ(problem, path_ + ": [Files] SUBJECT is given 2 times");
  }
  std::string start, problem;
  // A value of only a blank and a comma is refused with its own message, which quotes the value
  // with its blanks removed.
  EXPECT_FALSE(subject_driver_setting(ini_with("[Files]\nSUBJECT= ,\n"), &start, &problem));
  EXPECT_EQ(problem, path_ + ": [Files] SUBJECT=, lists nothing");
}

// The prefix is 30 characters, so the 240 padding characters make a 270-character value, past the
// 247 that fit. Start-up must then exit with code 1 and the message; the std::exit(3) after it
// fails the check if apply_subject_driver_setting returns.
TEST_F(DriverSettingTest, StartUpStopsOnASettingThatWouldBeCut) {
  std::string text =
      "[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=dbname=" + std::string(240, 'd') + "\n";
  std::ofstream(path_) << text;
  EXPECT_EXIT(
      {
        setenv("VX_UI", "headless", 1);
        IniManager.Init(path_);
        apply_subject_driver_setting();
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "The driver string of SUBJECT in .* is too long");
}

// One apply stores the setting in three places: SubjectDriverString, start-up's accessor, and the
// server's string with " /SERVER" added.
TEST_F(DriverSettingTest, StartUpStoresTheSettingForTheFileAndTheServer) {
  std::ofstream(path_) << "[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=dbname=vx\n";
  IniManager.Init(path_);
  apply_subject_driver_setting();
  EXPECT_STREQ(SubjectDriverString, "/DRIVER=PGTPSX.DLL /PG=dbname=vx");
  EXPECT_STREQ(start_subject_driver_string(), "/DRIVER=PGTPSX.DLL /PG=dbname=vx");
  EXPECT_STREQ(server::server_driver_string(), "/DRIVER=PGTPSX.DLL /PG=dbname=vx /SERVER");
  // Without the setting, what start-up always stored.
  std::ofstream(path_) << "";
  IniManager.Init(path_);
  apply_subject_driver_setting();
  EXPECT_STREQ(SubjectDriverString, "/DRIVER=C4TPSX.DLL");
  EXPECT_STREQ(server::server_driver_string(), server::kServerDriverString);
}

}  // namespace
}  // namespace vx::app
