/*
 * Reads the [Client] ReplyTimeout setting, accepts it only as whole seconds from 0 to
 * kMostReplyTimeoutSeconds, and passes it to the relay with VX_SET_REPLY_TIMEOUT.
 * apply_client_settings calls parse_reply_timeout, and a rejected value is reported on standard
 * error while the relay keeps its default.
 */
#include "app/client_setting.h"

#include <cstdio>

#include "relay/vex32.h"
#include "wire/relay_build.h"

namespace vx::app {

bool parse_reply_timeout(const std::string& text, std::int32_t* seconds) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  // begin found a non-blank, so end is one past the last non-blank and inner blanks still fail; "
  // 42 " gives begin 1, end 3, then value 4, 42.
  std::size_t end = text.find_last_not_of(" \t") + 1;
  std::int64_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after every digit so value never outgrows the range and the cast below keeps every
    // bit; "2000001" fails on its last digit.
    if (value > kMostReplyTimeoutSeconds) return false;
  }
  *seconds = static_cast<std::int32_t>(value);
  return true;
}

void apply_client_settings(const IniClass& ini) {
  std::string text = ini.TryFetch("Client", "ReplyTimeout");
  // An empty result sends nothing, so the relay keeps its own timeout.
  if (text.empty()) return;
  std::int32_t seconds = 0;
  if (!parse_reply_timeout(text, &seconds)) {
    std::string line =
        "Settings: [Client] ReplyTimeout=" + text + " is not a number of seconds from 0 to " +
        std::to_string(kMostReplyTimeoutSeconds) + "; " +
        std::to_string(vx::wire::relay_build::kDefaultReplyTimeoutSeconds) + " kept\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  VX_SET_REPLY_TIMEOUT(seconds);
}

}  // namespace vx::app
