/*
 * Tests picture strings and the date and clock numbers they show. Picture::parse turns
 * '@n[-]width[.decimals]', '@s' plus a width, 'd2' and 't6' into a kind, width, decimals and a
 * minus flag. format_picture and format_picture_text fit a value to that width, filling it with
 * '#' when it cannot be shown, and parse_picture_input reads typed text back under the same
 * picture. The round-trip test ties both directions together. The final tests cover date_from_ymd,
 * ymd_from_date and the system date and clock readings.
 */
#include "runtime/picture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "tests/support/prerequisite.h"

namespace {

TEST(Picture, ParsesPictures) {
  using K = vx::Picture::Kind;
  // The @ is optional for date and time pictures, and the letter may be either case. d2 always
  // gives width 10 and t6 width 8, matching MM/DD/YYYY and HH:MM:SS. Width 65, an 11-digit text
  // width and any trailing character make a picture invalid.
  struct Case {
    const char* text;
    K kind;
    int width, decimals;
    bool minus;
  } cases[] = {
      {"@n-14", K::kNumber, 14, 0, true},
      {"@n-15.2", K::kNumber, 15, 2, true},
      {"@n10.2", K::kNumber, 10, 2, false},
      {"@N3", K::kNumber, 3, 0, false},
      {"@s199", K::kText, 199, 0, false},
      {"d2", K::kDate, 10, 0, false},
      {"@d2", K::kDate, 10, 0, false},
      {"t6", K::kTime, 8, 0, false},
      {"@T6", K::kTime, 8, 0, false},
      // Malformed or out of range.
      {"", K::kInvalid, 0, 0, false},
      {"@n", K::kInvalid, 0, 0, false},
      {"@n-", K::kInvalid, 0, 0, false},
      {"@n0", K::kInvalid, 0, 0, false},
      {"@n10.", K::kInvalid, 0, 0, false},
      {"@n10.2x", K::kInvalid, 0, 0, false},
      {"@n65", K::kInvalid, 0, 0, false},
      {"@n10.21", K::kInvalid, 0, 0, false},
      {"@s", K::kInvalid, 0, 0, false},
      {"@s99999999999", K::kInvalid, 0, 0, false},
      {"d3", K::kInvalid, 0, 0, false},
      {"t", K::kInvalid, 0, 0, false},
      {"@x5", K::kInvalid, 0, 0, false},
  };
  for (const Case& c : cases) {
    vx::Picture p = vx::Picture::parse(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    if (c.kind == K::kInvalid) continue;
    EXPECT_EQ(p.width, c.width) << c.text;
    EXPECT_EQ(p.decimals, c.decimals) << c.text;
    EXPECT_EQ(p.minus, c.minus) << c.text;
  }
}

// Numbers round half away from zero to the picture's decimals and are right-aligned. Text longer
// than the width, or a minus the picture lacks, fills the field with '#'. For example, -10 under
// @n-3 fits exactly as '-10', but -100 needs four characters; NaN and infinity also give '#'.
TEST(Picture, FormatsNumbers) {
  struct Case {
    double value;
    const char* picture;
    const char* shown;
  } cases[] = {
      {1234, "@n-14", "          1234"},
      {-1234, "@n-14", "         -1234"},
      {1234.5, "@n-15.2", "        1234.50"},
      {-0.5, "@n-15.2", "          -0.50"},
      {0.07, "@n10.2", "      0.07"},
      {0, "@n10.2", "      0.00"},
      {2.005, "@n10.2", "      2.01"},  // half away from zero (2.005 is stored just below)
      {2.5, "@n3", "  3"},
      {-2.5, "@n-3", " -3"},
      {-0.004, "@n-6.2", "  0.00"},  // rounds to zero: no sign
      {7, "@n3", "  7"},
      {255, "@n3", "255"},
      // Overflow and what the picture cannot show.
      {1000, "@n3", "###"},
      {-10, "@n-3", "-10"},
      {-100, "@n-3", "###"},
      {-5, "@n3", "###"},                      // no minus in the picture
      {99999999.995, "@n10.2", "##########"},  // rounds up to 11 characters
      {12345678901234.0, "@n-14", "12345678901234"},
      {1e300, "@n-14", "##############"},
      {NAN, "@n5", "#####"},
      {INFINITY, "@n-5", "#####"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx::format_picture(c.value, c.picture), c.shown) << c.value << " " << c.picture;
  }
}

// Whole digits come from integer conversion below 1e18 and from printf above: both
// must give printf's digits on either side of the switch and where doubles get sparse.
TEST(Picture, WholeDigitsAgreeWithPrintfAtEveryMagnitude) {
  // The list brackets 2^53, past which doubles skip integers, 1e18, and 2^63 and 2^64, the limits
  // of 64-bit integers.
  std::vector<double> values = {0,
                                1,
                                9007199254740992.0,
                                9007199254740994.0,
                                999999999999999872.0,
                                1e18,
                                1000000000000000128.0,
                                9223372036854775808.0,
                                18446744073709551616.0};
  for (int k = 1; k <= 30; ++k) {
    double ten = std::pow(10.0, k);
    // Each power of ten up to 1e30 comes with the next smaller double and its neighbours one below
    // and above, which at large sizes round to nearby doubles.
    values.insert(values.end(), {ten, std::nextafter(ten, 0.0), ten - 1, ten + 1});
  }
  for (double v : values) {
    for (double signed_value : {v, -v}) {
      double whole = std::round(signed_value);
      char expected[64];
      // Rounding before printf and turning -0 into 0 give the text the picture must show, since a
      // value that rounds to zero shows no sign.
      std::snprintf(expected, sizeof expected, "%40.0f", whole == 0 ? 0.0 : whole);
      EXPECT_EQ(vx::format_picture(signed_value, "@n-40"), expected) << signed_value;
    }
  }
  // A negative value above 1e12 with decimals checks that the whole part and the fraction are
  // joined correctly.
  EXPECT_EQ(vx::format_picture(-1234567890123.25, "@n-20.2"), "   -1234567890123.25");
}

TEST(Picture, FormatsTextDatesAndTimes) {
  struct Case {
    const char* text;
    const char* picture;
    const char* shown;
  } cases[] = {
      {"Smith", "@s8", "Smith   "},     {"Jonathan Q", "@s8", "Jonathan"}, {"", "@s2", "  "},
      {"12.5", "@n-8.2", "   12.50"},   {"abc", "@n5", "#####"},  // not a number there
      {"3/4/2025", "d2", "03/04/2025"}, {"7:05", "t6", "07:05:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx::format_picture_text(c.text, c.picture), c.shown) << c.text << " " << c.picture;
  }
  // Date and clock numbers format through d2 and t6. 0 means no date or time and shows blanks,
  // while out-of-range values show '#'.
  std::int32_t day = vx::date_from_ymd(2024, 2, 29);
  EXPECT_EQ(vx::format_picture(day, "d2"), "02/29/2024");
  EXPECT_EQ(vx::format_picture(vx::clock_from_hms(23, 59, 59, 99), "t6"), "23:59:59");
  EXPECT_EQ(vx::format_picture(0, "d2"), "          ");
  EXPECT_EQ(vx::format_picture(0, "t6"), "        ");
  EXPECT_EQ(vx::format_picture(-3, "d2"), "##########");
  EXPECT_EQ(vx::format_picture(vx::kMaxClock + 1, "t6"), "########");
  // A number under a text picture is written as short decimal text and padded to the width. An
  // unknown picture gives an empty string.
  EXPECT_EQ(vx::format_picture(1.5, "@s5"), "1.5  ");
  EXPECT_EQ(vx::format_picture(5, "@q"), "");
}

TEST(Picture, ReadsInput) {
  struct Case {
    const char* typed;
    const char* picture;
    bool ok;
    double number;
  } cases[] = {
      {"  42 ", "@n-14", true, 42},
      {"-42", "@n-14", true, -42},
      {"+42", "@n3", true, 42},
      {"", "@n-15.2", true, 0},
      {"12.34", "@n-15.2", true, 12.34},
      {".5", "@n10.2", true, 0.5},
      {"7.", "@n10.2", true, 7},
      {"1.500", "@n10.2", true, 1.5},  // extra decimals that are zeros
      {"007", "@n3", true, 7},         // leading zeros do not count
      {"-0", "@n-3", true, 0},
      {"999", "@n3", true, 999},
      {"-99", "@n-3", true, -99},
      {"1234567.89", "@n10.2", true, 1234567.89},
      // Invalid input.
      {"-42", "@n3", false, 0},   // no minus in the picture
      {"1000", "@n3", false, 0},  // does not fit
      {"-100", "@n-3", false, 0},
      {"12345678.9", "@n10.2", false, 0},
      {"1.234", "@n10.2", false, 0},  // would be rounded away
      {"1.5", "@n3", false, 0},
      {"1,000", "@n-14", false, 0},
      {"12a", "@n-14", false, 0},
      {"1 2", "@n-14", false, 0},
      {"1.2.3", "@n-14.2", false, 0},
      {".", "@n-14.2", false, 0},
      {"-", "@n-14", false, 0},
      {"1e5", "@n-14", false, 0},
      {"12", "@n", false, 0},  // malformed picture
      // Dates and times.
      {"12/31/1999", "d2", true, static_cast<double>(vx::date_from_ymd(1999, 12, 31))},
      {" 1/2/2026 ", "@d2", true, static_cast<double>(vx::date_from_ymd(2026, 1, 2))},
      {"", "d2", true, 0},
      {"2/29/2023", "d2", false, 0},
      {"13/01/2020", "d2", false, 0},
      {"01/01/1800", "d2", false, 0},
      {"1/1/20", "d2", false, 0},
      {"1-1-2020", "d2", false, 0},
      {"13:45:07", "t6", true, static_cast<double>(vx::clock_from_hms(13, 45, 7))},
      {"0:00", "t6", true, 1},
      {"24:00", "t6", false, 0},
      {"12:60", "t6", false, 0},
      {"12", "t6", false, 0},
      {"12:00:00pm", "t6", false, 0},
  };
  // A rejected input comes back with number 0, which the last column checks. '0:00' reads as 1
  // because clock values count hundredths of a second from 1 at midnight, the same rule the
  // system-clock test applies with (clock - 1) / 100.
  for (const Case& c : cases) {
    vx::PictureInput in = vx::parse_picture_input(c.typed, c.picture);
    EXPECT_EQ(in.ok, c.ok) << "'" << c.typed << "' " << c.picture;
    EXPECT_DOUBLE_EQ(in.number, c.number) << "'" << c.typed << "' " << c.picture;
  }
  // Text input is cut to the picture width, so 'Longer than five' under @s5 becomes 'Longe' and is
  // still accepted.
  vx::PictureInput text = vx::parse_picture_input("Longer than five", "@s5");
  EXPECT_TRUE(text.ok);
  EXPECT_EQ(text.text, "Longe");
}

TEST(Picture, ShownValuesReadBackUnchanged) {
  const char* pictures[] = {"@n-14", "@n-15.2", "@n10.2", "@n3", "d2", "t6"};
  const double values[] = {0, 1, 7, 255, 1234.5, -1234.25, 99999.99, 1, 730000, 8640000};
  for (const char* pic : pictures) {
    for (double v : values) {
      std::string shown = vx::format_picture(v, pic);
      // Text with '#' cannot be read back, and all blanks is how 0 shows for dates and times, so
      // both are skipped.
      if (shown.find('#') != std::string::npos ||
          shown.find_first_not_of(' ') == std::string::npos) {
        continue;
      }
      vx::PictureInput in = vx::parse_picture_input(shown, pic);
      EXPECT_TRUE(in.ok) << shown << " " << pic;
      // Formatting the parsed number again must reproduce the shown text exactly, so parsing and
      // formatting have to round alike.
      EXPECT_EQ(vx::format_picture(in.number, pic), shown) << pic;
    }
  }
}

TEST(Picture, IgnoresTheLocaleDecimalComma) {
  // A toolkit may switch LC_NUMERIC to the user's locale; pictures keep '.'.
  struct Restore {
    // The current LC_NUMERIC name is copied before any change and restored when the test ends,
    // even after a failed assertion.
    std::string saved;
    ~Restore() { std::setlocale(LC_NUMERIC, saved.c_str()); }
  } restore{std::setlocale(LC_NUMERIC, nullptr) ? std::setlocale(LC_NUMERIC, nullptr) : "C"};
  // scripts/setup.sh generates de_DE.UTF-8.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    // When neither comma locale can be set, the missing prerequisite is reported through
    // VX_REQUIRE.
    VX_REQUIRE("no locale with a decimal comma installed");
  }
  // Confirms the switch took effect, so the checks below really run under a comma locale.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale really uses a comma";
  EXPECT_EQ(vx::format_picture(1234.5, "@n-10.2"), "   1234.50");
  EXPECT_DOUBLE_EQ(vx::parse_picture_input("12.25", "@n-10.2").number, 12.25);
  EXPECT_EQ(vx::format_picture(1.5, "@s4"), "1.5 ");
}

// Day 1 is 1801-01-01 and kMaxDate is 9999-12-31, and impossible or out-of-range dates give 0.
// 1900-03-01 as day 36219 shows that 1900 gets no leap day: 99 years with 24 leap days give 36159
// days, plus 59 for January and a 28-day February, plus 1.
TEST(Clock, DayNumbersRoundTrip) {
  struct Case {
    int y, m, d;
    std::int32_t day;
  } cases[] = {
      {1801, 1, 1, 1},      {1801, 12, 31, 365},   {1900, 3, 1, 36219},
      {2000, 2, 29, 72743}, {2026, 12, 11, 82525}, {9999, 12, 31, vx::kMaxDate},
      {1800, 12, 31, 0},    {2023, 2, 29, 0},      {2024, 4, 31, 0},
      {10000, 1, 1, 0},     {2024, 0, 1, 0},       {2024, 13, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx::date_from_ymd(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    if (c.day == 0) continue;
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(vx::ymd_from_date(c.day, &y, &m, &d));
    // Packing year, month and day into one yyyymmdd number reports any mismatch as a single value.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  int y = -1, m = -1, d = -1;
  EXPECT_FALSE(vx::ymd_from_date(0, &y, &m, &d));
  EXPECT_FALSE(vx::ymd_from_date(vx::kMaxDate + 1, &y, &m, &d));
  // A failed conversion leaves the outputs untouched, so y is still -1.
  EXPECT_EQ(y, -1);
  // Every day of a span that crosses leap and century rules comes back as itself.
  for (std::int32_t day = 36000; day < 37500; ++day) {
    // Days 36000 to 37499 span the 1900 February, and each must come back as itself.
    ASSERT_TRUE(vx::ymd_from_date(day, &y, &m, &d));
    ASSERT_EQ(vx::date_from_ymd(y, m, d), day);
  }
}

TEST(Clock, TodayAndClockAgreeWithTheSystemClock) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    std::int32_t today = RT_TODAY();
    std::int32_t clock = RT_CLOCK();
    time_t after = time(nullptr);
    struct tm tm;
    localtime_r(&before, &tm);
    // Both date and clock must be read within the same second as the reference time, so the test
    // makes up to three tries.
    if (before != after) continue;  // a second boundary between the readings: retry
    EXPECT_EQ(today, vx::date_from_ymd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    ASSERT_GE(clock, 1);
    ASSERT_LE(clock, vx::kMaxClock);
    // Clock values are hundredths of a second since midnight plus 1, so (clock - 1) / 100 gives
    // whole seconds. A leap second reported as 60 is counted as 59.
    int seconds = (clock - 1) / 100;
    EXPECT_EQ(seconds, tm.tm_hour * 3600 + tm.tm_min * 60 + (tm.tm_sec > 59 ? 59 : tm.tm_sec));
    return;
  }
}

}  // namespace
