// A test whose prerequisite (a database server, a network namespace, a locale) is
// missing is reported as skipped, never as passed; in CI (CI=true), where our own
// scripts install every prerequisite, it fails instead, so a green CI run has run it.
#ifndef VX_TESTS_SUPPORT_PREREQUISITE_H_
#define VX_TESTS_SUPPORT_PREREQUISITE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vx::testing {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// The exit code of a test program that skipped as a whole; its CTest entry maps it to
// "Skipped" (SKIP_RETURN_CODE).
constexpr int kSkippedExitCode = 77;

// Ends a program whose every test needs what is missing: skipped, or failed in CI. For
// a global environment's SetUp, where googletest would count a skip as passed tests.
[[noreturn]] inline void skip_program(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", in_ci() ? "missing prerequisite in CI" : "skipped", why.c_str());
  std::fflush(nullptr);
  std::exit(in_ci() ? 1 : kSkippedExitCode);
}

}  // namespace vx::testing

// Skips the current test when `why` (what is missing) is not empty; fails it in CI.
#define VX_REQUIRE(why)                                                                    \
  do {                                                                                     \
    const std::string vx_missing_ = (why);                                                 \
    if (!vx_missing_.empty()) {                                                            \
      if (::vx::testing::in_ci()) FAIL() << "missing prerequisite in CI: " << vx_missing_; \
      GTEST_SKIP() << vx_missing_;                                                         \
    }                                                                                      \
  } while (0)

#endif  // VX_TESTS_SUPPORT_PREREQUISITE_H_
