// "Recover=N" and the other texts a file's driver is sent.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "driver/dispatch.h"

namespace vx::driver {
namespace {

// Kept by FCB until its next open, since the text comes while the file is closed
// (after an open refused with 5).
std::mutex recover_mu;
std::map<const FCB*, int>& pending_recover() {
  static auto* table = new std::map<const FCB*, int>;
  return *table;
}

void reply(SendArgs* a, const std::string& text) {
  if (a->reply == nullptr || a->reply_size <= 0) return;
  std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(a->reply_size) - 1);
  std::memcpy(a->reply, text.data(), n);
  a->reply[n] = '\0';
}

}  // namespace

int take_recover_ms(const FCB* fcb) {
  std::lock_guard<std::mutex> guard(recover_mu);
  auto it = pending_recover().find(fcb);
  if (it == pending_recover().end()) return 0;
  int ms = it->second * 1000;
  pending_recover().erase(it);
  return ms;
}

// Texts understood: "Recover=N" (N seconds, 0 to 3600; blanks around are ignored,
// the name in any case). The reply repeats the setting taken.
std::int32_t send_text(const FCB* fcb, SendArgs* a) {
  if (a == nullptr || a->text == nullptr) return kBadRequest;
  std::string text = a->text;
  std::size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
  text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  reply(a, "");
  if (text.size() > 8 && strncasecmp(text.c_str(), "Recover=", 8) == 0) {
    const char* digits = text.c_str() + 8;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || errno != 0 || n < 0 || n > 3600 || *digits == '-' ||
        *digits == '+') {
      return kBadRequest;
    }
    {
      std::lock_guard<std::mutex> guard(recover_mu);
      if (n == 0) {
        pending_recover().erase(fcb);
      } else {
        pending_recover()[fcb] = static_cast<int>(n);
      }
    }
    reply(a, "Recover=" + std::to_string(n));
    return kNoError;
  }
  return kBadRequest;
}

}  // namespace vx::driver
