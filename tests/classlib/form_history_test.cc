#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "classlib/form.h"

namespace vx {
namespace {

// A record of a number and a text, and one memo.
struct SmallFile {
  FieldDesc fields[2] = {
      {"T:NUMBER", FieldType::kLong, 0, 4, 0, "@n-14"},
      {"T:NAME", FieldType::kString, 4, 6, 0, "@s6"},
  };
  TypeDesc desc{2, fields};
  MemoDesc memo{"T:NOTE", nullptr, 0x01, 5, nullptr};
  MemoTable memos{1, &memo};
  FCB fcb{};
  SmallFile() {
    fcb.RECORDLEN = 10;
    fcb.TDESC = reinterpret_cast<std::uintptr_t>(&desc);
    fcb.MDESC = reinterpret_cast<std::uintptr_t>(&memos);
  }
};

RecordImage image(std::int32_t number, const char* name, const char* note) {
  RecordImage r;
  r.record.assign(10, ' ');
  std::memcpy(r.record.data(), &number, 4);
  std::memcpy(r.record.data() + 4, name, std::strlen(name));
  r.memos.emplace_back(5, ' ');
  std::memcpy(r.memos[0].data(), note, std::strlen(note));
  return r;
}

TEST(FormHistory, ClearedOnceThenHoldsTheRecordLastSaved) {
  SmallFile f;
  FormHistory history;
  RecordImage to = image(7, "xxxxxx", "yyyyy");
  EXPECT_FALSE(history.CopyField(&f.fcb, 1, &to));  // nothing to copy before it is set up
  history.ClearOnce(&f.fcb);
  ASSERT_TRUE(history.CopyField(&f.fcb, 1, &to));
  ASSERT_TRUE(history.CopyField(&f.fcb, 2, &to));
  EXPECT_EQ(to, image(0, "", "yyyyy"));  // blank text, zero numbers; the memo not asked for
  ASSERT_TRUE(history.CopyField(&f.fcb, 3, &to));
  EXPECT_EQ(to, image(0, "", ""));

  history.Save(image(42, "Smith", "note"));
  history.ClearOnce(&f.fcb);  // a later run keeps what was saved
  to = image(7, "xxxxxx", "yyyyy");
  ASSERT_TRUE(history.CopyField(&f.fcb, 2, &to));
  EXPECT_EQ(to, image(7, "Smith", "yyyyy"));
  ASSERT_TRUE(history.CopyField(&f.fcb, 1, &to));
  ASSERT_TRUE(history.CopyField(&f.fcb, 3, &to));
  EXPECT_EQ(to, image(42, "Smith", "note"));
  // Numbers past the record's fields and memos copy nothing.
  EXPECT_FALSE(history.CopyField(&f.fcb, 0, &to));
  EXPECT_FALSE(history.CopyField(&f.fcb, 4, &to));
  EXPECT_EQ(to, image(42, "Smith", "note"));
}

}  // namespace
}  // namespace vx
