// What one timed pass of a benchmark over demo subjects saw: how many records, in
// which order (so that a pass and its baseline are known to have read the same
// records the same way), and how long it took.
#ifndef VX_BENCH_SUBJECT_PASS_H_
#define VX_BENCH_SUBJECT_PASS_H_

#include <cstdint>

#include "app/subject.h"

namespace vx::bench {

struct Pass {
  long long rows = 0;
  std::uint64_t order_hash = 0;  // the sequence of MASTERC and subject codes seen
  double seconds = 0;
};

// Adds a record to a pass's order hash.
inline void mix(std::uint64_t& h, const SUBRecord& r) {
  h = h * 1099511628211ull + static_cast<std::uint32_t>(r.MASTERC);
  h = h * 1099511628211ull + static_cast<std::uint64_t>(vx::app::subject_code(r));
}

}  // namespace vx::bench

#endif  // VX_BENCH_SUBJECT_PASS_H_
