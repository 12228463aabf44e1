// driver_next_bench [records] [rounds=5]: fills a file of records the size of a
// subject (602 bytes, a 1000-byte memo, an integer key and a case-insensitive text
// key) in one group of writes, then reads it with RT_FILE_NEXT in file order and in
// the text key's order, and with raw sqlite3_step over the same rows in the same
// order. The baseline opens its connection with the driver's flags and copies each row
// into the record buffer and the memo, blank-padded, as the driver delivers it; both
// sides' rows and order are compared every round (a difference fails the run). Prints
// the round with the median ratio (its rates and ratio agree) and the ratios' range.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/files.h"

extern "C" std::int32_t ordinal_2(std::int32_t op, vx::FCB* fcb, void* args);

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Adds a row's id (the image's first four bytes) to an order hash.
void mix(std::uint64_t& h, const char* image) {
  std::uint32_t id;
  std::memcpy(&id, image, 4);
  h = h * 1099511628211ull + id;
}

// One round of an order: both sides' rows, order hashes and rates.
struct Run {
  long driver_rows = 0, raw_rows = 0;
  std::uint64_t driver_hash = 0, raw_hash = 0;
  double driver_rate = 0, raw_rate = 0;
  double ratio() const { return driver_rate / raw_rate; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vx;
  long n = argc > 1 ? std::atol(argv[1]) : 100000;
  int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
  std::string dir_template = (std::filesystem::temp_directory_path() / "vxbenchXXXXXX").string();
  std::string dir = mkdtemp(dir_template.data());
  std::string path = dir + "/bench.tps";

  static char rec[602], memo[1000];
  FieldDesc fields[3] = {{"B:ID", FieldType::kLong, 0, 4, 0, "@n-14"},
                         {"B:LNAME", FieldType::kString, 4, 20, 0, "@s20"},
                         {"B:REST", FieldType::kString, 24, 578, 0, "@s578"}};
  std::uint16_t by_id[1] = {1}, by_name[1] = {2};
  KeyDesc keys[2] = {{"B:BYID", nullptr, 0x14, 1, by_id}, {"B:BYLNAME", nullptr, 0x07, 1, by_name}};
  MemoDesc memo_desc = {"B:COMMENT", nullptr, 0x01, sizeof memo, memo};
  TypeDesc type{3, fields};
  KeyTable key_table{2, keys};
  MemoTable memo_table{1, &memo_desc};
  FCB f{};
  f.PIPE = reinterpret_cast<std::uintptr_t>(&ordinal_2);
  f.PHYNAME = {reinterpret_cast<std::uintptr_t>(path.c_str()), -1};
  f.TDESC = reinterpret_cast<std::uintptr_t>(&type);
  f.KDESC = reinterpret_cast<std::uintptr_t>(&key_table);
  f.MDESC = reinterpret_cast<std::uintptr_t>(&memo_table);
  f.KEYCOUNT = 2;
  f.MEMOCOUNT = 1;
  f.RECORDLEN = sizeof rec;
  f.RECORDBUF = reinterpret_cast<std::uintptr_t>(rec);

  if (RT_FILE_CREATE(&f) != 0 || RT_FILE_OPEN(&f) != 0) {
    std::fprintf(stderr, "cannot set up %s: %d\n", path.c_str(), RT_ERRCODE());
    return 1;
  }
  auto t0 = Clock::now();
  RT_FILE_BEGIN(&f);
  for (long i = 0; i < n; ++i) {
    std::memset(rec, ' ', sizeof rec);
    std::int32_t id = static_cast<std::int32_t>(i);
    std::memcpy(rec, &id, 4);
    char name[24];
    int len = std::snprintf(name, sizeof name, "name%07ld", (i * 7919) % n);
    std::memcpy(rec + 4, name, len);
    std::memset(memo, ' ', sizeof memo);
    std::snprintf(memo, 64, "comment on subject %ld", i);
    if (RT_FILE_ADD(&f) != 0) {
      std::fprintf(stderr, "add failed: %d\n", RT_ERRCODE());
      return 1;
    }
  }
  RT_FILE_COMMIT(&f);
  std::printf("added %ld records in one group: %.0f adds/s\n", n, n / seconds_since(t0));

  const struct {
    const char* name;
    std::int32_t key;
    const char* raw_sql;
  } orders[] = {{"file order", 0, "SELECT id, image, m1 FROM rec ORDER BY id"},
                {"text key order", 2, "SELECT id, image, m1 FROM rec ORDER BY k2_1, id"}};
  bool same = true;
  for (const auto& o : orders) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    // Opened as the driver opens its connections (no per-connection mutex).
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_prepare_v2(db, o.raw_sql, -1, &s, nullptr);
    std::vector<Run> runs;
    for (int round = 0; round < rounds; ++round) {
      Run run;
      t0 = Clock::now();
      o.key ? RT_FILE_SETk(&f, o.key) : RT_FILE_SETf(&f);
      while (RT_FILE_NEXT(&f) == 0) {
        ++run.driver_rows;
        mix(run.driver_hash, rec);
      }
      run.driver_rate = run.driver_rows / seconds_since(t0);

      t0 = Clock::now();
      while (sqlite3_step(s) == SQLITE_ROW) {
        // The copy the driver makes: the image into the record buffer, the memo into
        // its buffer with blanks after it.
        const void* image = sqlite3_column_blob(s, 1);
        std::size_t len = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
        std::memcpy(rec, image, std::min(len, sizeof rec));
        const void* m = sqlite3_column_blob(s, 2);
        std::size_t mlen =
            std::min(static_cast<std::size_t>(sqlite3_column_bytes(s, 2)), sizeof memo);
        if (m) std::memcpy(memo, m, mlen);
        std::memset(memo + mlen, ' ', sizeof memo - mlen);
        ++run.raw_rows;
        mix(run.raw_hash, rec);
      }
      sqlite3_reset(s);
      run.raw_rate = run.raw_rows / seconds_since(t0);
      if (run.driver_rows != n || run.raw_rows != n || run.driver_hash != run.raw_hash) {
        std::fprintf(stderr, "%s: rows %ld (driver) vs %ld (raw), same order: %s\n", o.name,
                     run.driver_rows, run.raw_rows, run.driver_hash == run.raw_hash ? "yes" : "no");
        same = false;
      }
      runs.push_back(run);
    }
    // The run with the median ratio, so its two rates and the ratio agree.
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.ratio() < b.ratio(); });
    const Run& mid = runs[runs.size() / 2];
    std::printf(
        "%-15s driver %8.0f rows/s  raw %8.0f rows/s  ratio %.2fx (the run with the median "
        "ratio; all runs %.2fx-%.2fx, %ld rows, %d rounds)\n",
        o.name, mid.driver_rate, mid.raw_rate, mid.ratio(), runs.front().ratio(),
        runs.back().ratio(), mid.driver_rows, rounds);
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  RT_FILE_CLOSE(&f);
  std::filesystem::remove_all(dir);
  return same ? 0 : 1;
}
