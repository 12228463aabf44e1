// The client's reply timeout from the settings file: "[Client]" "ReplyTimeout=" in
// whole seconds, 0 for no limit. Absent: the relay's default (30 seconds).
#ifndef VX_APP_CLIENT_SETTING_H_
#define VX_APP_CLIENT_SETTING_H_

#include <cstdint>
#include <string>

#include "classlib/inimanager.h"

namespace vx::app {

// The most seconds the setting accepts: about three weeks, far past any reply.
constexpr std::int32_t kMostReplyTimeoutSeconds = 2000000;

// The seconds `text` gives: decimal digits, blanks around them allowed, at most
// kMostReplyTimeoutSeconds. False for anything else (`*seconds` unchanged).
bool parse_reply_timeout(const std::string& text, std::int32_t* seconds);

// Start-up's step: hands a well-formed setting to the relay. A malformed one keeps the
// default and is logged on standard error as "Settings: ...".
void apply_client_settings(const IniClass& ini);

}  // namespace vx::app

#endif  // VX_APP_CLIENT_SETTING_H_
