// A record-file driver through the runtime's record-file calls: orders, key rules,
// end of file, memos, positions and declarations. The same cases run against each
// driver (backend.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/kernel32.h"
#include "runtime/error.h"
#include "tests/driver/test_file.h"

namespace vx::testing {
namespace {

using DriverTest = OpenFileTest;

TEST_F(DriverTest, EachOrderForwardAndBackward) {
  fill();
  struct Case {
    std::int32_t key;  // 0: file order
    std::vector<std::int32_t> ids;
  } cases[] = {
      {0, {3, 1, 5, 2, -4}},
      {kById, {-4, 1, 2, 3, 5}},         // signed integers
      {kByName, {5, 2, -4, 3, 1}},       // no case; equal names by record number
      {kByGroupName, {2, 3, -4, 1, 5}},  // by bytes: "A" < "B" < "a"
      {kByCode, {-4, 2, 3, 5, 1}},       // packed decimal by value
      {kByAmount, {2, -4, 1, 5, 3}},     // doubles by value
      {kByFlag, {-4, 2, 1, 5, 3}},       // unsigned byte
      {kByTag, {1, 2, 3, -4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(c.key ? RT_FILE_SETk(&f.fcb, c.key) : RT_FILE_SETf(&f.fcb), 0);
    std::int32_t end = 0;
    EXPECT_EQ(f.read_all(kOpNext, &end), c.ids);
    EXPECT_EQ(end, kRecordNotAvailable);
    ASSERT_EQ(c.key ? RT_FILE_SETk(&f.fcb, c.key) : RT_FILE_SETf(&f.fcb), 0);
    std::vector<std::int32_t> back(c.ids.rbegin(), c.ids.rend());
    EXPECT_EQ(f.read_all(kOpPrevious), back);
  }
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 5);
}

TEST_F(DriverTest, PreviousAfterNextTurnsAroundAtTheRecordRead) {
  fill();
  RT_FILE_SETk(&f.fcb, kById);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
  EXPECT_EQ(f.id(), 3);
  ASSERT_EQ(RT_FILE_PREVIOUS(&f.fcb), 0);
  EXPECT_EQ(f.id(), 2);
  ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
  EXPECT_EQ(f.id(), 3);
}

// Each order read part way, then back one and on again: the records on either side of
// the one read last, in keys with and without duplicates.
TEST_F(DriverTest, TurningAroundInEachOrderFindsTheNeighbours) {
  fill();
  struct Case {
    std::int32_t key;
    std::vector<std::int32_t> ids;  // the whole order
  } cases[] = {
      {kById, {-4, 1, 2, 3, 5}},   {kByName, {5, 2, -4, 3, 1}}, {kByGroupName, {2, 3, -4, 1, 5}},
      {kByCode, {-4, 2, 3, 5, 1}}, {kByTag, {1, 2, 3, -4, 5}},
  };
  for (const Case& c : cases) {
    for (std::size_t read = 2; read <= c.ids.size(); ++read) {
      SCOPED_TRACE(::testing::Message() << "key " << c.key << ", " << read << " read");
      ASSERT_EQ(RT_FILE_SETk(&f.fcb, c.key), 0);
      for (std::size_t i = 0; i < read; ++i) ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
      ASSERT_EQ(RT_FILE_PREVIOUS(&f.fcb), 0);
      EXPECT_EQ(f.id(), c.ids[read - 2]);
      ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
      EXPECT_EQ(f.id(), c.ids[read - 1]);
      if (read < c.ids.size()) {
        ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
        EXPECT_EQ(f.id(), c.ids[read]);
      }
    }
  }
}

TEST_F(DriverTest, SetFromKeyValueStartsAtTheFirstEqualOrGreater) {
  fill();
  struct Case {
    std::int32_t key;
    Subject probe;
    std::vector<std::int32_t> next, previous;
  } cases[] = {
      {kByName, {0, "SMITH", 0, 0, 0, "", "", ""}, {3, 1}, {1, 3, -4, 2, 5}},
      {kByName, {0, "b", 0, 0, 0, "", "", ""}, {-4, 3, 1}, {2, 5}},
      {kById, {2, "", 0, 0, 0, "", "", ""}, {2, 3, 5}, {2, 1, -4}},
      {kByCode, {0, "", -301, 0, 0, "", "", ""}, {2, 3, 5, 1}, {-4}},
      // Two components: the whole value counts, the first alone does not.
      {kByGroupName, {0, "", 0, 0, 0, "B", "", ""}, {-4, 1, 5}, {3, 2}},
      {kByGroupName, {0, "c", 0, 0, 0, "B", "", ""}, {1, 5}, {-4, 3, 2}},
      {kByGroupName, {0, "SMITH", 0, 0, 0, "A", "", ""}, {3, -4, 1, 5}, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe.name);
    f.set(c.probe);
    ASSERT_EQ(RT_FILE_SETkk(&f.fcb, c.key), 0);
    EXPECT_EQ(f.read_all(kOpNext), c.next);
    f.set(c.probe);
    ASSERT_EQ(RT_FILE_SETkk(&f.fcb, c.key), 0);
    EXPECT_EQ(f.read_all(kOpPrevious), c.previous);
  }
}

TEST_F(DriverTest, UniqueKeysRefuseDuplicatesOnAddAndPut) {
  fill();
  struct Case {
    const char* what;
    Subject s;
    std::int32_t code;
  } cases[] = {
      {"same ID", {1, "new", 999, 9, 9, "Z", "t9", ""}, kDuplicateKey},
      {"same CODE", {9, "new", 725, 9, 9, "Z", "t9", ""}, kDuplicateKey},
      {"TAG in other case", {9, "new", 999, 9, 9, "Z", "T1", ""}, kDuplicateKey},
      {"same NAME, duplicates allowed", {9, "smith", 999, 9, 9, "B", "t9", ""}, kNoError},
  };
  std::int64_t count = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.add(c.s), c.code);
    EXPECT_EQ(RT_ERRCODE(), c.code);
    if (c.code == 0) ++count;
    EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), count);
  }
  // Keys compare numbers by value: -0.00 is the 0.00 already there.
  ASSERT_EQ(f.add({20, "zero", 0, 0, 0.0, "", "t20", ""}), 0);
  f.set({21, "minus zero", 0, 0, 0.0, "", "t21", ""});
  f.rec[14] = static_cast<char>(0xD0);
  EXPECT_EQ(RT_FILE_ADD(&f.fcb), kDuplicateKey);
  // A put that would duplicate ID 2 leaves the record as it was.
  f.set({5, "", 0, 0, 0, "", "", ""});
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
  std::memcpy(f.rec, "\x02\0\0\0", 4);
  EXPECT_EQ(RT_FILE_PUT(&f.fcb), kDuplicateKey);
  f.set({5, "", 0, 0, 0, "", "", ""});
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
  EXPECT_EQ(f.name(), "adams     ");
}

TEST_F(DriverTest, NoCaseKeysIgnoreCaseAndTrailingPadding) {
  fill();
  struct Case {
    const char* name;
    std::int32_t id;  // 0: not found
  } cases[] = {{"sMiTh", 3}, {"ADAMS", 5}, {"Baker", -4}, {"bake", 0}, {"smith x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.set({0, c.name, 0, 0, 0, "", "", ""});
    EXPECT_EQ(RT_FILE_GET_KEY(&f.fcb, kByName), c.id ? 0 : kRecordNotFound);
    if (c.id) {
      EXPECT_EQ(f.id(), c.id);
    }
  }
  // Padding with NULs instead of blanks is the same key value.
  f.set({0, "", 0, 0, 0, "", "", ""});
  std::memset(f.rec + 4, 0, 10);
  std::memcpy(f.rec + 4, "BAKER", 5);
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kByName), 0);
  EXPECT_EQ(f.id(), -4);
  // A key by bytes tells the cases apart.
  f.set({0, "adams", 0, 0, 0, "A", "", ""});
  EXPECT_EQ(RT_FILE_GET_KEY(&f.fcb, kByGroupName), kRecordNotFound);
  f.set({0, "adams", 0, 0, 0, "a", "", ""});
  EXPECT_EQ(RT_FILE_GET_KEY(&f.fcb, kByGroupName), 0);
}

TEST_F(DriverTest, EndOfFileLeavesBufferAndMemoAlone) {
  // Empty file first, then the ends of a full one, in both directions.
  std::memset(f.rec, 'x', sizeof f.rec);
  std::memset(f.note, 'y', sizeof f.note);
  EXPECT_EQ(RT_FILE_NEXT(&f.fcb), kRecordNotAvailable);
  EXPECT_EQ(RT_ERRCODE(), kRecordNotAvailable);
  EXPECT_EQ(std::string(f.rec, sizeof f.rec), std::string(sizeof f.rec, 'x'));
  fill();
  for (std::int32_t op : {kOpNext, kOpPrevious}) {
    RT_FILE_SETk(&f.fcb, kById);
    f.read_all(op);
    std::memset(f.rec, 'x', sizeof f.rec);
    std::memset(f.note, 'y', sizeof f.note);
    EXPECT_EQ(RT_FILE_CALL(&f.fcb, op, nullptr), kRecordNotAvailable);
    EXPECT_EQ(RT_FILE_CALL(&f.fcb, op, nullptr), kRecordNotAvailable);
    EXPECT_EQ(std::string(f.rec, sizeof f.rec), std::string(sizeof f.rec, 'x'));
    EXPECT_EQ(f.note_text(), std::string(kNoteSize, 'y'));
  }
}

TEST_F(DriverTest, MemoTravelsWithItsRecord) {
  fill();
  std::string full(kNoteSize, 'm');
  full[0] = ' ';
  f.set({7, "memo", 1, 1, 1, "M", "t7", ""});
  std::memcpy(f.note, full.data(), kNoteSize);  // a full memo, no trailing blank
  ASSERT_EQ(RT_FILE_ADD(&f.fcb), 0);
  struct Case {
    std::int32_t id;
    std::string note;
  } cases[] = {{1, "first subject"}, {5, ""}, {7, full}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::memset(f.note, 'z', sizeof f.note);
    f.set({c.id, "", 0, 0, 0, "", "", ""});
    std::memset(f.note, 'z', sizeof f.note);
    ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
    std::string want = c.note + std::string(kNoteSize - c.note.size(), ' ');
    EXPECT_EQ(f.note_text(), want);
  }
  // Put replaces the memo; a shorter one leaves no trace of the longer.
  std::memset(f.note, ' ', sizeof f.note);
  std::memcpy(f.note, "short", 5);
  ASSERT_EQ(RT_FILE_PUT(&f.fcb), 0);
  RT_FILE_SETf(&f.fcb);
  f.read_all();
  f.set({7, "", 0, 0, 0, "", "", ""});
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
  EXPECT_EQ(f.note_text(), "short" + std::string(kNoteSize - 5, ' '));
  EXPECT_EQ(f.rec[kRecordLen], ' ');  // nothing written past the record
}

TEST_F(DriverTest, RecordImageRoundTripsByteForByte) {
  for (int i = 0; i < kRecordLen; ++i) f.rec[i] = static_cast<char>(i * 37 + 11);
  std::string image(f.rec, kRecordLen);
  ASSERT_EQ(RT_FILE_ADD(&f.fcb), 0);
  std::int64_t pos = RT_FILE_POSITION(&f.fcb);
  std::memset(f.rec, 0, kRecordLen);
  ASSERT_EQ(RT_FILE_GET_POSITION(&f.fcb, pos), 0);
  EXPECT_EQ(std::string(f.rec, kRecordLen), image);
}

TEST_F(DriverTest, PositionsSurviveOtherRecordsChanging) {
  fill();
  f.set({2, "", 0, 0, 0, "", "", ""});
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
  std::int64_t pos = RT_FILE_POSITION(&f.fcb);
  ASSERT_NE(pos, 0);
  // Others come and go.
  f.set({1, "", 0, 0, 0, "", "", ""});
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
  ASSERT_EQ(RT_FILE_DELETE(&f.fcb), 0);
  ASSERT_EQ(f.add({0, "aaron", 1, 0, 0, "A", "t0", ""}), 0);
  ASSERT_EQ(f.add({4, "adam", 2, 0, 0, "A", "t6", ""}), 0);

  ASSERT_EQ(RT_FILE_GET_POSITION(&f.fcb, pos), 0);
  EXPECT_EQ(f.id(), 2);
  // Reset starts the current order at that record, in both directions.
  ASSERT_EQ(RT_FILE_SETk(&f.fcb, kByName), 0);
  ASSERT_EQ(RT_FILE_RESET(&f.fcb, pos), 0);
  EXPECT_EQ(f.read_all(), (std::vector<std::int32_t>{2, -4, 3}));
  ASSERT_EQ(RT_FILE_RESET(&f.fcb, pos), 0);
  EXPECT_EQ(f.read_all(kOpPrevious), (std::vector<std::int32_t>{2, 5, 4, 0}));
  // A deleted record's position finds nothing.
  ASSERT_EQ(RT_FILE_GET_POSITION(&f.fcb, pos), 0);
  ASSERT_EQ(RT_FILE_DELETE(&f.fcb), 0);
  EXPECT_EQ(RT_FILE_GET_POSITION(&f.fcb, pos), kRecordNotFound);
  EXPECT_EQ(RT_FILE_RESET(&f.fcb, pos), kRecordNotFound);
  // Record numbers are not reused.
  ASSERT_EQ(f.add({8, "new", 8, 0, 0, "", "t8", ""}), 0);
  EXPECT_GT(RT_FILE_POSITION(&f.fcb), pos);
}

TEST_F(DriverTest, SequenceSeesWritesMadeWhileReading) {
  for (int i = 1; i <= 12; ++i) {
    std::string tag = "t" + std::to_string(i);
    ASSERT_EQ(f.add({i, "n", i, 0, 0, "", tag.c_str(), ""}), 0);
  }
  TestFile other(path);
  ASSERT_EQ(RT_FILE_OPEN(&other.fcb, kOpenShared), 0);
  RT_FILE_SETf(&f.fcb);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
  // Another FCB deletes the next record and changes the one after it; this FCB
  // deletes a later one.
  for (std::int32_t id : {5, 6}) {
    other.set({id, "", 0, 0, 0, "", "", ""});
    ASSERT_EQ(RT_FILE_GET_KEY(&other.fcb, kById), 0);
    if (id == 5) {
      ASSERT_EQ(RT_FILE_DELETE(&other.fcb), 0);
    } else {
      std::memcpy(other.rec + 4, "changed   ", 10);
      ASSERT_EQ(RT_FILE_PUT(&other.fcb), 0);
    }
  }
  ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
  EXPECT_EQ(f.id(), 6);
  EXPECT_EQ(f.name(), "changed   ");
  ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_DELETE(&f.fcb), 0);  // 7
  f.set({9, "", 0, 0, 0, "", "", ""});
  ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
  ASSERT_EQ(RT_FILE_DELETE(&f.fcb), 0);
  EXPECT_EQ(f.read_all(), (std::vector<std::int32_t>{8, 10, 11, 12}));
}

// Long scans read differently once under way (past a few hundred records) and
// ask the file afresh every few hundred more: whatever comes between two reads, in
// either direction, the scan neither loses nor repeats a record.
TEST_F(DriverTest, LongScansKeepTheirPlaceWhateverComesBetweenReads) {
  constexpr int kCount = 700;
  bool grouped = RT_FILE_BEGIN(&f.fcb) == 0;  // one sync for the lot where there are groups
  auto four = [](const char* letter, int n) {
    std::string digits = std::to_string(n);
    return letter + std::string(4 - digits.size(), '0') + digits;
  };
  for (int i = 1; i <= kCount; ++i) {
    std::string name = four("n", kCount + 1 - i), tag = four("t", i);  // by name: last id first
    ASSERT_EQ(f.add({i, name.c_str(), i, 0, 0, "", tag.c_str(), tag.c_str()}), 0) << i;
  }
  if (grouped) {
    ASSERT_EQ(RT_FILE_COMMIT(&f.fcb), 0);
  }
  TestFile other(path);
  ASSERT_EQ(RT_FILE_OPEN(&other.fcb, kOpenShared), 0);

  enum Between { kNothing, kGetAnother, kCountRecords, kPutThis, kOtherPutsNext, kTurnAround };
  auto note_of = [](int id, const char* text) {
    std::string s = text + std::to_string(id);
    return s + std::string(kNoteSize - s.size(), ' ');
  };
  // Orders of one key component, of two whose first is the same throughout (the
  // group is blank), and of one whose value is the same throughout (id decides).
  struct Order {
    std::int32_t key;
    bool last_id_first;  // by name
  } const orders[] = {
      {0, false}, {kById, false}, {kByName, true}, {kByGroupName, true}, {kByFlag, false}};
  for (const Order& o : orders) {
    const std::int32_t key = o.key;
    for (std::int32_t op : {kOpNext, kOpPrevious}) {
      // The order of this scan: record numbers and ids coincide.
      std::vector<std::int32_t> order;
      for (int i = 1; i <= kCount; ++i) order.push_back(i);
      if (o.last_id_first) std::reverse(order.begin(), order.end());
      if (op == kOpPrevious) std::reverse(order.begin(), order.end());
      for (int at : {300, 600}) {
        for (Between between :
             {kNothing, kGetAnother, kCountRecords, kPutThis, kOtherPutsNext, kTurnAround}) {
          SCOPED_TRACE(::testing::Message()
                       << "key " << key << " op " << op << " at " << at << " between " << between);
          ASSERT_EQ(key ? RT_FILE_SETk(&f.fcb, key) : RT_FILE_SETf(&f.fcb), 0);
          for (int i = 0; i < at; ++i) {
            ASSERT_EQ(RT_FILE_CALL(&f.fcb, op, nullptr), 0) << i;
            ASSERT_EQ(f.id(), order[i]) << i;
          }
          std::vector<std::int32_t> rest(order.begin() + at, order.end());
          std::int32_t next = order[at];
          switch (between) {
            case kNothing:
              break;
            case kGetAnother:
              f.set({order[10], "", 0, 0, 0, "", "", ""});
              ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);
              break;
            case kCountRecords:
              ASSERT_EQ(RT_FILE_RECORDS(&f.fcb), kCount);
              break;
            case kPutThis:
              std::memcpy(f.note, note_of(f.id(), "put").data(), kNoteSize);
              ASSERT_EQ(RT_FILE_PUT(&f.fcb), 0);
              break;
            case kOtherPutsNext:
              other.set({next, "", 0, 0, 0, "", "", ""});
              ASSERT_EQ(RT_FILE_GET_KEY(&other.fcb, kById), 0);
              std::memcpy(other.note, note_of(next, "other").data(), kNoteSize);
              ASSERT_EQ(RT_FILE_PUT(&other.fcb), 0);
              ASSERT_EQ(RT_FILE_CALL(&f.fcb, op, nullptr), 0);
              EXPECT_EQ(f.id(), next);
              EXPECT_EQ(f.note_text(), note_of(next, "other"));
              rest.erase(rest.begin());
              break;
            case kTurnAround:
              ASSERT_EQ(RT_FILE_CALL(&f.fcb, op == kOpNext ? kOpPrevious : kOpNext, nullptr), 0);
              EXPECT_EQ(f.id(), order[at - 2]);
              rest.insert(rest.begin(), order[at - 1]);
              break;
          }
          std::int32_t end = 0;
          EXPECT_EQ(f.read_all(op, &end), rest);
          EXPECT_EQ(end, kRecordNotAvailable);
        }
      }
    }
  }
  // A scan that ran out finds a record added afterwards that sorts last in its order.
  int id = kCount;
  for (const Order& o : orders) {
    const std::int32_t key = o.key;
    SCOPED_TRACE(key);
    ASSERT_EQ(key ? RT_FILE_SETk(&f.fcb, key) : RT_FILE_SETf(&f.fcb), 0);
    EXPECT_EQ(f.read_all().size(), static_cast<std::size_t>(id));
    ++id;
    std::string name = four("z", id), tag = four("t", id);
    ASSERT_EQ(other.add({id, name.c_str(), id, 0, 0, "", tag.c_str(), ""}), 0);
    ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);
    EXPECT_EQ(f.id(), id);
    EXPECT_EQ(RT_FILE_NEXT(&f.fcb), kRecordNotAvailable);
  }
}

// A caller about to read a page says how many records it wants (read-ahead, 17): the
// reads return exactly what they return without it, in every order, after every kind
// of positioning and turning round. A second FCB on the same file reads the same
// script without hints.
TEST_F(DriverTest, AReadAheadHintChangesNothingTheReadsReturn) {
  constexpr int kCount = 60;
  for (int i = 1; i <= kCount; ++i) {
    std::string name = "n" + std::to_string(100 + (i * 7) % 13), tag = "t" + std::to_string(i);
    ASSERT_EQ(f.add({i, name.c_str(), i, 0, 0, "", tag.c_str(), ""}), 0) << i;
  }
  TestFile plain(path);
  ASSERT_EQ(RT_FILE_OPEN(&plain.fcb, kOpenShared), 0);
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const std::int32_t keys[] = {0, kById, kByName};
  const std::int32_t hints[] = {1, 2, 17, 60, 256, 1000};
  int hinted = 0, reads = 0;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    if (next(3) == 0) {
      ReadAheadArgs hint{hints[next(6)]};
      ASSERT_EQ(RT_FILE_CALL(&f.fcb, kOpReadAhead, &hint), 0);
      ++hinted;
    }
    switch (std::uint32_t what = next(10)) {
      case 0: {
        std::int32_t key = keys[next(3)];
        ASSERT_EQ(key ? RT_FILE_SETk(&f.fcb, key) : RT_FILE_SETf(&f.fcb), 0);
        ASSERT_EQ(key ? RT_FILE_SETk(&plain.fcb, key) : RT_FILE_SETf(&plain.fcb), 0);
        break;
      }
      case 1: {
        std::int32_t key = keys[1 + next(2)], id = static_cast<std::int32_t>(1 + next(kCount));
        std::string name = "n" + std::to_string(100 + (id * 7) % 13);
        f.set({id, name.c_str(), 0, 0, 0, "", "", ""});
        plain.set({id, name.c_str(), 0, 0, 0, "", "", ""});
        ASSERT_EQ(RT_FILE_SETkk(&f.fcb, key), 0);
        ASSERT_EQ(RT_FILE_SETkk(&plain.fcb, key), 0);
        break;
      }
      case 2: {
        std::int64_t position = 1 + next(kCount);
        ASSERT_EQ(RT_FILE_RESET(&f.fcb, position), 0);
        ASSERT_EQ(RT_FILE_RESET(&plain.fcb, position), 0);
        break;
      }
      default: {
        // Runs of reads, mostly on in one direction.
        std::int32_t op = what < 7 ? kOpNext : kOpPrevious;
        for (std::uint32_t n = 1 + next(20); n > 0; --n) {
          std::int32_t rc = RT_FILE_CALL(&f.fcb, op, nullptr);
          ASSERT_EQ(rc, RT_FILE_CALL(&plain.fcb, op, nullptr));
          ++reads;
          if (rc != 0) break;
          ASSERT_EQ(f.id(), plain.id());
          ASSERT_EQ(RT_FILE_POSITION(&f.fcb), RT_FILE_POSITION(&plain.fcb));
        }
      }
    }
  }
  EXPECT_GT(hinted, 300);
  EXPECT_GT(reads, 3000);
  // A hint needs a count of at least one, and an open file.
  ReadAheadArgs none{0};
  EXPECT_EQ(RT_FILE_CALL(&f.fcb, kOpReadAhead, &none), kBadRequest);
  EXPECT_EQ(RT_FILE_CALL(&f.fcb, kOpReadAhead, nullptr), kBadRequest);
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  ReadAheadArgs page{17};
  EXPECT_EQ(RT_FILE_CALL(&f.fcb, kOpReadAhead, &page), kFileNotOpen);
}

TEST_F(DriverTest, OperationsNeedAnOpenFileOnce) {
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileAlreadyOpen);
  EXPECT_EQ(RT_FILE_CREATE(&f.fcb), kFileAlreadyOpen);
  EXPECT_EQ(RT_FILE_CALL(&f.fcb, 99, nullptr), kBadRequest);
  EXPECT_EQ(RT_FILE_CALL(&f.fcb, kOpLoadValues, nullptr), kBadRequest);
  EXPECT_EQ(RT_FILE_SETk(&f.fcb, 8), kBadRequest);
  EXPECT_EQ(RT_FILE_SETk(&f.fcb, 0), kBadRequest);
  EXPECT_EQ(RT_FILE_SETkk(&f.fcb, 0), kBadRequest);
  EXPECT_EQ(RT_FILE_PUT(&f.fcb), kRecordNotAvailable);
  EXPECT_EQ(RT_FILE_DELETE(&f.fcb), kRecordNotAvailable);
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  for (std::int32_t op : {kOpClose, kOpNext, kOpPrevious, kOpAdd, kOpPut, kOpDelete, kOpSetFile}) {
    EXPECT_EQ(RT_FILE_CALL(&f.fcb, op, nullptr), kFileNotOpen) << op;
  }
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 0);
  EXPECT_EQ(RT_ERRCODE(), kFileNotOpen);
}

TEST_F(DriverTest, CreateEmptiesRemoveDeletes) {
  fill();
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 0);
  EXPECT_EQ(RT_FILE_REMOVE(&f.fcb), kFileAlreadyOpen);
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_REMOVE(&f.fcb), 0);
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileNotFound);
  EXPECT_EQ(RT_FILE_REMOVE(&f.fcb), kFileNotFound);
  // Nothing is left beside the data file.
  if (backend().local_files) {
    EXPECT_FALSE(std::filesystem::exists(path + ".lck"));
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  }
}

TEST_F(DriverTest, ADifferentDeclarationIsRefusedAndTouchesNothing) {
  fill();
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  std::string before = read_bytes(path);
  struct Case {
    const char* what;
    void (*change)(Declaration&);
  } cases[] = {
      {"record length", [](Declaration& d) { d.record_len = kRecordLen + 1; }},
      {"field type", [](Declaration& d) { d.fields[3].type = FieldType::kString; }},
      {"field offset", [](Declaration& d) { d.fields[6].offset = 29; }},
      {"field label", [](Declaration& d) { d.fields[1].label = "T:NAME2"; }},
      {"decimal places", [](Declaration& d) { d.fields[2].places = 3; }},
      {"key attributes", [](Declaration& d) { d.keys[0].attr = 0x05; }},
      {"key components", [](Declaration& d) { d.c_grpname[1] = 7; }},
      {"one key less", [](Declaration& d) { d.key_table.count = 6; }},
      {"memo size", [](Declaration& d) { d.memo.size = kNoteSize - 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFile g(path);
    c.change(g.decl);
    g.rebind();
    EXPECT_EQ(RT_FILE_OPEN(&g.fcb, kOpenShared), kInvalidDeclaration);
    EXPECT_EQ(std::uintptr_t{g.fcb.RBLOCK}, 0u);
    EXPECT_EQ(read_bytes(path), before);
  }
  // An FCB whose descriptors contradict themselves is refused before the file.
  struct Bad {
    const char* what;
    void (*change)(Declaration&);
  } bad[] = {
      {"field past the record", [](Declaration& d) { d.fields[6].size = 6; }},
      {"component names no field", [](Declaration& d) { d.c_tag[0] = 8; }},
      {"long of 3 bytes", [](Declaration& d) { d.fields[0].size = 3; }},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    TestFile g(path);
    c.change(g.decl);
    g.rebind();
    EXPECT_EQ(RT_FILE_OPEN(&g.fcb, kOpenShared), kInvalidDeclaration);
    EXPECT_EQ(RT_FILE_CREATE(&g.fcb), kInvalidDeclaration);
  }
  EXPECT_EQ(read_bytes(path), before);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 5);
}

TEST(DriverThreads, TwoFcbsOfOneFileWriteFromTwoThreads) {
  TempDir dir;
  std::string path = dir.path("shared.tps");
  {
    TestFile g(path);
    ASSERT_EQ(RT_FILE_CREATE(&g.fcb), 0);
  }
  auto work = [&](int n, bool* ok) {
    TestFile g(path);
    *ok = RT_FILE_OPEN(&g.fcb, kOpenShared) == 0;
    for (int i = 0; i < 200 && *ok; ++i) {
      std::int32_t id = n * 1000 + i;
      std::string tag = std::to_string(id);
      *ok = g.add({id, "n", id, 0, 0, "", tag.c_str(), ""}) == 0;
      // Reading between writes keeps the other FCB's records in view.
      *ok = *ok && RT_FILE_RECORDS(&g.fcb) > i;
    }
  };
  bool ok[2] = {};
  std::thread t0(work, 1, &ok[0]), t1(work, 2, &ok[1]);
  t0.join();
  t1.join();
  EXPECT_TRUE(ok[0] && ok[1]);
  TestFile g(path);
  ASSERT_EQ(RT_FILE_OPEN(&g.fcb, kOpenShared), 0);
  RT_FILE_SETk(&g.fcb, kById);
  std::vector<std::int32_t> ids = g.read_all();
  ASSERT_EQ(ids.size(), 400u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(DriverLibrary, LoadedByItsNameTheEntryIsOrdinal2) {
  HMODULE h = LoadLibraryA(backend().library);
  ASSERT_GT(h, 32);
  ASSERT_NE(driver_entry(), nullptr);
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(2)), reinterpret_cast<FARPROC>(driver_entry()));
  FreeLibrary(h);
}

// Each thread's file keeps its own records (that they also run at once, a call that
// waits on one file holding up none on another, is shown with the SQLite files).
TEST(DriverThreads, FilesOnDifferentThreadsKeepTheirOwnRecords) {
  TempDir dir;
  auto work = [&](int n, bool* ok) {
    TestFile g(dir.path("thread" + std::to_string(n) + ".tps"));
    *ok = RT_FILE_CREATE(&g.fcb) == 0 && RT_FILE_OPEN(&g.fcb, kOpenShared) == 0;
    for (int i = 0; i < 300 && *ok; ++i) {
      std::string tag = std::to_string(i);
      *ok = g.add({i, "n", i, 0, 0, "", tag.c_str(), ""}) == 0;
    }
    RT_FILE_SETk(&g.fcb, kById);
    *ok = *ok && g.read_all().size() == 300 && RT_ERRCODE() == kRecordNotAvailable;
  };
  bool ok[3] = {};
  std::thread t0(work, 0, &ok[0]), t1(work, 1, &ok[1]), t2(work, 2, &ok[2]);
  t0.join();
  t1.join();
  t2.join();
  EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
}

}  // namespace
}  // namespace vx::testing
