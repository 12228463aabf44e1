// The view and its reader over a real data file (VEXGATE and the record-file driver),
// the steps that place a thumb and the single-character locator.
#include "classlib/view_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classlib/browse.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/keys.h"
#include "runtime/view.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;

// Key numbers that the readers order by. Order 1 runs by last name, ignoring case, so Adams comes
// first, then both spellings of Miller, then smith. Order 2 runs by master number.
constexpr std::int32_t kByLastName = 1, kByMasterC = 2;

class ViewReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view driver is resolved before any file call. Later calls in the same process are
    // harmless, as a test below shows.
    RT_VIEW_RESOLVE();
    file_.create(0);
    ASSERT_EQ(RT_FILE_OPEN(&file_.fcb, vx::kOpenShared), 0);
    view_.Init(&file_.fcb);
    // The order of these calls sets the projection's layout: LNAME's 20 bytes first, then MASTERC
    // at offset 20, which master() reads.
    view_.AddField(3);  // LNAME
    view_.AddField(1);  // MASTERC
  }
  void TearDown() override {
    // The view is closed before the file it reads from.
    view_.Close();
    RT_FILE_CLOSE(&file_.fcb);
  }
  std::int64_t add(std::int32_t master, const std::string& last) {
    file_.set(master, "F", last, "");
    EXPECT_EQ(RT_FILE_ADD(&file_.fcb), 0);
    // The position of the record just added, which SeekPosition can use later.
    return RT_FILE_POSITION(&file_.fcb);
  }
  // The masters from the reader's place on, `dir` +1 forward or -1 back.
  std::vector<std::int32_t> walk(vx::ViewReader& r, int dir) {
    std::vector<std::int32_t> out;
    // Collects masters until the reader runs off the end. Afterwards the reader is no longer
    // valid.
    for (; r.Valid(); dir > 0 ? r.Next() : r.Prev()) out.push_back(master(r));
    return out;
  }
  static std::int32_t master(const vx::ViewReader& r) {
    std::int32_t m;
    std::memcpy(&m, r.projection().data() + 20, 4);  // after LNAME
    return m;
  }
  std::string image(std::int32_t m, const std::string& last) {
    file_.set(m, "", last, "");
    std::string s(file_.record, kRecordLen);
    // FNAME's 15 bytes after the 4-byte master are set to zero, the lowest value they can hold, so
    // the key image has no text left in that field.
    std::memset(s.data() + 4, 0, 15);  // FNAME at its lowest
    return s;
  }

  WorkFolder folder_;
  ServedFile file_;
  vx::View view_;
};

TEST_F(ViewReaderTest, EmptyOrderIsNeverValid) {
  vx::ViewReader r(&view_, kByMasterC);
  r.SeekToFirst();
  EXPECT_FALSE(r.Valid());
  r.SeekToLast();
  EXPECT_FALSE(r.Valid());
  r.Seek(image(0, "A").data());
  EXPECT_FALSE(r.Valid());
  // Status 0 tells an empty order apart from a failed read, since Valid is false in both cases.
  EXPECT_EQ(r.status(), 0) << "an empty order is no error";
}

TEST_F(ViewReaderTest, MovesInKeyOrder) {
  add(30, "smith");
  add(10, "Adams");
  // This record's position is kept so it can be sought, deleted and sought again.
  std::int64_t gone = add(20, "Miller");
  add(40, "MILLER");
  vx::ViewReader by_master(&view_, kByMasterC);
  by_master.SeekToFirst();
  EXPECT_EQ(walk(by_master, +1), (std::vector<std::int32_t>{10, 20, 30, 40}));
  by_master.SeekToLast();
  EXPECT_EQ(walk(by_master, -1), (std::vector<std::int32_t>{40, 30, 20, 10}));
  // Next then Prev: the record before the one just read.
  by_master.SeekToFirst();
  // From the first record (10), two Next calls land on 30. Prev then moves back to 20.
  by_master.Next();
  by_master.Next();
  ASSERT_EQ(master(by_master), 30);
  by_master.Prev();
  EXPECT_EQ(master(by_master), 20);
  // At or past a key value, ignoring case where the key does; past the end: not valid.
  vx::ViewReader by_name(&view_, kByLastName);
  // Each seek starts at the first key at or after the given last name. "m" lands on Miller, and
  // "n" skips both Millers to smith. "zz" is past the end, so nothing follows. "" sorts before
  // everything, so all four records follow.
  const struct {
    const char* last;
    std::vector<std::int32_t> from;
  } seeks[] = {{"m", {20, 40, 30}},
               {"MILLER", {20, 40, 30}},
               {"n", {30}},
               {"zz", {}},
               {"", {10, 20, 40, 30}}};
  for (const auto& s : seeks) {
    by_name.Seek(image(0, s.last).data());
    EXPECT_EQ(walk(by_name, +1), s.from) << s.last;
  }
  // A position: the record there; gone, not valid and no error.
  by_name.SeekPosition(gone);
  ASSERT_TRUE(by_name.Valid());
  EXPECT_EQ(master(by_name), 20);
  EXPECT_EQ(by_name.position(), gone);
  // The record is deleted through the file's own FCB, not through the reader.
  ASSERT_EQ(RT_FILE_GET_POSITION(&file_.fcb, gone), 0);
  ASSERT_EQ(RT_FILE_DELETE(&file_.fcb), 0);
  // Seeking a position whose record is gone leaves the reader invalid but does not set an error.
  by_name.SeekPosition(gone);
  EXPECT_FALSE(by_name.Valid());
  EXPECT_EQ(by_name.status(), 0);
}

TEST_F(ViewReaderTest, TheViewDriverIsResolvedOncePerProcess) {
  EXPECT_EQ(RT_VIEW_RESOLVE(), 1);
  EXPECT_EQ(RT_VIEW_RESOLVE(), 1);
}

TEST(FieldText, NumbersAndTextAsTheListTakesThem) {
  unsigned char packed[6] = {0xF0, 0x00, 0x01, 0x23, 0x45, 0x06};  // -1234.506 at 3 places
  vx::FieldDesc decimal{"D", vx::FieldType::kDecimal, 0, 6, 3, "@n-15.3"};
  // field_text takes the number of decimal places from the descriptor.
  EXPECT_EQ(vx::field_text(decimal, reinterpret_cast<const char*>(packed)), "-1234.506");
  unsigned char small[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x05};
  vx::FieldDesc two{"D", vx::FieldType::kDecimal, 0, 6, 2, "@n-15.2"};
  // A value below one is written with a leading zero before the point.
  EXPECT_EQ(vx::field_text(two, reinterpret_cast<const char*>(small)), "0.05");
  EXPECT_DOUBLE_EQ(vx::field_number(two, reinterpret_cast<const char*>(small)), 0.05);
  vx::FieldDesc text{"T", vx::FieldType::kString, 0, 6, 0, "@s6"};
  EXPECT_EQ(vx::field_text(text, "ab    "), "ab");
  std::int32_t v = -7;
  vx::FieldDesc number{"N", vx::FieldType::kLong, 0, 4, 0, "@n-14"};
  // A long field is read in host byte order.
  EXPECT_EQ(vx::field_text(number, reinterpret_cast<const char*>(&v)), "-7");
}

// Text loses its trailing blanks and NULs, however they mix and wherever they start:
// within a word of eight, at its edge, or through a long field's whole length.
TEST(FieldText, TextEndsAtItsLastByteOtherThanABlankOrNul) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"ab      ", "ab"},
      {std::string("abcdefgh\0\0\0\0\0\0\0\0", 16), "abcdefgh"},
      {std::string("abcdefg \0 \0 \0 \0 ", 16), "abcdefg"},
      {std::string("a\0b ", 4) + std::string(1020, '\0'), std::string("a\0b", 3)},
      {std::string(8, '\0') + "x" + std::string(1015, ' '), std::string(8, '\0') + "x"},
      {std::string(1024, '\0'), ""},
      {std::string(1023, ' ') + "z", std::string(1023, ' ') + "z"},
      {std::string(" \0 \0 \0 \0 \0 \0 \0 \0 \0", 18), ""},
  };
  for (const auto& c : cases) {
    // The field length is the byte count of each case, so the trimming reads exactly those bytes.
    // NULs in the middle of the text are kept, as in "a\0b".
    vx::FieldDesc text{
        "T", vx::FieldType::kString, 0, static_cast<std::uint32_t>(c.bytes.size()), 0, ""};
    EXPECT_EQ(vx::field_text(text, c.bytes.data()), c.text) << c.bytes.size();
  }
}

// A thumb placed by the step and a dragged thumb mapped back: the same rule both ways.
TEST(Steps, NumericAndTextStepsPlaceAndFindAlike) {
  vx::FieldDesc number{"N", vx::FieldType::kLong, 0, 4, 0, "@n-14"};
  std::int32_t low = -100, high = 300, mid = 100;
  vx::StepLongClass numeric;
  numeric.SetLimits(number, reinterpret_cast<const char*>(&low),
                    reinterpret_cast<const char*>(&high));
  EXPECT_EQ(numeric.Thumb(reinterpret_cast<const char*>(&low)), 0);
  // The thumb is linear over the limits: (100 - (-100)) / (300 - (-100)) gives 50.
  EXPECT_EQ(numeric.Thumb(reinterpret_cast<const char*>(&mid)), 50);
  EXPECT_EQ(numeric.Thumb(reinterpret_cast<const char*>(&high)), 100);
  std::int32_t placed = 0;
  // Place is the reverse mapping: -100 plus 25% of the 400 span gives 0.
  numeric.Place(25, reinterpret_cast<char*>(&placed));
  EXPECT_EQ(placed, 0);

  vx::FieldDesc text{"T", vx::FieldType::kString, 0, 8, 0, "@s8"};
  vx::StepStringClass alpha;
  alpha.Init(vx::StepStringClass::kStepAlpha, 3);
  alpha.SetLimits(text, "AAA     ", "ZZZ     ");
  EXPECT_EQ(alpha.Thumb("aaa     "), 0) << "either case";
  EXPECT_EQ(alpha.Thumb("ZZZ     "), 100);
  EXPECT_NEAR(alpha.Thumb("MZZ     "), 50, 2);
  char at[8];
  alpha.Place(alpha.Thumb("MAC     "), at);
  EXPECT_EQ(std::string(at, 1), "M");
  // Trailing NULs place the thumb the same as trailing blanks.
  EXPECT_EQ(alpha.Thumb("M\0\0\0\0\0\0\0"), alpha.Thumb("M       "));
}

TEST(Locator, OneCharacterIntoTheLocatorField) {
  vx::FieldDesc fields[2] = {{"N", vx::FieldType::kLong, 0, 4, 0, "@n-14"},
                             {"T", vx::FieldType::kString, 4, 6, 0, "@s6"}};
  vx::TypeDesc type{2, fields};
  char image[10];
  vx::LocatorClass text;
  text.Init(2, true);
  // Field 2 is the text field at offset 4. The letter is stored upper-cased, followed by a NUL.
  ASSERT_TRUE(text.Place('m', type, image));
  EXPECT_EQ(image[4], 'M');
  EXPECT_EQ(image[5], '\0');
  vx::LocatorClass number;
  number.Init(1, true);
  // Field 1 is the long field. The digit is stored as its numeric value.
  ASSERT_TRUE(number.Place('7', type, image));
  std::int32_t v;
  std::memcpy(&v, image, 4);
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(number.Place('x', type, image)) << "a number takes digits only";
  EXPECT_FALSE(text.Place(vx::kKeyDown, type, image)) << "keys are no characters";
}

}  // namespace
