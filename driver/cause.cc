/*
 * Keeps the failure cause of the current operation in the runtime's pending-cause slot, hands it
 * to the error text and writes it to standard error. note_cause keeps the first cause and folds it
 * onto one line. log_cause limits repeats of the same line to one a minute.
 */
#include "driver/cause.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "runtime/error.h"

namespace vx::driver {

namespace {

struct LogState {
  std::mutex mu;
  std::string last;
  std::chrono::steady_clock::time_point written{};
  long repeats = 0;
};

LogState& log_state() {
  static auto* s = new LogState;  // never destroyed: late threads may still log
  return *s;
}

void log_cause(const std::string& line) {
  using namespace std::chrono;
  LogState& s = log_state();
  std::string out;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    auto now = steady_clock::now();
    // An identical line within a minute of the last write is only counted.
    if (line == s.last && now - s.written < minutes(1)) {
      ++s.repeats;
      return;
    }
    out = line;
    // The count is written only when the same line comes back after the minute; a different line
    // resets it unwritten.
    if (line == s.last && s.repeats > 0) out += " (" + std::to_string(s.repeats) + " more)";
    s.last = line;
    s.written = now;
    s.repeats = 0;
  }
  out += "\n";
  // Written after the mutex is released, so a slow stderr holds up no other logger.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

void clear_cause() {
  RT_setpendingcause("");
}

void note_cause(std::string_view text) {
  if (*RT_PENDINGCAUSE() != '\0') return;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  // libpq's messages may run over several lines; the box and the log take one.
  std::string line;
  // Tabs also become blanks, keeping the cause on one plain line.
  for (char c : text) line.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  RT_setpendingcause(line.c_str());
}

void publish_cause(std::int32_t code, const char* driver) {
  const char* cause = RT_PENDINGCAUSE();
  if (code == 0 || *cause == '\0') return;
  RT_seterrortext(cause);
  log_cause(std::string(driver) + ": " + cause);
}

}  // namespace vx::driver
