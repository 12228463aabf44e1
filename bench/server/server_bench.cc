// The record server end to end: a headless "vxdemoabc /SERVER" process on loopback,
// driven by raw protocol clients and by this process through VEXGATE, each beside a
// raw ping-pong that moves exactly the same bytes. Run inside scripts/isolated.sh (it
// listens on port 10025):
//   vx_bench_server [subjects=22000] [exchanges_per_block=10000] [runs=5]
//
// 1. NEXT exchanges of one raw client (open, set file order, then NEXTs, each request
//    sent whole, the answer read through its status reply), in blocks that alternate
//    with blocks of the raw ping-pong: a peer that answers each 27-byte request with
//    the server's own answer bytes for that exchange, in one send, TCP_NODELAY. The
//    baseline's peer is a process of its own, as the server is; a peer thread in this
//    process is measured too and reported for reference.
//    Per run: p50, p99, p99.9, maximum and throughput of each, and their ratios; the
//    summary is the median over the runs. All of it three times: placed by the
//    scheduler, then (with two cores or more) client and server pinned to one core,
//    then to two; the ping-pong's peer always runs where the server does. Over all of
//    it, how many exchanges of each side took 1, 10 and 30 ms or more.
// 2. The same NEXTs through VEXGATE (this process in client mode), against the same
//    ping-pong.
// 3. Server work per NEXT on an established connection: system calls counted by
//    "strace -c -f" attached to the server for one block, and context switches of all
//    its threads from /proc/PID/task/*/status over one block without strace.
// 4. 32 clients that connect at once, each scanning, against one client: aggregate
//    NEXT/s and the fewest and most exchanges any one client got.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/subject.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"
#include "tools/demo_data.h"

namespace {

using namespace vx::testing;
using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();

void note(const std::string& what) {
  std::fprintf(stderr, "[bench %6.1f s] %s\n",
               std::chrono::duration<double>(Clock::now() - g_start).count(), what.c_str());
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// A blocking TCP_NODELAY connection to 127.0.0.1:port, or -1 when it is not made
// within `timeout_ms`.
int connect_loopback(std::uint16_t port, int timeout_ms = 20000) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, timeout_ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
        err == 0) {
      rc = 0;
    }
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads one answer: everything through the `markers`-th end marker. The same routine
// reads the server's answers and the ping-pong's, so the client's work is the same.
bool read_answer(int fd, int markers, std::string* out) {
  out->clear();
  char buf[4096];
  std::size_t from = 0;
  int seen = 0;
  while (seen < markers) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out->append(buf, static_cast<std::size_t>(n));
    std::size_t at;
    while ((at = out->find(kMarker, from)) != std::string::npos) {
      ++seen;
      from = at + kMarker.size();
    }
  }
  return true;
}

bool exchange(int fd, const std::string& req, int markers, std::string* answer) {
  return ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size()) &&
         read_answer(fd, markers, answer);
}

struct Stats {
  double p50 = 0, p99 = 0, p999 = 0, max = 0, per_second = 0;
};

Stats stats_of(std::vector<double> us, double seconds) {
  Stats s;
  if (us.empty()) return s;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  s.p50 = at(0.5);
  s.p99 = at(0.99);
  s.p999 = at(0.999);
  s.max = us.back();
  s.per_second = us.size() / seconds;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One block of NEXTs from the start of the file on a fresh raw connection; the
// answers (record reply and status reply) go to `answers`, the latencies to `us`.
bool server_block(int count, std::vector<std::string>* answers, std::vector<double>* us,
                  double* seconds, const std::function<void()>& before = {},
                  const std::function<void()>& after = {}, int warm_up = 0) {
  int fd = connect_loopback(10025);
  if (fd < 0) return false;
  std::string answer;
  bool ok = exchange(fd, request(25), 1, &answer) && exchange(fd, request(41), 1, &answer);
  // NEXTs on the established connection before the measured ones: what a connection
  // costs once (its worker thread, that thread's memory) is not a NEXT's cost.
  for (int i = 0; ok && i < warm_up; ++i) ok = exchange(fd, request(24), 2, &answer);
  answers->assign(static_cast<std::size_t>(count), std::string());
  us->clear();
  const std::string next = request(24);
  // While the connection is open: its worker's counts vanish with its thread.
  if (before) before();
  auto start = Clock::now();
  for (int i = 0; ok && i < count; ++i) {
    auto t = Clock::now();
    ok = exchange(fd, next, 2, &(*answers)[static_cast<std::size_t>(i)]);
    us->push_back(micros(Clock::now() - t));
  }
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (after) after();
  ::close(fd);
  return ok;
}

// The raw ping-pong: a peer answers request i with answers[i] in one send. The peer
// is either a process of its own, as the server is (the baseline: waking another
// process's thread is what every exchange with the server costs), or a thread of this
// process (for reference: the scheduler tends to keep two threads of one process on
// one core, which no separate server process gets).
class PingPong {
 public:
  enum class Peer { kProcess, kThread };

  PingPong(const std::vector<std::string>* answers, Peer peer) : answers_(answers), peer_(peer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~PingPong() { ::close(listener_); }

  // The client's side of one block, timed as server_block times its exchanges.
  // The peer runs on `peer_cpus`.
  bool block(std::vector<double>* us, double* seconds, const cpu_set_t& peer_cpus) {
    std::thread peer_thread;
    pid_t peer_process = -1;
    if (peer_ == Peer::kThread) {
      peer_thread = std::thread([this, peer_cpus] {
        ::sched_setaffinity(0, sizeof peer_cpus, &peer_cpus);
        serve();
      });
    } else {
      // The child only makes system calls and reads memory the parent filled before
      // the fork, so forking a process with threads is safe here.
      peer_process = ::fork();
      if (peer_process == 0) {
        ::sched_setaffinity(0, sizeof peer_cpus, &peer_cpus);
        serve();
        ::_exit(0);
      }
      if (peer_process < 0) return false;
    }
    int fd = connect_loopback(port_);
    const std::string next = request(24);
    std::string answer;
    us->clear();
    bool ok = fd >= 0;
    auto start = Clock::now();
    for (std::size_t i = 0; ok && i < answers_->size(); ++i) {
      auto t = Clock::now();
      ok = exchange(fd, next, 2, &answer);
      us->push_back(micros(Clock::now() - t));
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (fd >= 0) ::close(fd);
    if (peer_thread.joinable()) peer_thread.join();
    if (peer_process > 0) ::waitpid(peer_process, nullptr, 0);
    return ok;
  }

 private:
  void serve() {
    int s = ::accept(listener_, nullptr, nullptr);
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[64];
    for (const std::string& a : *answers_) {
      int got = 0;
      while (got < 27) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<int>(n);
      }
      ::send(s, a.data(), a.size(), MSG_NOSIGNAL);
    }
    ::close(s);
  }

  const std::vector<std::string>* answers_;
  Peer peer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// NEXTs through VEXGATE in client mode, from the start of the file.
bool vexgate_block(int count, std::vector<double>* us, double* seconds) {
  std::strcpy(SubjectDriverString, "/DRIVER=C4TPSX.DLL /CLIENT /HOST=127.0.0.1");
  us->clear();
  bool ok = RT_FILE_OPEN(&SUBJECT, vx::kOpenDenyWrite) == 0 || RT_ERRCODE() == vx::kFileAlreadyOpen;
  ok = ok && RT_FILE_SETf(&SUBJECT) == 0;
  auto start = Clock::now();
  for (int i = 0; ok && i < count; ++i) {
    auto t = Clock::now();
    ok = RT_FILE_NEXT(&SUBJECT) == 0;
    us->push_back(micros(Clock::now() - t));
  }
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  VX_SHUTDOWN();
  return ok;
}

// Voluntary plus involuntary context switches of each thread of `pid` so far.
std::map<std::string, long long> context_switches(pid_t pid) {
  std::map<std::string, long long> by_thread;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(task.path() / "status");
    long long& total = by_thread[task.path().filename().string()];
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
  }
  return by_thread;
}

// The switches between two looks, over the threads alive at both (a thread that
// ended in between takes its counts with it).
long long switches_between(const std::map<std::string, long long>& before,
                           const std::map<std::string, long long>& after) {
  long long n = 0;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    if (it != before.end()) n += count - it->second;
  }
  return n;
}

// Where the exchanging parties run. On a virtual machine, waking a thread on an idle
// core costs tens of microseconds more than switching to it on the core it shares with
// its waker, and where the scheduler puts two parties is a lottery drawn anew for each
// block; pinning both the server and the ping-pong to the same places makes each
// comparison a fair one.
enum class Placement { kScheduler, kOneCore, kTwoCores };

const char* placement_name(Placement p) {
  switch (p) {
    case Placement::kScheduler:
      return "placed by the scheduler";
    case Placement::kOneCore:
      return "client and server on one core";
    default:
      return "client on one core, server on another";
  }
}

cpu_set_t all_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < CPU_SETSIZE && c < static_cast<int>(std::thread::hardware_concurrency());
       ++c) {
    CPU_SET(c, &set);
  }
  return set;
}

cpu_set_t one_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

// The client's core and the server's (or the peer's) for a placement.
cpu_set_t client_cpus(Placement p) {
  return p == Placement::kScheduler ? all_cpus() : one_cpu(0);
}
cpu_set_t server_cpus(Placement p) {
  if (p == Placement::kScheduler) return all_cpus();
  return one_cpu(p == Placement::kOneCore ? 0 : 1);
}

// Every thread of `pid`; threads it starts later inherit from their starter.
void pin_process(pid_t pid, const cpu_set_t& set) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
  }
}

// strace's summary: calls per system call name, and the total.
std::map<std::string, long long> strace_calls(const std::string& path) {
  std::map<std::string, long long> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // "% time seconds usecs/call calls [errors] syscall"
    if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
    calls[w.back()] = std::atoll(w[3].c_str());
  }
  return calls;
}

// TcpExt ListenOverflows of this network namespace: connections the listening
// socket's accept queue had no room for (their clients retry after a second or more).
long long listen_overflows() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;) {
      if (name == "ListenOverflows") return std::atoll(value.c_str());
    }
  }
  return -1;
}

// Clients that connect at once and read NEXTs for `seconds`; each one's count.
std::vector<long> scanners(int clients, double seconds) {
  std::vector<long> counts(static_cast<std::size_t>(clients), 0);
  std::vector<std::atomic<int>> fds(static_cast<std::size_t>(clients));
  for (auto& fd : fds) fd = -1;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ++ready;
      while (!go) std::this_thread::yield();
      // All at once, not one after another; one that cannot connect within the
      // measured time counts as starved.
      int fd = connect_loopback(10025, static_cast<int>(seconds * 1000));
      if (fd < 0) return;
      fds[static_cast<std::size_t>(c)] = fd;
      std::string answer;
      bool ok = exchange(fd, request(25), 1, &answer) && exchange(fd, request(41), 1, &answer);
      const std::string next = request(24);
      while (ok && !stop) {
        ok = exchange(fd, next, 2, &answer);
        if (ok) ++counts[static_cast<std::size_t>(c)];
        // The cursor is shared: whoever finds the end starts the file over.
        if (ok && from_le(answer, 0) == vx::kRecordNotAvailable) {
          ok = exchange(fd, request(41), 1, &answer);
        }
      }
    });
  }
  while (ready < clients) std::this_thread::yield();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  // A client still waiting for an answer (or for its connection to be taken) is cut
  // off: what it has not got within the measured time does not count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto& fd : fds) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads) t.join();
  for (auto& fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  return counts;
}

void print_stats(const char* name, const Stats& s) {
  std::printf("  %-26s p50 %7.1f  p99 %7.1f  p99.9 %8.1f  max %8.1f us  %8.0f /s\n", name, s.p50,
              s.p99, s.p999, s.max, s.per_second);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t subjects = argc > 1 ? std::atoll(argv[1]) : 22000;
  // Ten thousand exchanges a block, so that a p99.9 is a tenth-worst, not a second-worst.
  int block = argc > 2 ? std::atoi(argv[2]) : 10000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (block > subjects) block = static_cast<int>(subjects);
  WorkFolder folder;
  std::string error;
  std::strcpy(SubjectDriverString, "/DRIVER=C4TPSX.DLL");
  note("creating " + std::to_string(subjects) + " subjects");
  if (vx::tools::create_demo_file(folder.path(), subjects, 1, nullptr, &error) != 0) {
    std::fprintf(stderr, "demo file: %s\n", error.c_str());
    return 1;
  }
  VX_SHUTDOWN();

  auto server =
      std::make_unique<Process>("vxdemoabc", std::vector<std::string>{"--ui=headless", "/SERVER"},
                                folder.path(), std::vector<std::string>{}, "server");
  if (!eventually([] { return RawClient().connected(); })) {
    std::fprintf(stderr, "the server did not start: %s\n", server->err().c_str());
    return 1;
  }

  std::printf("record server end to end: %lld subjects, %d NEXTs per block, %d runs\n",
              static_cast<long long>(subjects), block, runs);
  std::vector<std::string> answers;
  std::vector<double> us;
  double secs = 0;
  server_block(block, &answers, &us, &secs);  // warms the file's pages and the peer
  PingPong ping(&answers, PingPong::Peer::kProcess);
  PingPong ping_thread(&answers, PingPong::Peer::kThread);

  // Ratios of the server's figures to a ping-pong's, one entry per run.
  struct Ratios {
    std::vector<double> p50, p99, p999, max, throughput;
    void add(const Stats& s, const Stats& base) {
      p50.push_back(s.p50 / base.p50);
      p99.push_back(s.p99 / base.p99);
      p999.push_back(s.p999 / base.p999);
      max.push_back(s.max / base.max);
      throughput.push_back(s.per_second / base.per_second);
    }
    void print(const char* name) const {
      std::printf("    %-21s: p50 %.2fx  p99 %.2fx  p99.9 %.2fx  max %.2fx  throughput %.2fx\n",
                  name, median(p50), median(p99), median(p999), median(max), median(throughput));
    }
  };
  double worst_server = 0, worst_ping = 0;
  // Slow exchanges of each side, counted at a few thresholds: a stall in the protocol
  // (a reply left waiting for an acknowledgement, say) shows as many exchanges near
  // 40 ms against the server and none in the ping-pongs; a stall of the machine shows
  // in both alike.
  const double kSlowMs[] = {1, 10, 30};
  long long slow_server[3] = {}, slow_ping[3] = {}, exchanges_server = 0, exchanges_ping = 0;
  auto count_slow = [&](const std::vector<double>& us, long long* slow, long long* total) {
    *total += static_cast<long long>(us.size());
    for (double u : us) {
      for (int k = 0; k < 3; ++k) slow[k] += u >= kSlowMs[k] * 1000 ? 1 : 0;
    }
  };
  std::vector<Placement> placements{Placement::kScheduler};
  if (std::thread::hardware_concurrency() >= 2) {
    placements.push_back(Placement::kOneCore);
    placements.push_back(Placement::kTwoCores);
  }
  for (Placement place : placements) {
    const cpu_set_t client = client_cpus(place), peer = server_cpus(place);
    ::sched_setaffinity(0, sizeof client, &client);
    pin_process(server->pid(), peer);
    std::printf("%s\n", placement_name(place));
    Ratios raw, gate, raw_thread, gate_thread;
    for (int run = 0; run < runs; ++run) {
      note(std::string(placement_name(place)) + ": run " + std::to_string(run + 1));
      std::vector<std::string> got;
      double s_secs = 0, p_secs = 0, t_secs = 0, g_secs = 0;
      std::vector<double> s_us, p_us, t_us, g_us;
      bool ok = server_block(block, &got, &s_us, &s_secs) && ping.block(&p_us, &p_secs, peer) &&
                vexgate_block(block, &g_us, &g_secs) && ping_thread.block(&t_us, &t_secs, peer);
      if (!ok || got != answers) {
        std::fprintf(stderr, "run %d failed (or the answers changed)\n", run + 1);
        return 1;
      }
      Stats s = stats_of(s_us, s_secs), p = stats_of(p_us, p_secs), g = stats_of(g_us, g_secs);
      Stats t = stats_of(t_us, t_secs);
      std::printf("  run %d\n", run + 1);
      print_stats("ping-pong, peer process", p);
      print_stats("raw client -> server", s);
      print_stats("VEXGATE -> server", g);
      print_stats("ping-pong, peer thread", t);
      raw.add(s, p);
      gate.add(g, p);
      raw_thread.add(s, t);
      gate_thread.add(g, t);
      worst_server = std::max({worst_server, s.max, g.max});
      worst_ping = std::max({worst_ping, p.max, t.max});
      count_slow(s_us, slow_server, &exchanges_server);
      count_slow(g_us, slow_server, &exchanges_server);
      count_slow(p_us, slow_ping, &exchanges_ping);
      count_slow(t_us, slow_ping, &exchanges_ping);
    }
    std::printf(
        "  median over %d runs, as ratios to the raw ping-pong of the same bytes with its peer\n"
        "  in a process of its own, as the server is (the baseline):\n",
        runs);
    raw.print("raw client -> server");
    gate.print("VEXGATE -> server");
    std::printf(
        "  for reference, as ratios to the same ping-pong with its peer a thread of this\n"
        "  process:\n");
    raw_thread.print("raw client -> server");
    gate_thread.print("VEXGATE -> server");
  }
  const cpu_set_t everywhere = all_cpus();
  ::sched_setaffinity(0, sizeof everywhere, &everywhere);
  pin_process(server->pid(), everywhere);
  // Stalls of the machine itself (a virtual one pauses now and then) show in both.
  std::printf("slowest single exchange: against the server %.1f ms, of the ping-pongs %.1f ms\n",
              worst_server / 1000, worst_ping / 1000);
  std::printf("slow exchanges, against the server (of %lld) / of the ping-pongs (of %lld):\n",
              exchanges_server, exchanges_ping);
  for (int k = 0; k < 3; ++k) {
    std::printf("  %2.0f ms or more: %lld / %lld\n", kSlowMs[k], slow_server[k], slow_ping[k]);
  }

  // Server work per NEXT.
  {
    // Warmed up, but every measured NEXT still finds a record.
    const int warm_up = static_cast<int>(std::min<std::int64_t>(block, subjects - block));
    note("context switches");
    std::vector<std::string> got;
    std::map<std::string, long long> before, after;
    server_block(
        block, &got, &us, &secs, [&] { before = context_switches(server->pid()); },
        [&] { after = context_switches(server->pid()); }, warm_up);
    std::printf("server work per NEXT (over blocks of %d NEXTs on an established connection):\n",
                block);
    std::printf("  context switches (all server threads): %.2f\n",
                static_cast<double>(switches_between(before, after)) / block);
    note("system calls (strace -c -f)");
    std::string out = folder.path() + "/strace.txt";
    std::unique_ptr<Process> strace;
    server_block(
        block, &got, &us, &secs,
        [&] {
          strace = std::make_unique<Process>(
              "/usr/bin/strace",
              std::vector<std::string>{"-c", "-f", "-o", out, "-p", std::to_string(server->pid())},
              folder.path(), std::vector<std::string>{}, "strace");
          // strace names each thread it attached to; give it time to take them all.
          eventually([&] { return strace->err().find("attached") != std::string::npos; }, 5000);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        },
        [&] { strace->stop(SIGINT); }, warm_up);
    auto calls = strace_calls(out);
    long long total = calls.count("total") ? calls["total"] : 0;
    std::printf("  system calls: %.2f", static_cast<double>(total) / block);
    std::vector<std::pair<long long, std::string>> by_count;
    for (auto& [name, n] : calls)
      if (name != "total") by_count.push_back({n, name});
    std::sort(by_count.rbegin(), by_count.rend());
    std::printf("  (");
    for (std::size_t i = 0; i < by_count.size() && i < 6; ++i) {
      std::printf("%s%s %.2f", i ? ", " : "", by_count[i].second.c_str(),
                  static_cast<double>(by_count[i].first) / block);
    }
    std::printf(")\n");
  }

  // Many clients at once.
  {
    note("1 and 32 clients");
    std::vector<double> one_rate, many_rate;
    long long overflows_before = listen_overflows();
    long fewest = 0, most = 0;
    std::ptrdiff_t starved = 0;
    for (int run = 0; run < 3; ++run) {
      auto one = scanners(1, 2.0);
      note("32 clients");
      auto many = scanners(32, 2.0);
      note("32 clients done");
      one_rate.push_back(static_cast<double>(one[0]) / 2.0);
      long sum = 0;
      for (long c : many) sum += c;
      many_rate.push_back(static_cast<double>(sum) / 2.0);
      fewest = std::min(run ? fewest : LONG_MAX, *std::min_element(many.begin(), many.end()));
      most = std::max(most, *std::max_element(many.begin(), many.end()));
      starved = std::max(starved, std::count(many.begin(), many.end(), 0L));
    }
    std::printf("aggregate NEXT throughput (median of 3 runs of 2 s):\n");
    std::printf("  (connections the server's accept queue had no room for: %lld)\n",
                listen_overflows() - overflows_before);
    std::printf("   1 client  : %9.0f NEXT/s  (baseline 1.00x)\n", median(one_rate));
    std::printf(
        "  32 clients : %9.0f NEXT/s  %.2fx one client; per client %ld to %ld NEXTs in 2 s; "
        "at most %td of 32 got none\n",
        median(many_rate), median(many_rate) / median(one_rate), fewest, most, starved);
  }

  note("stopping the server");
  int code = server->stop(SIGTERM);
  if (code != 0) std::fprintf(stderr, "server exit %d\n", code);
  return 0;
}
