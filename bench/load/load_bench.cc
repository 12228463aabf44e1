// Loading demo subjects, side by side in one run:
//   vx_bench_load [subjects=100000] [runs=3] [single_adds=100] [sync=FULL]
// (sync: the raw side's synchronous setting; give the one the driver was built with)
// 1. "vxdemodata create DIR N" as a process (the runtime, VEXGATE and the record-file
//    driver, its adds in one group) against raw SQLite doing the same inserts into a
//    file of the same schema in one transaction: the same generated 602-byte records
//    and memos, the same seven indexed keys, the same journal and sync settings.
// 2. The cost of one add outside a group (durable on its own) through the runtime,
//    against one raw autocommit insert.
// Ratios are speeds (raw time / tool time); the summary is the median over the runs.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/subject.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "tests/e2e/process.h"
#include "tools/demo_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The raw side: an INSERT of image, memo and every key component's field, bound
// straight from the record's bytes (integers as integers, the rest as bytes).
class RawLoader {
 public:
  RawLoader(const std::string& path, const std::string& sync) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The settings the driver runs with.
    sqlite3_exec(db_, ("PRAGMA journal_mode=WAL; PRAGMA synchronous=" + sync).c_str(), nullptr,
                 nullptr, nullptr);
    std::string cols = "image, m1", params = "?, ?";
    for (std::uint32_t k = 0; k < kSubjectKeyTable.count; ++k) {
      const vx::KeyDesc& key = kSubjectKeyTable.keys[k];
      for (std::uint8_t c = 0; c < key.component_count; ++c) {
        cols += ", k" + std::to_string(k + 1) + "_" + std::to_string(c + 1);
        params += ", ?";
        fields_.push_back(&kSubjectTypeDesc.fields[key.components[c] - 1]);
      }
    }
    sqlite3_prepare_v2(db_, ("INSERT INTO rec(" + cols + ") VALUES(" + params + ")").c_str(), -1,
                       &insert_, nullptr);
  }
  ~RawLoader() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  bool ok() const { return insert_ != nullptr; }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  bool insert(const SUBRecord& r, const char* comment) {
    const char* image = reinterpret_cast<const char*>(&r);
    sqlite3_bind_blob(insert_, 1, image, sizeof r, SQLITE_STATIC);
    int memo = kSubjectCommentSize;
    while (memo > 0 && comment[memo - 1] == ' ') --memo;
    sqlite3_bind_blob(insert_, 2, comment, memo, SQLITE_STATIC);
    int i = 3;
    for (const vx::FieldDesc* f : fields_) {
      if (f->type == vx::FieldType::kLong) {
        std::int32_t v;
        std::memcpy(&v, image + f->offset, 4);
        sqlite3_bind_int64(insert_, i++, v);
      } else {
        sqlite3_bind_blob(insert_, i++, image + f->offset, static_cast<int>(f->size),
                          SQLITE_STATIC);
      }
    }
    int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::vector<const vx::FieldDesc*> fields_;
};

// Creates an empty subject.tps in `dir` through the driver, so both sides load into
// the same schema.
bool create_empty(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  bool ok = RT_FILE_CREATE(&SUBJECT) == 0;
  VX_SHUTDOWN();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 100000;
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  int singles = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
  std::string sync = argc > 4 ? argv[4] : "FULL";
  std::strcpy(SubjectDriverString, "/DRIVER=C4TPSX.DLL");
  std::string base = (std::filesystem::temp_directory_path() / "vxloadXXXXXX").string();
  base = mkdtemp(base.data());
  std::filesystem::path old = std::filesystem::current_path();

  std::printf(
      "loading %lld subjects (602-byte records, 7 keys), %d runs, raw side "
      "synchronous=%s\n",
      static_cast<long long>(n), runs, sync.c_str());
  std::vector<double> ratios;
  SUBRecord r;
  std::vector<char> comment(kSubjectCommentSize);
  for (int run = 0; run < runs; ++run) {
    std::string raw_dir = base + "/raw" + std::to_string(run);
    auto t = Clock::now();
    if (!create_empty(raw_dir)) return 1;
    {
      RawLoader raw(raw_dir + "/subject.tps", sync);
      if (!raw.ok()) return 1;
      raw.exec("BEGIN");
      for (std::int64_t i = 0; i < n; ++i) {
        vx::tools::make_demo_subject(1, i, r, comment.data());
        if (!raw.insert(r, comment.data())) return 1;
      }
      raw.exec("COMMIT");
    }
    double raw_secs = seconds_since(t);
    std::filesystem::current_path(old);

    std::string tool_dir = base + "/tool" + std::to_string(run);
    t = Clock::now();
    vx::testing::Process tool("vxdemodata", {"create", tool_dir, std::to_string(n)}, base, {},
                              "tool" + std::to_string(run));
    int code = tool.wait(3600 * 1000);
    double tool_secs = seconds_since(t);
    if (code != 0) {
      std::fprintf(stderr, "vxdemodata: exit %d: %s\n", code, tool.err().c_str());
      return 1;
    }
    ratios.push_back(raw_secs / tool_secs);
    std::printf("run %d: raw SQLite %.2f s (%.0f/s)   vxdemodata %.2f s (%.0f/s)   %.2fx raw\n",
                run + 1, raw_secs, n / raw_secs, tool_secs, n / tool_secs, raw_secs / tool_secs);
    std::filesystem::remove_all(raw_dir);
    if (run + 1 < runs) std::filesystem::remove_all(tool_dir);
  }
  std::printf("median: vxdemodata loads at %.2fx the speed of raw SQLite\n", median(ratios));

  // One add outside a group, on the file the last run loaded: each is durable alone.
  std::string dir = base + "/tool" + std::to_string(runs - 1);
  std::filesystem::current_path(dir);
  RT_FILE_OPEN(&SUBJECT, vx::kOpenShared);
  auto t = Clock::now();
  for (int i = 0; i < singles; ++i) {
    vx::tools::make_demo_subject(1, n + i, SUB, subject_comment());
    if (RT_FILE_ADD(&SUBJECT) != 0) {
      std::fprintf(stderr, "add: %d\n", RT_ERRCODE());
      return 1;
    }
  }
  double rt_each = seconds_since(t) / singles;
  RT_FILE_CLOSE(&SUBJECT);
  VX_SHUTDOWN();
  double raw_each = 0;
  {
    RawLoader raw(dir + "/subject.tps", sync);
    t = Clock::now();
    for (int i = 0; i < singles; ++i) {
      vx::tools::make_demo_subject(1, n + singles + i, r, comment.data());
      if (!raw.insert(r, comment.data())) return 1;
    }
    raw_each = seconds_since(t) / singles;
  }
  std::printf(
      "one add outside a group: %.3f ms through the runtime, %.3f ms raw autocommit "
      "(%.2fx raw)\n",
      rt_each * 1000, raw_each * 1000, raw_each / rt_each);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(base);
  return 0;
}
