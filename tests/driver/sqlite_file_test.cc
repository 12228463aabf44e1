// What only the SQLite driver's data files can meet: a write-ahead log left by a
// crash, and files that are damaged or some other program's database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "runtime/error.h"
#include "tests/driver/test_file.h"

namespace vx::testing {
namespace {

TEST(SqliteFiles, ARefusedOpenReplaysNoPendingLogIntoTheFile) {
  TempDir dir;
  std::string path = dir.path("t.tps");
  TestFile f{path};
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  for (const Subject& s : kSubjects) ASSERT_EQ(f.add(s), 0) << s.id;
  // A copy taken while the file is open is what a crash leaves: records still in
  // the write-ahead log beside the file.
  std::string copy = dir.path("crashed.tps");
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  std::filesystem::copy_file(path, copy);
  std::filesystem::copy_file(path + "-wal", copy + "-wal");
  std::string before = read_bytes(copy);
  {
    TestFile g(copy);
    g.decl.keys[0].attr = 0x05;
    g.rebind();
    EXPECT_EQ(RT_FILE_OPEN(&g.fcb, kOpenShared), kInvalidDeclaration);
  }
  EXPECT_EQ(read_bytes(copy), before);
  TestFile h(copy);
  ASSERT_EQ(RT_FILE_OPEN(&h.fcb, kOpenShared), 0);
  EXPECT_EQ(RT_FILE_RECORDS(&h.fcb), 5);
}

TEST(SqliteFiles, DamagedOrForeignFilesGiveACodeAndStayAsTheyWere) {
  TempDir dir;
  std::string good_path = dir.path("good.tps");
  {
    TestFile g(good_path);
    ASSERT_EQ(RT_FILE_CREATE(&g.fcb), 0);
    ASSERT_EQ(RT_FILE_OPEN(&g.fcb, kOpenShared), 0);
    for (int i = 0; i < 200; ++i) {
      std::string tag = std::to_string(i);
      ASSERT_EQ(g.add({i, "name", i, 0, 0, "", tag.c_str(), "a note of some length"}), 0);
    }
  }
  std::string good = read_bytes(good_path);
  ASSERT_GT(good.size(), 8192u);
  std::string foreign_path = dir.path("foreign.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign_path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE people(name TEXT); INSERT INTO people VALUES('x');", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
  }
  struct Case {
    const char* what;
    std::string bytes;  // written as the data file; empty with `missing`
    bool missing;
    std::int32_t code;
  } cases[] = {
      {"missing", "", true, kFileNotFound},
      {"not a database", std::string(5000, 'q'), false, kFileSystemError},
      {"empty", "", false, kFileSystemError},
      {"header only", good.substr(0, 60), false, kFileSystemError},
      {"truncated", good.substr(0, good.size() / 2), false, kFileSystemError},
      {"foreign database", read_bytes(foreign_path), false, kInvalidDeclaration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = dir.path("case.tps");
    std::filesystem::remove(p);
    if (!c.missing) write_bytes(p, c.bytes);
    TestFile g(p);
    EXPECT_EQ(RT_FILE_OPEN(&g.fcb, kOpenShared), c.code);
    EXPECT_EQ(std::uintptr_t{g.fcb.RBLOCK}, 0u);
    if (!c.missing) {
      EXPECT_EQ(read_bytes(p), c.bytes);
    }
    EXPECT_FALSE(std::filesystem::exists(p + ".lck"));
  }
}

}  // namespace
}  // namespace vx::testing
