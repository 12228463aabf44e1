/*
 * Tests packed-decimal encoding of scaled integers. The first nibble holds the sign, 0 for plus
 * and F for minus, and each later nibble holds one decimal digit, most significant first, so six
 * bytes carry 11 digits. packed_encode reports whether the value fits and leaves the field
 * untouched when it does not; packed_decode reads the bytes back.
 */
#include "runtime/packed_decimal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vx::packed_decode;
using vx::packed_encode;

// Example: 12345 becomes a 0 sign nibble followed by the digits 0000012345, i.e. bytes 00 00 00 01
// 23 45. Its negative changes only the sign nibble to F, and 99999999999 is the largest six-byte
// value.
TEST(PackedDecimal, SixByteLayout) {
  struct Case {
    std::int64_t scaled;
    unsigned char bytes[6];
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {12345, {0x00, 0x00, 0x00, 0x01, 0x23, 0x45}},   // 123.45
      {-12345, {0xF0, 0x00, 0x00, 0x01, 0x23, 0x45}},  // -123.45
      {-1, {0xF0, 0x00, 0x00, 0x00, 0x00, 0x01}},      // -0.01
      {99999999999, {0x09, 0x99, 0x99, 0x99, 0x99, 0x99}},
      {-99999999999, {0xF9, 0x99, 0x99, 0x99, 0x99, 0x99}},
      {10203040506, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
  };
  for (const Case& c : cases) {
    unsigned char out[6];
    ASSERT_TRUE(packed_encode(c.scaled, 6, out)) << c.scaled;
    EXPECT_EQ(std::memcmp(out, c.bytes, 6), 0) << c.scaled;
    EXPECT_EQ(packed_decode(c.bytes, 6), c.scaled);
  }
}

TEST(PackedDecimal, ValuesThatDoNotFitLeaveTheFieldAlone) {
  unsigned char out[6] = {1, 2, 3, 4, 5, 6};
  const unsigned char before[6] = {1, 2, 3, 4, 5, 6};
  for (std::int64_t v :
       std::initializer_list<std::int64_t>{100000000000LL, -100000000000LL, INT64_MAX, INT64_MIN}) {
    // 100000000000 needs 12 digits, one more than the 11 nibbles after the sign, and the failed
    // encode must not write partial digits.
    EXPECT_FALSE(packed_encode(v, 6, out)) << v;
    EXPECT_EQ(std::memcmp(out, before, 6), 0);
  }
  // Sizes 0 and 10 are refused. A one-byte field holds a sign and one digit, so -9 fits as F9
  // while 10 does not fit.
  EXPECT_FALSE(packed_encode(1, 0, out));
  EXPECT_FALSE(packed_encode(1, 10, out));
  unsigned char one[1];
  EXPECT_TRUE(packed_encode(-9, 1, one));
  EXPECT_EQ(one[0], 0xF9);
  EXPECT_FALSE(packed_encode(10, 1, one));
}

TEST(PackedDecimal, OddBytesReadSafely) {
  const unsigned char minus_zero[6] = {0xF0, 0, 0, 0, 0, 0};
  EXPECT_EQ(packed_decode(minus_zero, 6), 0);
  const unsigned char other_sign[6] = {0xD0, 0, 0, 0, 0, 0x42};
  EXPECT_EQ(packed_decode(other_sign, 6), -42);
  // Nibbles above 9 read as 9: sign 0, then A, F, F, seven zeros and C give 99900000009. A D sign
  // reads as minus, and F followed by zeros reads as 0.
  const unsigned char bad_digits[6] = {0x0A, 0xFF, 0, 0, 0, 0x0C};
  EXPECT_EQ(packed_decode(bad_digits, 6), 99900000009LL);
}

TEST(PackedDecimal, RoundTripsAcrossTheRange) {
  std::vector<std::int64_t> values = {1, 9, 10, 99, 100, 123456789, 99999999998LL};
  // v = 7v + 3 runs 1, 10, 73, 514, and so on, sampling every magnitude below the 11-digit limit.
  for (std::int64_t v = 1; v < 99999999999LL; v = v * 7 + 3) values.push_back(v);
  for (std::int64_t v : values) {
    for (std::int64_t s : {v, -v}) {
      unsigned char out[6];
      ASSERT_TRUE(packed_encode(s, 6, out)) << s;
      EXPECT_EQ(packed_decode(out, 6), s);
    }
  }
}

// Sizes other than SUB:SUBJECTC's: what fits is written and read back, what does not
// leaves the bytes alone.
TEST(PackedDecimal, OtherSizes) {
  const struct {
    std::int64_t scaled;
    // A field of n bytes holds 2n-1 digits: 3 bytes hold 12345 but not 123456, and 9 bytes hold 17
    // nines.
    std::size_t size;
    bool fits;
  } cases[] = {
      {0, 1, true},
      {9, 1, true},
      {-9, 1, true},
      {10, 1, false},
      {12345, 3, true},
      {123456, 3, false},
      {99999999999999999, 9, true},
      {-99999999999999999, 9, true},
  };
  for (const auto& c : cases) {
    unsigned char bytes[9];
    // Filling the field with 0xAB makes any write on a failed encode show in the first byte.
    std::memset(bytes, 0xAB, sizeof bytes);
    EXPECT_EQ(packed_encode(c.scaled, c.size, bytes), c.fits) << c.scaled;
    if (c.fits) {
      EXPECT_EQ(packed_decode(bytes, c.size), c.scaled);
    } else {
      EXPECT_EQ(bytes[0], 0xAB) << c.scaled;
    }
  }
}

}  // namespace
