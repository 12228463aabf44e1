// Reads of demo subjects in a throwaway PostgreSQL server (started and stopped here)
// through RT_FILE_NEXT (the runtime, VEXGATE and the PostgreSQL driver), beside raw
// libpq doing the same reads: the same statements, batch sizes and binary rows, each
// row's record image and memo copied out, as the driver must. Two workloads:
//   scan   every subject, in file order and in SUB:BYLASTNAME order
//   pages  a browse page: from a last name on (SUB:BYLASTNAME), 20 subjects
// and, for scale, the same scan on the SQLite driver over the same subjects.
//
//   vx_bench_pg [N] [--runs R] [--pages P]
//     N subjects (default 50000), best of R runs (3), P pages per run (2000).
#include <endian.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/subject.h"
#include "bench/subject_pass.h"
#include "driver/layout.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "tests/support/pg_server.h"
#include "tools/demo_data.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPageRows = 20;
constexpr std::size_t kMaxBatch = 256;

using vx::bench::mix;
using vx::bench::Pass;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void set_driver(const std::string& s) {
  std::snprintf(SubjectDriverString, sizeof SubjectDriverString, "%s", s.c_str());
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s failed: %d\n", what, RT_ERRCODE());
  std::exit(1);
}

Pass scan_runtime(std::int32_t key) {
  Pass p;
  if (RT_FILE_OPEN(&SUBJECT, vx::kOpenShared) != 0) die("open");
  auto t0 = Clock::now();
  std::int32_t rc = key == 0 ? RT_FILE_SETf(&SUBJECT) : RT_FILE_SETk(&SUBJECT, key);
  while (rc == 0 && RT_FILE_NEXT(&SUBJECT) == 0) {
    ++p.rows;
    mix(p.order_hash, SUB);
  }
  p.seconds = since(t0);
  if (RT_ERRCODE() != vx::kRecordNotAvailable) die("next");
  RT_FILE_CLOSE(&SUBJECT);
  return p;
}

// Browse pages from each probe's last and first name on, through the runtime.
Pass pages_runtime(const std::vector<SUBRecord>& probes) {
  Pass p;
  if (RT_FILE_OPEN(&SUBJECT, vx::kOpenShared) != 0) die("open");
  auto t0 = Clock::now();
  for (const SUBRecord& probe : probes) {
    SUB = probe;
    if (RT_FILE_SETkk(&SUBJECT, kByLastName) != 0) die("set");
    for (int i = 0; i < kPageRows && RT_FILE_NEXT(&SUBJECT) == 0; ++i) {
      ++p.rows;
      mix(p.order_hash, SUB);
    }
  }
  p.seconds = since(t0);
  RT_FILE_CLOSE(&SUBJECT);
  return p;
}

// Raw libpq: the statements the driver sends for a scan of one order, run with the
// same batches (1, 2, 4 ... 256 rows) and continued past the last row read.
class RawReader {
 public:
  explicit RawReader(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) {
      std::fprintf(stderr, "raw connect: %s", PQerrorMessage(c_));
      std::exit(1);
    }
    layout_.load(SUBJECT);
    const char* cols = "id, image, m1";
    prepare("file_all",
            std::string("SELECT ") + cols + " FROM \"subject.tps\" ORDER BY id ASC LIMIT $1");
    prepare("file_after", std::string("SELECT ") + cols +
                              " FROM \"subject.tps\" WHERE (id) > ($1) ORDER BY id ASC LIMIT $2");
    prepare("name_all", std::string("SELECT ") + cols +
                            " FROM \"subject.tps\" ORDER BY k4_1 ASC, k4_2 ASC, id ASC LIMIT $1");
    prepare("name_after", std::string("SELECT ") + cols +
                              " FROM \"subject.tps\" WHERE (k4_1, k4_2, id) > ($1, $2, $3) "
                              "ORDER BY k4_1 ASC, k4_2 ASC, id ASC LIMIT $4");
    prepare("name_from", std::string("SELECT ") + cols +
                             " FROM \"subject.tps\" WHERE (k4_1, k4_2, id) >= ($1, $2, $3) "
                             "ORDER BY k4_1 ASC, k4_2 ASC, id ASC LIMIT $4");
  }
  ~RawReader() { PQfinish(c_); }

  // Reads up to `limit` rows of the order (key 0 or kByLastName), from `probe`'s key
  // value when given.
  void read(std::int32_t key, const SUBRecord* probe, long long limit, Pass* p) {
    std::size_t want = 1;
    bool started = false;
    std::int64_t last_id = 0;
    SUBRecord last{};
    for (long long done = 0; done < limit;) {
      Params params;
      const char* name;
      if (!started && probe == nullptr) {
        name = key == 0 ? "file_all" : "name_all";
      } else if (!started) {
        name = "name_from";
        add_key(*probe, &params);
        params.add_int(INT64_MIN);
      } else {
        name = key == 0 ? "file_after" : "name_after";
        if (key != 0) add_key(last, &params);
        params.add_int(last_id);
      }
      params.add_int(static_cast<std::int64_t>(want));
      PGresult* r = params.exec(c_, name);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "raw read: %s", PQerrorMessage(c_));
        std::exit(1);
      }
      int n = PQntuples(r);
      for (int i = 0; i < n && done < limit; ++i, ++done) {
        std::uint64_t be;
        std::memcpy(&be, PQgetvalue(r, i, 0), 8);
        last_id = static_cast<std::int64_t>(be64toh(be));
        std::memcpy(&last, PQgetvalue(r, i, 1), sizeof last);
        std::size_t mn = static_cast<std::size_t>(PQgetlength(r, i, 2));
        std::memcpy(memo_, PQgetvalue(r, i, 2), std::min(mn, sizeof memo_));
        std::memset(memo_ + std::min(mn, sizeof memo_), ' ',
                    sizeof memo_ - std::min(mn, sizeof memo_));
        ++p->rows;
        mix(p->order_hash, last);
      }
      PQclear(r);
      if (static_cast<std::size_t>(n) < want) break;
      started = true;
      want = std::min(want * 2, kMaxBatch);
    }
  }

 private:
  struct Params {
    std::vector<std::string> values;
    void add_int(std::int64_t v) {
      std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
      values.emplace_back(reinterpret_cast<const char*>(&be), 8);
    }
    PGresult* exec(PGconn* c, const char* name) const {
      std::vector<const char*> v;
      std::vector<int> len, fmt(values.size(), 1);
      for (const auto& s : values) {
        v.push_back(s.data());
        len.push_back(static_cast<int>(s.size()));
      }
      return PQexecPrepared(c, name, static_cast<int>(v.size()), v.data(), len.data(), fmt.data(),
                            1);
    }
  };
  void add_key(const SUBRecord& r, Params* p) {
    layout_.sort_values(kByLastName - 1, reinterpret_cast<const char*>(&r), &values_);
    for (const auto& v : values_) p->values.push_back(v.bytes);
  }
  void prepare(const char* name, const std::string& sql) {
    PGresult* r = PQprepare(c_, name, sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "prepare %s: %s", name, PQerrorMessage(c_));
      std::exit(1);
    }
    PQclear(r);
  }

  PGconn* c_;
  vx::driver::Layout layout_;
  std::vector<vx::driver::SortValue> values_;
  char memo_[kSubjectCommentSize];
};

// Runs the two sides in turn, `runs` times each, so that a busy machine slows both
// alike; the best run of each side.
template <typename A, typename B>
void best_of(int runs, A a, B b, Pass* best_a, Pass* best_b) {
  for (int r = 0; r < runs; ++r) {
    Pass pa = a(), pb = b();
    if (r == 0 || pa.seconds < best_a->seconds) *best_a = pa;
    if (r == 0 || pb.seconds < best_b->seconds) *best_b = pb;
  }
}

void line(const char* what, const Pass& driver, const Pass& base, const char* base_name, bool* ok) {
  double d = driver.rows / driver.seconds, b = base.rows / base.seconds;
  std::printf("%-22s %14.0f %14.0f %-8s %7.2fx\n", what, d, b, base_name, d / b);
  if (driver.rows != base.rows || driver.order_hash != base.order_hash) {
    std::fprintf(stderr, "%s: %lld rows vs %lld, same order: %s\n", what, driver.rows, base.rows,
                 driver.order_hash == base.order_hash ? "yes" : "no");
    *ok = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long long n = 50000;
  int runs = 3, pages = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
      pages = std::max(1, std::atoi(argv[++i]));
    } else {
      n = std::atoll(argv[i]);
    }
  }
  vx::testing::PgServer server;
  std::string why = server.start();
  if (!why.empty()) {
    std::fprintf(stderr, "no PostgreSQL server: %s\n", why.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/vx-bench-pg-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  std::filesystem::path old = std::filesystem::current_path();
  std::string pg_driver = "/DRIVER=PGTPSX.DLL /PG=" + server.conninfo();
  std::string error;
  std::fprintf(stderr, "creating %lld demo subjects in the database and in %s ...\n", n,
               dir.c_str());
  set_driver(pg_driver);
  if (vx::tools::create_demo_file(dir, n, 1, nullptr, &error) != 0) {
    std::fprintf(stderr, "%s: %d\n", error.c_str(), RT_ERRCODE());
    return 1;
  }
  VX_SHUTDOWN();
  set_driver("/DRIVER=C4TPSX.DLL");
  if (vx::tools::create_demo_file(dir, n, 1, nullptr, &error) != 0) {
    std::fprintf(stderr, "%s: %d\n", error.c_str(), RT_ERRCODE());
    return 1;
  }
  VX_SHUTDOWN();

  // Page starts: the names of subjects picked at random.
  std::vector<SUBRecord> probes;
  {
    set_driver("/DRIVER=C4TPSX.DLL");
    std::vector<SUBRecord> all;
    if (RT_FILE_OPEN(&SUBJECT, vx::kOpenShared) != 0) die("open");
    RT_FILE_SETf(&SUBJECT);
    while (RT_FILE_NEXT(&SUBJECT) == 0) all.push_back(SUB);
    RT_FILE_CLOSE(&SUBJECT);
    VX_SHUTDOWN();
    std::mt19937_64 rng(7);
    for (int i = 0; i < pages; ++i) probes.push_back(all[rng() % all.size()]);
  }

  bool ok = true;
  std::printf("%lld subjects, best of %d runs; rows/s\n", n, runs);
  std::printf("%-22s %14s %14s %-8s %8s\n", "read", "RT_FILE_NEXT", "baseline", "", "ratio");
  set_driver(pg_driver);
  RawReader raw(server.conninfo());
  const struct {
    const char* name;
    std::int32_t key;
  } orders[] = {{"scan, file order", 0}, {"scan, SUB:BYLASTNAME", kByLastName}};
  for (const auto& o : orders) {
    Pass driver, base;
    best_of(
        runs, [&] { return scan_runtime(o.key); },
        [&] {
          Pass p;
          auto t0 = Clock::now();
          raw.read(o.key, nullptr, LLONG_MAX, &p);
          p.seconds = since(t0);
          return p;
        },
        &driver, &base);
    line(o.name, driver, base, "libpq", &ok);
  }
  Pass driver, base;
  best_of(
      runs, [&] { return pages_runtime(probes); },
      [&] {
        Pass p;
        auto t0 = Clock::now();
        for (const SUBRecord& probe : probes) raw.read(kByLastName, &probe, kPageRows, &p);
        p.seconds = since(t0);
        return p;
      },
      &driver, &base);
  line("pages of 20, by name", driver, base, "libpq", &ok);
  // The SQLite driver's scan over the same subjects: each side on its own driver
  // string, the relay shut down between them so that it loads the other driver.
  Pass pg_scan, sqlite_scan;
  best_of(
      runs,
      [&] {
        set_driver(pg_driver);
        Pass p = scan_runtime(kByLastName);
        VX_SHUTDOWN();
        return p;
      },
      [&] {
        set_driver("/DRIVER=C4TPSX.DLL");
        Pass p = scan_runtime(kByLastName);
        VX_SHUTDOWN();
        return p;
      },
      &pg_scan, &sqlite_scan);
  line("scan by name: PG/SQLite", pg_scan, sqlite_scan, "SQLite", &ok);

  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  server.stop();
  return ok ? 0 : 1;
}
