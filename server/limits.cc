#include "server/limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace vx::server {
namespace {

// What a soft limit leaves for connections once the rest of the program has its share.
rlim_t room_in(int resource) {
  rlimit l{};
  if (getrlimit(resource, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return RLIM_INFINITY;
  rlim_t margin = std::max<rlim_t>(32, l.rlim_cur / 8);
  return l.rlim_cur > margin ? l.rlim_cur - margin : 1;
}

}  // namespace

int connection_bound() {
  rlim_t room = std::min(room_in(RLIMIT_NOFILE), room_in(RLIMIT_NPROC));
  // A socket number is 16 bits; beyond that no limit of ours can be reached anyway.
  room = std::min<rlim_t>(room, 65534);
  return static_cast<int>(std::max<rlim_t>(room, 1));
}

int effective_max_connections(int configured) {
  if (configured > 0) return configured;
  return std::min(connection_bound(), kDefaultMaxConnections);
}

bool ConditionReport::occurred(Clock::time_point now, std::uint64_t* count) {
  std::lock_guard<std::mutex> lock(mu_);
  ++pending_;
  if (reported_ && now - last_ < kReportInterval) return false;
  reported_ = true;
  last_ = now;
  *count = pending_;
  pending_ = 0;
  return true;
}

std::uint64_t ConditionReport::take_unreported() {
  std::lock_guard<std::mutex> lock(mu_);
  std::uint64_t n = pending_;
  pending_ = 0;
  return n;
}

}  // namespace vx::server
