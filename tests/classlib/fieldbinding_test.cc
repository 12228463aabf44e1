/*
 * Checks bindings over a packed record described by a field table. bind_field picks a field by its
 * 1-based number, take parses typed text by the field's picture and either writes it into the
 * record or refuses it and leaves the record unchanged, and show formats the stored value back.
 * Memo bindings pad their buffer with blanks and cut text that is too long.
 */
#include "classlib/fieldbinding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>


namespace vx {
namespace {

// A small packed record: a short, a byte, a 4-byte decimal without places, a 3-byte
// one with 3 places, a double and a text, none of them aligned.
struct Fixture {
  // Offsets start at 1 and each field begins where the last ends: the text at offset 19 with 5
  // bytes ends at 24, the record's size, and byte 0 belongs to no field.
  FieldDesc fields[6] = {
      {"T:SHORT", FieldType::kShort, 1, 2, 0, "@n-6"},
      {"T:BYTE", FieldType::kByte, 3, 1, 0, "@n3"},
      {"T:WHOLE", FieldType::kDecimal, 4, 4, 0, "@n-9"},
      {"T:FINE", FieldType::kDecimal, 8, 3, 3, "@n-8.3"},
      {"T:REAL", FieldType::kReal, 11, 8, 0, "@n10.2"},
      {"T:TEXT", FieldType::kString, 19, 5, 0, "@s5"},
  };
  TypeDesc desc{6, fields};
  char record[24];
  // clear_record starts the record blank: the text holds spaces and numbers hold zero bytes, as
  // the test's first two checks show.
  Fixture() { clear_record(desc, record); }
};

TEST(FieldBinding, TakesWhatFitsTheFieldAndRefusesTheRest) {
  Fixture f;
  EXPECT_EQ(std::string(f.record + 19, 5), "     ");
  EXPECT_EQ(f.record[1], 0);
  const struct {
    std::int32_t field;
    const char* typed;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {1, "-32768", "-32768"}, {1, "32768", nullptr},
      {2, "255", "255"},       {2, "256", nullptr},
      {2, "-1", nullptr},      {3, "-99999", "-99999"},
      {3, "1.5", nullptr},     {4, "-9.999", "-9.999"},
      {4, "100", nullptr},     {4, "0.1234", nullptr},
      {5, "0.5", "0.50"},      {5, "x", nullptr},
      {6, "abcdefg", "abcde"}, {6, "", ""},
  };
  // All cases write into one record, so an accepted value stays for later cases; a refused case
  // compares every byte with the copy taken just before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in field " + std::to_string(c.field));
    Binding b = bind_field(f.desc, c.field, f.record);
    ASSERT_TRUE(b);
    const std::string picture = f.fields[c.field - 1].picture;
    std::string before(f.record, sizeof f.record);
    bool taken = b.take(c.typed, picture);
    EXPECT_EQ(taken, c.shown != nullptr);
    if (!taken) {
      EXPECT_EQ(std::string(f.record, sizeof f.record), before);
      continue;
    }
    std::string shown = b.show(picture);
    // show may pad on the left, so leading blanks are dropped before comparing: 0.5 taken by
    // "@n10.2" compares as "0.50".
    shown.erase(0, shown.find_first_not_of(' '));
    EXPECT_EQ(shown, c.shown);
  }
  // Field numbers run from 1 to 6, so 0 and 7 give a binding that tests false.
  EXPECT_FALSE(bind_field(f.desc, 0, f.record));
  EXPECT_FALSE(bind_field(f.desc, 7, f.record));
}

// Eight bytes: "a\nb" is padded with five blanks and shown without them, and ten typed characters
// keep only the first eight.
TEST(FieldBinding, MemoKeepsItsSizeAndLines) {
  char memo[8];
  std::memset(memo, 'x', sizeof memo);
  Binding b = bind_memo(memo, sizeof memo);
  EXPECT_TRUE(b.take("a\nb", ""));
  EXPECT_EQ(std::string(memo, sizeof memo), "a\nb     ");
  EXPECT_EQ(b.show(""), "a\nb");
  EXPECT_TRUE(b.take("0123456789", ""));
  EXPECT_EQ(std::string(memo, sizeof memo), "01234567");
}

}  // namespace
}  // namespace vx
