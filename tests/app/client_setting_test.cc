// The client's reply timeout from the settings file: which texts are taken, and that a
// malformed one keeps the relay's default and is logged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/client_setting.h"
#include "wire/relay_build.h"

namespace vx::app {
namespace {

// Each text goes to parse_reply_timeout, which takes only whole decimal seconds from 0 to 2000000,
// with blanks around them allowed. A sign, a fraction, a unit, hex, an empty or blank text, or a
// value past the limit is refused. For example, "2000000" is taken and "2000001" is refused.
TEST(ReplyTimeoutText, WholeSecondsOnly) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t seconds;
  } cases[] = {
      {"30", true, 30},      {"0", true, 0},
      {" 5 ", true, 5},      {"2000000", true, 2000000},
      {"2000001", false, 0}, {"99999999999999999999", false, 0},
      {"-1", false, 0},      {"1.5", false, 0},
      {"10s", false, 0},     {"", false, 0},
      {"  ", false, 0},      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    // -7 is a value no case can produce, so the check below can tell that a refused text left the
    // output untouched.
    std::int32_t seconds = -7;
    EXPECT_EQ(parse_reply_timeout(c.text, &seconds), c.ok) << c.text;
    EXPECT_EQ(seconds, c.ok ? c.seconds : -7) << c.text;
  }
}

// Each settings text goes into a temporary file named by the process id before the client settings
// are applied. The relay's timeout and what reached stderr are then checked. Section and key match
// in any case. A bad value keeps the default and logs one line, while a key under another section
// or an empty file keeps the default silently.
TEST(ReplyTimeoutSetting, ReachesTheRelayOrKeepsTheDefault) {
  namespace rb = vx::wire::relay_build;
  std::string path =
      (std::filesystem::temp_directory_path() / ("vxclient" + std::to_string(getpid()) + ".INI"))
          .string();
  struct Case {
    const char* ini;
    std::int32_t seconds;
    bool logged;
  } cases[] = {
      {"[Client]\nReplyTimeout=5\n", 5, false},
      {"[client]\nreplytimeout = 0\n", 0, false},
      {"[Client]\nReplyTimeout=soon\n", rb::kDefaultReplyTimeoutSeconds, true},
      {"[Client]\nReplyTimeout=-3\n", rb::kDefaultReplyTimeoutSeconds, true},
      {"[Server]\nReplyTimeout=5\n", rb::kDefaultReplyTimeoutSeconds, false},
      {"", rb::kDefaultReplyTimeoutSeconds, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Resetting before each case keeps a case that expects the default from passing on the value
    // an earlier case left in the relay.
    rb::set_reply_timeout(rb::kDefaultReplyTimeoutSeconds);
    std::ofstream(path) << c.ini;
    IniClass ini;
    ini.Init(path);
    ::testing::internal::CaptureStderr();
    apply_client_settings(ini);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rb::reply_timeout(), c.seconds);
    if (c.logged) {
      // rfind with a start of 0 returns 0 only when the log begins with this prefix, so the rest
      // of the line may vary.
      EXPECT_EQ(err.rfind("Settings: [Client] ReplyTimeout=", 0), 0u) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  // The relay's timeout is process-wide, so it is put back to the default for the tests that run
  // after this one.
  rb::set_reply_timeout(rb::kDefaultReplyTimeoutSeconds);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vx::app
