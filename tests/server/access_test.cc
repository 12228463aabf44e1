// Who may connect: the settings' texts read into a listen address and allowed ranges.
#include "server/access.h"
#include "server/limits.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using vx::server::address_allowed;
using vx::server::parse_ipv4;
using vx::server::read_server_access;

// Reads a dotted address as a peer for address_allowed. A text that parse_ipv4 refuses is reported
// as a failure under its own text, and the test goes on with whatever a then holds.
std::uint32_t ip(const char* text) {
  std::uint32_t a = 0;
  EXPECT_TRUE(parse_ipv4(text, &a)) << text;
  return a;
}

TEST(ServerAccess, DottedAddresses) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t value;
  } cases[] = {
      {"127.0.0.1", true, 0x7F000001}, {"0.0.0.0", true, 0},
      {"255.255.255.255", true, ~0u},  {"10.1.2", false, 0},
      {"10.1.2.3.4", false, 0},        {"10.1.2.256", false, 0},
      {"10.1..3", false, 0},           {" 10.1.2.3", false, 0},
      {"10.1.2.3x", false, 0},         {"0x7f.0.0.1", false, 0},
      {"host.example", false, 0},      {"", false, 0},
      {"1000.1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    // Starting from 12345, the value check proves that the parse wrote the result. What a refused
    // parse leaves in a is not checked.
    std::uint32_t a = 12345;
    EXPECT_EQ(parse_ipv4(c.text, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.value) << c.text;
    }
  }
}

TEST(ServerAccess, AbsentSettingsListenEverywhereAndServeEveryone) {
  auto access = read_server_access("", "");
  EXPECT_TRUE(access.listen_valid);
  EXPECT_EQ(access.listen_address, 0u);
  EXPECT_TRUE(access.problems.empty());
  for (const char* peer : {"127.0.0.1", "192.168.7.9", "8.8.4.4"}) {
    EXPECT_TRUE(address_allowed(access, ip(peer))) << peer;
  }
}

TEST(ServerAccess, AllowedRanges) {
  const struct {
    const char* allow;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "127.255.1.2", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"192.168.1.0/24, 10.0.0.5", "10.0.0.5", true},
      {"192.168.1.0/24, 10.0.0.5", "10.0.0.6", false},
      {"192.168.1.0/24 10.0.0.5", "192.168.1.200", true},
      {"192.168.1.77/24", "192.168.1.3", true},  // host bits are ignored
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},       // malformed: allows nothing
      {"bogus, 127.0.0.1", "127.0.0.1", true},  // the good entries stand
      {"bogus", "127.0.0.1", false},            // a list given, nothing in it
  };
  for (const auto& c : cases) {
    auto access = read_server_access("", c.allow);
    EXPECT_EQ(address_allowed(access, ip(c.peer)), c.allowed) << c.allow << " / " << c.peer;
  }
}

TEST(ServerAccess, MalformedSettingsAreNamed) {
  auto access = read_server_access("localhost", "10.0.0.0/8, 300.1.1.1");
  EXPECT_FALSE(access.listen_valid);
  ASSERT_EQ(access.problems.size(), 2u);
  EXPECT_EQ(access.problems[0], "ListenAddress=localhost is not an IPv4 address");
  EXPECT_EQ(access.problems[1], "AllowFrom entry 300.1.1.1 is not an address or a range");
  EXPECT_TRUE(read_server_access("127.0.0.2", "").listen_valid);
  EXPECT_EQ(read_server_access("127.0.0.2", "").listen_address, 0x7F000002u);
}

}  // namespace

namespace {

// MaxConnections: a whole number from 1 to 65534; absent keeps the default; anything
// else narrows to a few connections and is named.
TEST(ServerAccess, MaxConnections) {
  // A max of 0 with nothing named is the absent setting. Zero, 65535, a sign, trailing characters,
  // an exponent, a leading blank and an overflowing number each fall back to 16 and name one
  // problem.
  const struct {
    const char* text;
    int max;
    bool named;
  } cases[] = {
      {"", 0, false},    {"1", 1, false},     {"250", 250, false},    {"65534", 65534, false},
      {"0", 16, true},   {"65535", 16, true}, {"-5", 16, true},       {"12x", 16, true},
      {"1e3", 16, true}, {" 8", 16, true},    {"99999999", 16, true},
  };
  for (const auto& c : cases) {
    auto access = read_server_access("", "", c.text);
    EXPECT_EQ(access.max_connections, c.max) << c.text;
    EXPECT_EQ(access.problems.size(), c.named ? 1u : 0u) << c.text;
    if (c.named) {
      // The problem quotes the text exactly as given.
      EXPECT_EQ(access.problems[0], "MaxConnections=" + std::string(c.text) +
                                        " is not a number from 1 to 65534; 16 connections at most");
    }
  }
}

// A condition is reported the first time, then at most once a minute with the number of
// times it happened since the last report.
TEST(ConditionReport, OnceThenOnceAMinuteWithACount) {
  using vx::server::ConditionReport;
  ConditionReport report;
  auto t0 = ConditionReport::Clock::time_point{} + std::chrono::hours(1);
  // Trace: 0 reports a count of 1; 1, 30 and 59 are counted silently; 60, a minute after the last
  // report, reports 4 (those three and itself); 61 is silent; 200 reports 2; a second event at 200
  // is silent, as the minute now runs from 200.
  const struct {
    int at_seconds;
    bool reported;
    std::uint64_t count;
  } steps[] = {
      {0, true, 1},  {1, false, 0},  {30, false, 0}, {59, false, 0},
      {60, true, 4}, {61, false, 0}, {200, true, 2}, {200, false, 0},
  };
  for (const auto& s : steps) {
    std::uint64_t count = 0;
    EXPECT_EQ(report.occurred(t0 + std::chrono::seconds(s.at_seconds), &count), s.reported)
        << s.at_seconds;
    if (s.reported) {
      EXPECT_EQ(count, s.count) << s.at_seconds;
    }
  }
}

}  // namespace
