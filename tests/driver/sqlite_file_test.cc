// What only the SQLite driver's data files can meet: a write-ahead log left by a
// crash, and files that are damaged or some other program's database.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "tests/driver/test_file.h"
#include "tests/support/faulty_vfs.h"

namespace vx::testing {
namespace {

// A file system that fills up: the write fails with 90 as before, and the error's
// text says the disk is full. The small file system is mounted in a mount namespace
// of a child process of its own, so nothing of it is seen outside.
TEST(SqliteFiles, AFullDiskSaysTheDiskIsFull) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir dir;
  std::string small = dir.path("small");
  std::string result = dir.path("result");
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
      _exit(77);
    }
    std::int32_t rc = 0;
    std::string text;
    {
      TestFile f(small + "/full.tps");
      rc = RT_FILE_CREATE(&f.fcb);
      if (rc == 0) rc = RT_FILE_OPEN(&f.fcb, kOpenShared);
      std::string note(kNoteSize, 'n');
      for (std::int32_t i = 1; rc == 0 && i < 200000; ++i) {
        std::string tag = std::to_string(100000 + i).substr(1);
        rc = f.add({i, "Filler", i, 0, 0.5 * i, "grp", tag.c_str(), note.c_str()});
      }
      text = RT_ERRORTEXT();
    }
    std::ofstream(result) << rc << "\n" << text << "\n";
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> lines;
  std::ifstream in(result);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::to_string(kFileSystemError));
  EXPECT_EQ(lines[1], "The disk is full");
}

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

// The declaration text a file stores is compared byte for byte at every open, so files
// made by earlier builds open only while its rendering stays exactly this.
TEST(SqliteFiles, TheStoredDeclarationKeepsItsText) {
  TempDir dir;
  std::string path = dir.path("t.tps");
  TestFile f(path);
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM vx_file WHERE name = 'declaration'", -1, &s,
                               nullptr),
            SQLITE_OK);
  std::string stored;
  if (sqlite3_step(s) == SQLITE_ROW) {
    stored = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(stored,
            "record 35\n"
            "field 1 0 4 0 4:T:ID\n"
            "field 5 4 10 0 6:T:NAME\n"
            "field 3 14 4 2 6:T:CODE\n"
            "field 2 18 1 0 6:T:FLAG\n"
            "field 4 19 8 0 8:T:AMOUNT\n"
            "field 5 27 3 0 5:T:GRP\n"
            "field 5 30 5 0 5:T:TAG\n"
            "key 20 1\n"
            "key 7 2\n"
            "key 5 6 2\n"
            "key 4 3\n"
            "key 5 5\n"
            "key 5 4\n"
            "key 6 7\n"
            "memo 40\n");
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
}

// Write grouping, which the SQLite driver offers (another storage end may refuse it).
using SqliteGroups = OpenFileTest;

// Write grouping: a group's adds, puts and deletes reach other openers together at
// commit; rollback, or closing with the group open, leaves the file as it was.
TEST_F(SqliteGroups, AGroupOfWritesLandsWholeOrNotAtAll) {
  fill();
  TestFile other(path);
  ASSERT_EQ(RT_FILE_OPEN(&other.fcb, kOpenShared), 0);
  auto ids_of = [](TestFile& t) {
    RT_FILE_SETk(&t.fcb, kById);
    return t.read_all();
  };
  const std::vector<std::int32_t> before = {-4, 1, 2, 3, 5};
  enum class End { kCommit, kRollback, kClose };
  for (End end : {End::kRollback, End::kClose, End::kCommit}) {
    SCOPED_TRACE(static_cast<int>(end));
    ASSERT_EQ(ids_of(f), before);
    ASSERT_EQ(RT_FILE_BEGIN(&f.fcb), 0);
    ASSERT_EQ(f.add({7, "new", 700, 0, 0, "", "t7", "added"}), 0);
    f.set(kSubjects[0]);
    ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);  // subject 3
    ASSERT_EQ(RT_FILE_DELETE(&f.fcb), 0);
    f.set(kSubjects[1]);
    ASSERT_EQ(RT_FILE_GET_KEY(&f.fcb, kById), 0);  // subject 1 becomes 11
    std::int32_t eleven = 11;
    std::memcpy(f.rec, &eleven, 4);
    ASSERT_EQ(RT_FILE_PUT(&f.fcb), 0);
    // A refused write inside the group refuses only itself.
    EXPECT_EQ(f.add({8, "dup", 5, 0, 0, "", "t2", ""}), kDuplicateKey);
    const std::vector<std::int32_t> after = {-4, 2, 5, 7, 11};
    EXPECT_EQ(ids_of(f), after) << "the group's own reads see its writes";
    EXPECT_EQ(ids_of(other), before) << "others see nothing before the commit";
    switch (end) {
      case End::kCommit:
        ASSERT_EQ(RT_FILE_COMMIT(&f.fcb), 0);
        EXPECT_EQ(ids_of(other), after);
        EXPECT_EQ(ids_of(f), after);
        break;
      case End::kRollback:
        ASSERT_EQ(RT_FILE_ROLLBACK(&f.fcb), 0);
        EXPECT_EQ(ids_of(other), before);
        break;
      case End::kClose:
        ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
        EXPECT_EQ(ids_of(other), before);
        ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
        break;
    }
  }
  // Outside a group each write is its own unit, as before.
  ASSERT_EQ(f.add({9, "single", 900, 0, 0, "", "t9", ""}), 0);
  EXPECT_EQ(ids_of(other).back(), 11);
  EXPECT_EQ(ids_of(other).size(), 6u);
}

TEST_F(SqliteGroups, GroupCallsOutOfPlaceAreRefused) {
  TestFile reader(path);
  ASSERT_EQ(RT_FILE_OPEN(&reader.fcb, 0x40), 0);  // read-only, shared
  TestFile closed(path);
  struct Case {
    const char* what;
    TestFile* file;
    std::int32_t (*call)(FCB*);
    std::int32_t code;
  } cases[] = {
      {"commit without begin", &f, RT_FILE_COMMIT, kBadRequest},
      {"rollback without begin", &f, RT_FILE_ROLLBACK, kBadRequest},
      {"begin on a read-only open", &reader, RT_FILE_BEGIN, kAccessDenied},
      {"begin on a closed file", &closed, RT_FILE_BEGIN, kFileNotOpen},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(&c.file->fcb), c.code) << c.what;
  ASSERT_EQ(RT_FILE_BEGIN(&f.fcb), 0);
  EXPECT_EQ(RT_FILE_BEGIN(&f.fcb), kBadRequest) << "begin inside a group";
  EXPECT_EQ(RT_FILE_COMMIT(&f.fcb), 0) << "the group is still usable";
  EXPECT_EQ(RT_FILE_COMMIT(&f.fcb), kBadRequest);
}

// A call that waits for another program's write on its file holds up no call on another
// file: while one thread's add waits (in the engine's busy wait), a second thread does
// all its work on its own file. A driver that held one lock for all files around its
// calls would keep the second thread until the first gave up.
TEST(SqliteFiles, AWriteWaitingForAnotherProgramHoldsUpNoOtherFile) {
  TempDir dir;
  std::string busy_path = dir.path("busy.tps");
  TestFile busy(busy_path);
  ASSERT_EQ(RT_FILE_CREATE(&busy.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&busy.fcb, kOpenShared), 0);
  // Another program's write transaction on the first file.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(busy_path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> added{false};
  std::int32_t add_code = -1;
  std::thread waiting([&] {
    waiter = static_cast<pid_t>(syscall(SYS_gettid));
    add_code = busy.add(kSubjects[0]);
    added = true;
  });
  // The waiting thread is asleep inside the engine's busy wait, not yet through.
  auto sleeping = [&] {
    std::ifstream in("/proc/self/task/" + std::to_string(waiter.load()) + "/syscall");
    long nr = -1;
    in >> nr;
    // This build's numbers, and x86-64's for a 32-bit build run by an emulator.
    return nr == SYS_nanosleep || nr == SYS_clock_nanosleep || nr == 35 || nr == 230 || nr == 407;
  };
  bool waits = false;
  for (int i = 0; i < 2000 && !added && !(waits = waiter != 0 && sleeping()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(waits) << "the add did not wait for the other program";
  bool other_file_ok = false;
  std::thread other_file([&] {
    TestFile g(dir.path("free.tps"));
    other_file_ok = RT_FILE_CREATE(&g.fcb) == 0 && RT_FILE_OPEN(&g.fcb, kOpenShared) == 0;
    for (const Subject& subject : kSubjects) other_file_ok = other_file_ok && g.add(subject) == 0;
    RT_FILE_SETk(&g.fcb, kById);
    other_file_ok = other_file_ok && g.read_all().size() == std::size(kSubjects);
  });
  other_file.join();
  EXPECT_TRUE(other_file_ok);
  EXPECT_FALSE(added) << "the other file's work waited until the add was through";
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  waiting.join();
  EXPECT_EQ(add_code, 0) << "the add goes through once the other program is done";
}

// A write the disk refuses (full, or a sync that fails) is reported with the driver's
// code for a file it cannot reach; the records stay as they were, and once the disk
// works again the file takes writes and keeps them.
TEST(SqliteFiles, AFailedWriteOrSyncIsReportedAndChangesNothing) {
  FaultyDisk disk;
  TempDir dir;
  TestFile f(dir.path("t.tps"));
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f.add(kSubjects[i]), 0);
  // Every record's id and name, by id.
  auto contents = [&] {
    std::vector<std::string> out;
    RT_FILE_SETk(&f.fcb, kById);
    while (RT_FILE_NEXT(&f.fcb) == 0) out.push_back(std::to_string(f.id()) + " " + f.name());
    return out;
  };
  enum Op { kAdd, kChange, kDelete };
  const struct {
    const char* what;
    bool disk_full;  // else the sync fails
    Op op;
  } cases[] = {
      {"add on a full disk", true, kAdd},       {"add whose sync fails", false, kAdd},
      {"change on a full disk", true, kChange}, {"change whose sync fails", false, kChange},
      {"delete on a full disk", true, kDelete}, {"delete whose sync fails", false, kDelete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = contents();
    RT_FILE_SETk(&f.fcb, kById);
    ASSERT_EQ(RT_FILE_NEXT(&f.fcb), 0);  // the record a change or delete works on
    (c.disk_full ? FaultyDisk::fail_writes : FaultyDisk::fail_syncs)(true);
    std::int32_t rc = -1;
    if (c.op == kAdd) rc = f.add(kSubjects[3]);
    if (c.op == kChange) {
      std::memcpy(f.rec + 4, "CHANGED   ", 10);
      rc = RT_FILE_PUT(&f.fcb);
    }
    if (c.op == kDelete) rc = RT_FILE_DELETE(&f.fcb);
    FaultyDisk::fail_writes(false);
    FaultyDisk::fail_syncs(false);
    EXPECT_EQ(rc, kFileSystemError);
    EXPECT_EQ(RT_ERRCODE(), kFileSystemError);
    EXPECT_EQ(contents(), before);
  }
  EXPECT_EQ(f.add(kSubjects[3]), 0);
  const std::vector<std::string> kept = contents();
  EXPECT_EQ(kept.size(), 4u);
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  EXPECT_EQ(contents(), kept) << "as written, after a reopen";
}

}  // namespace
}  // namespace vx::testing
