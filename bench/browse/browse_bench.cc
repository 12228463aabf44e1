// The subject browse as a user works it (BrowseSubject, headless, through the real
// driver) beside raw SQLite doing the same reads on the same data file in the same
// run: for each move the prepared keyed queries ("WHERE key >= ? ORDER BY key LIMIT
// page") that fetch the rows the browse shows, each row's image copied out.
//
//   vx_bench_browse DIR [--runs R] [--spread]
//     DIR holds a subject.tps (e.g. from "vxdemodata create DIR 1000000"); it is only
//     read. R timed repetitions of each move (default 40). Every thread runs on one
//     processor, as raw SQLite does, unless --spread leaves them to the scheduler.
//
// Prints the median and 99th percentile of each move for both, their ratio (of the
// whole move, and of its share beyond the window's round trip), and the process's
// peak resident memory.
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdem002.h"
#include "app/vxdembc.h"
#include "relay/vex32.h"
#include "runtime/keys.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/start.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPage = 17;  // rows the browse's list shows

struct Stats {
  double median = 0, p99 = 0;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Stats s;
  if (ms.empty()) return s;
  s.median = ms[ms.size() / 2];
  s.p99 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99))];
  return s;
}

double time_ms(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void read_whole_file(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return;
  static char buffer[1 << 20];
  while (std::fread(buffer, 1, sizeof buffer, f) == sizeof buffer) {
  }
  std::fclose(f);
}

// ---- the raw SQLite side: the keyed queries a page needs, prepared once.

class Raw {
 public:
  // Opened as the driver opens its connections (no per-connection mutex); for writing
  // where the browse opens its file for writing (it inserts, changes and deletes).
  explicit Raw(const std::string& path, bool for_writing = false) {
    int access = for_writing ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, access | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~Raw() {
    for (auto* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
    statements_.push_back(s);
    return s;
  }
  // Steps `s` to its end, copying each row's image as the browse copies its fields;
  // keeps the last row's key columns (columns 2..) and id for the next query.
  int run(sqlite3_stmt* s) {
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const void* image = sqlite3_column_blob(s, 1);
      std::memcpy(image_, image, std::min<int>(sqlite3_column_bytes(s, 1), sizeof image_));
      last_id_ = sqlite3_column_int64(s, 0);
      last_key_.assign(static_cast<const char*>(sqlite3_column_blob(s, 2)),
                       sqlite3_column_bytes(s, 2));
      ++n;
    }
    sqlite3_reset(s);
    return n;
  }
  // A connection sets up the file's shared log index at its first read, and the last
  // one to end removes it: reading once now keeps this connection the one that holds it.
  void begin_reading() {
    sqlite3_stmt* s = prepare("SELECT count(*) FROM vx_file");
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3* db() const { return db_; }
  void keep_text(const unsigned char* text) {
    if (text != nullptr) last_text_ = reinterpret_cast<const char*>(text);
  }
  std::int64_t last_id_ = 0;
  std::string last_key_;
  std::string last_text_;

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  char image_[602];
};

// The ratio of the whole move (the window's round trip included), and of its share
// beyond the round trip (the reads and the page's making).
void report(const char* move, const std::vector<double>& browse, const std::vector<double>& raw,
            double trip) {
  Stats b = stats(browse), r = stats(raw);
  std::printf(
      "%-22s browse median %7.3f ms  p99 %7.3f ms | raw SQLite median %7.3f ms  p99 %7.3f ms | "
      "ratio %5.2fx (%5.2fx beyond the round trip)\n",
      move, b.median, b.p99, r.median, r.p99, r.median > 0 ? b.median / r.median : 0.0,
      r.median > 0 ? std::max(0.0, b.median - trip) / r.median : 0.0);
}

int run_bench(const std::string& dir, int runs) {
  if (chdir(dir.c_str()) != 0 || access("subject.tps", R_OK) != 0) {
    std::fprintf(stderr, "vx_bench_browse: no subject.tps in %s\n", dir.c_str());
    return 2;
  }
  using namespace vx;
  using namespace vx::app;
  dictionary_setup();
  // The raw side's connection is open throughout, so that neither side's opening is
  // the file's first connection (which sets up its shared log index) nor its closing
  // the last (which checkpoints the log and removes it).
  Raw raw("subject.tps");
  raw.begin_reading();
  // Both sides read the file from the system's cache: whichever side ran first would
  // otherwise pay for reading the disk.
  read_whole_file("subject.tps");
  std::vector<double> b_trip, b_open, b_down, b_up, b_last, b_locate, b_thumb, b_tab;
  std::vector<double> r_open, r_down, r_up, r_last, r_locate, r_thumb, r_tab;

  // The browse: every move is a user action, timed until the window's thread is idle
  // again with the new page on screen.
  std::int32_t t = 0;
  for (int i = 0; i < std::max(3, runs / 4); ++i) {
    b_open.push_back(time_ms([&] {
      t = start_thread(&BrowseSubject, 50000);
      ui::wait_window(t, "Browse the subject File");
      ui::wait_idle(t);
    }));
    ui::close_window(t);
    ui::wait_until([&] { return !thread_alive(t); });
  }
  t = start_thread(&BrowseSubject, 50000);
  ui::wait_window(t, "Browse the subject File");
  ui::wait_idle(t);
  // After the burst of thread starts and ends above, the scheduler (left to itself, with
  // --spread) keeps the window's thread on another processor for a while, where each
  // wake-up costs tens of microseconds more: the moves are timed once it has settled.
  usleep(300000);
  auto act = [&](const std::function<void()>& f) {
    return time_ms([&] {
      f();
      ui::wait_idle(t);
    });
  };
  // What every move costs beyond its reads: the action's way to the window's thread,
  // the list shown again, the way back (selecting the row already selected).
  for (int i = 0; i < runs; ++i) b_trip.push_back(act([&] { ui::select(t, 1, 1); }));
  for (int i = 0; i < runs; ++i) b_down.push_back(act([&] { ui::key(t, kKeyPageDown, 1); }));
  for (int i = 0; i < runs; ++i) b_up.push_back(act([&] { ui::key(t, kKeyPageUp, 1); }));
  for (int i = 0; i < runs; ++i) {
    b_last.push_back(act([&] { ui::key(t, kKeyEnd, 1); }));
    act([&] { ui::key(t, kKeyHome, 1); });
  }
  for (int i = 0; i < runs; ++i) {
    b_thumb.push_back(act([&] { ui::scroll(t, 1, 50); }));
    act([&] { ui::key(t, kKeyHome, 1); });
  }
  for (int i = 0; i < runs; ++i) {
    b_tab.push_back(act([&] { ui::select(t, 5, i % 2 == 0 ? 9 : 6); }));
  }
  if (ui::find_window(t)->control(5)->selected != 9) act([&] { ui::select(t, 5, 9); });
  // The locator's series comes back to the same 26 places, and the side that reads a
  // place first brings its pages into the processor's caches for the other: each side
  // goes through the letters once untimed first. (The other series stay at one or two
  // places, or walk on to pages raw SQLite then reads second, in its favour.)
  for (int i = 0; i < 26; ++i) act([&] { ui::key(t, 'a' + (i * 7) % 26, 1); });
  for (int i = 0; i < runs; ++i) {
    b_locate.push_back(act([&] { ui::key(t, 'a' + (i * 7) % 26, 1); }));
  }
  long browse_rss = 0;
  {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    browse_rss = u.ru_maxrss;
  }
  ui::close_window(t);
  ui::wait_until([&] { return !thread_alive(t); });

  // Raw SQLite: the same reads, keyed, on the same file.
  const std::string cols1 = "id, image, k1_1";
  const std::string cols4 = "id, image, k4_1, k4_2";
  auto first1 = raw.prepare("SELECT " + cols1 + " FROM rec ORDER BY k1_1, id LIMIT ?");
  auto last1 = raw.prepare("SELECT " + cols1 + " FROM rec ORDER BY k1_1 DESC, id DESC LIMIT ?");
  auto after1 = raw.prepare("SELECT " + cols1 +
                            " FROM rec WHERE (k1_1, id) > (?, ?) ORDER BY k1_1, id LIMIT ?");
  auto before1 =
      raw.prepare("SELECT " + cols1 +
                  " FROM rec WHERE (k1_1, id) < (?, ?) ORDER BY k1_1 DESC, id DESC LIMIT ?");
  auto from1 =
      raw.prepare("SELECT " + cols1 + " FROM rec WHERE k1_1 >= ? ORDER BY k1_1, id LIMIT ?");
  auto from4 =
      raw.prepare("SELECT " + cols4 + " FROM rec WHERE k4_1 >= ? ORDER BY k4_1, k4_2, id LIMIT ?");
  auto first4 = raw.prepare("SELECT " + cols4 + " FROM rec ORDER BY k4_1, k4_2, id LIMIT 1");
  auto last4 =
      raw.prepare("SELECT " + cols4 + " FROM rec ORDER BY k4_1 DESC, k4_2 DESC, id DESC LIMIT 1");
  auto limit = [](sqlite3_stmt* s, int index, int n) { sqlite3_bind_int(s, index, n); };
  auto page_of = [&](sqlite3_stmt* s, int limit_index, int n) {
    limit(s, limit_index, n);
    return raw.run(s);
  };
  // Opening: a connection of its own for writing, its commits made durable, the file
  // known for the register it should be (its format and declaration read), the order's
  // last record (the thumb's range) and the first page, as the window's open does.
  for (std::size_t i = 0; i < b_open.size(); ++i) {
    r_open.push_back(time_ms([&] {
      Raw fresh("subject.tps", true);
      sqlite3_exec(fresh.db(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
      auto file = fresh.prepare("SELECT name, value FROM vx_file");
      while (sqlite3_step(file) == SQLITE_ROW) fresh.keep_text(sqlite3_column_text(file, 1));
      auto first = fresh.prepare("SELECT " + cols1 + " FROM rec ORDER BY k1_1, id LIMIT ?");
      auto last =
          fresh.prepare("SELECT " + cols1 + " FROM rec ORDER BY k1_1 DESC, id DESC LIMIT ?");
      sqlite3_bind_int(last, 1, 1);
      fresh.run(last);
      sqlite3_bind_int(first, 1, kPage);
      fresh.run(first);
    }));
  }
  page_of(first1, 1, kPage);
  for (int i = 0; i < runs; ++i) {
    r_down.push_back(time_ms([&] {
      sqlite3_bind_blob(after1, 1, raw.last_key_.data(), static_cast<int>(raw.last_key_.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(after1, 2, raw.last_id_);
      page_of(after1, 3, kPage);
    }));
  }
  for (int i = 0; i < runs; ++i) {
    r_up.push_back(time_ms([&] {
      sqlite3_bind_blob(before1, 1, raw.last_key_.data(), static_cast<int>(raw.last_key_.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(before1, 2, raw.last_id_);
      page_of(before1, 3, kPage);
    }));
  }
  for (int i = 0; i < runs; ++i) r_last.push_back(time_ms([&] { page_of(last1, 1, kPage); }));
  // The middle key value (found once, untimed), then a page from it.
  page_of(first1, 1, 1);
  std::string low = raw.last_key_;
  page_of(last1, 1, 1);
  std::string high = raw.last_key_;
  std::string mid = low < high ? low : high;  // same length blobs: the byte-wise middle
  {
    int carry = 0;
    for (int i = static_cast<int>(mid.size()) - 1; i >= 0; --i) {
      int v = static_cast<unsigned char>(low[i]) + static_cast<unsigned char>(high[i]) + carry;
      mid[i] = static_cast<char>(v & 0xFF);
      carry = v >> 8;
    }
    int shift = carry;
    for (std::size_t i = 0; i < mid.size(); ++i) {
      int v = (shift << 8) | static_cast<unsigned char>(mid[i]);
      mid[i] = static_cast<char>(v >> 1);
      shift = v & 1;
    }
  }
  for (int i = 0; i < runs; ++i) {
    r_thumb.push_back(time_ms([&] {
      sqlite3_bind_blob(from1, 1, mid.data(), static_cast<int>(mid.size()), SQLITE_TRANSIENT);
      page_of(from1, 2, kPage);
    }));
  }
  // A tab change: the new order's range and the page from the selected record's key,
  // in the two orders the browse's tabs alternate between (last name; subject code).
  auto first1_one = raw.prepare("SELECT " + cols1 + " FROM rec ORDER BY k1_1, id LIMIT 1");
  auto last1_one = raw.prepare("SELECT " + cols1 + " FROM rec ORDER BY k1_1 DESC, id DESC LIMIT 1");
  for (int i = 0; i < runs; ++i) {
    bool by_name = i % 2 == 0;
    r_tab.push_back(time_ms([&] {
      raw.run(by_name ? last4 : last1_one);
      raw.run(by_name ? first4 : first1_one);
      std::string key = raw.last_key_;  // the first record's: a whole page follows it
      sqlite3_stmt* from = by_name ? from4 : from1;
      sqlite3_bind_blob(from, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      page_of(from, 2, kPage);
    }));
  }
  auto locate = [&](int i) {
    char letter = static_cast<char>('A' + (i * 7) % 26);
    sqlite3_bind_blob(from4, 1, &letter, 1, SQLITE_TRANSIENT);
    page_of(from4, 2, kPage);
  };
  for (int i = 0; i < 26; ++i) locate(i);  // untimed, as the browse's
  for (int i = 0; i < runs; ++i) r_locate.push_back(time_ms([&] { locate(i); }));
  long total_rss = 0;
  {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    total_rss = u.ru_maxrss;
  }

  long long records = 0;
  {
    sqlite3_stmt* c = raw.prepare("SELECT count(*) FROM rec");
    if (sqlite3_step(c) == SQLITE_ROW) records = sqlite3_column_int64(c, 0);
    sqlite3_reset(c);
  }
  std::printf("vx_bench_browse: %lld subjects in %s, page %d rows, %d runs per move\n", records,
              dir.c_str(), kPage, runs);
  const double trip = stats(b_trip).median;
  report("first page on opening", b_open, r_open, trip);
  report("page down", b_down, r_down, trip);
  report("page up", b_up, r_up, trip);
  report("last page", b_last, r_last, trip);
  report("locator jump", b_locate, r_locate, trip);
  report("thumb to the middle", b_thumb, r_thumb, trip);
  report("tab change", b_tab, r_tab, trip);
  std::printf("%-22s browse median %7.3f ms (no file reads: the window's own share of each move)\n",
              "round trip", stats(b_trip).median);
  std::printf("peak RSS: %ld KB after the browse, %ld KB after raw SQLite too\n", browse_rss,
              total_rss);
  dictionary_takedown();
  VX_SHUTDOWN();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vx_bench_browse DIR [--runs R] [--spread]\n");
    return 2;
  }
  std::string dir = argv[1];
  int runs = 40;
  bool spread = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--spread") == 0) spread = true;
  }
  // Raw SQLite runs on one processor. The browse's user actions and its window's
  // thread share one too, unless --spread: on a virtual machine a wake-up that crosses
  // to an idle processor costs tens of microseconds more than one on the waker's own,
  // and the scheduler's choice changes from run to run.
  int cpu = sched_getcpu();
  if (!spread && cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) cpu = -1;
  }
  std::printf("placement: %s\n", spread || cpu < 0 ? "threads where the scheduler puts them"
                                                   : "every thread on one processor");
  setenv("VX_UI", "headless", 1);
  int rc = 0;
  char* args[] = {argv[0], nullptr};
  vx::ui::run_program(1, args, [&] { rc = run_bench(dir, runs); });
  return rc;
}
