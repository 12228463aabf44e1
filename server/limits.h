// The bounds on what peers can make the server spend, and the reporting of reaching one.
//
// Contract:
//  - connection_bound() is how many connections the process's limits leave room for:
//    each holds one descriptor and one worker thread, so it is the soft descriptor
//    limit and the soft thread (process) limit, each less a margin for the rest of the
//    program (an eighth, at least 32), and never below 1.
//  - effective_max_connections(configured): 0 (not configured) gives the bound, at
//    most kDefaultMaxConnections; a configured value is kept as it is (past the bound
//    the server meets the descriptor limit itself, and copes: socket_events.h).
//  - ConditionReport reports a condition the first time it happens, then at most once
//    per kReportInterval, each later report with the number of times it happened since
//    the last one (that time included): a peer that makes it happen a million times
//    costs a line a minute. What was not reported yet can be had at the end.
#ifndef VX_SERVER_LIMITS_H_
#define VX_SERVER_LIMITS_H_

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vx::server {

constexpr int kDefaultMaxConnections = 1000;

int connection_bound();
int effective_max_connections(int configured);

class ConditionReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kReportInterval{60};

  // True when this occurrence is to be reported; *count then holds the occurrences
  // since the last report, this one included. Safe from any thread.
  bool occurred(Clock::time_point now, std::uint64_t* count);
  bool occurred(std::uint64_t* count) { return occurred(Clock::now(), count); }
  // The occurrences not reported yet, which then count as reported.
  std::uint64_t take_unreported();

 private:
  std::mutex mu_;
  bool reported_ = false;
  Clock::time_point last_{};
  std::uint64_t pending_ = 0;
};

}  // namespace vx::server

#endif  // VX_SERVER_LIMITS_H_
