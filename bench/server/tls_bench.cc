// Remote NEXT over TLS beside clear text, in one run: two headless "vxdemoabc /SERVER"
// processes on the same subjects, one listening on 127.0.0.1 in clear text, one on
// 127.0.0.2 with TLS (certificates made with the openssl command); one raw client of
// each, through the socket layer (so the TLS client's bytes go through the same
// send and receive as the relay's). Blocks of NEXTs alternate between the two. Run
// inside scripts/isolated.sh (both listen on port 10025):
//   vx_bench_server_tls [subjects=3000] [nexts_per_block=2000] [runs=5]
// Reported per placement (scheduler's choice, then everything pinned to one core): the
// median over the runs of p50, p99.9 and throughput of each side, and TLS / clear text.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/subject.h"
#include "platform/tls.h"
#include "relay/vex32.h"
#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"
#include "tools/demo_data.h"

namespace {

using namespace vx::testing;
using Clock = std::chrono::steady_clock;

struct Stats {
  double p50 = 0, p999 = 0, per_second = 0;
};

Stats stats_of(std::vector<double> us, double seconds) {
  Stats s;
  if (us.empty()) return s;
  std::sort(us.begin(), us.end());
  s.p50 = us[us.size() / 2];
  s.p999 = us[std::min(us.size() - 1, us.size() * 999 / 1000)];
  s.per_second = static_cast<double>(us.size()) / seconds;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Open, file order, `count` NEXTs (each timed: request out, record and status reply
// in), close. False when an answer did not come.
bool next_block(RawClient& c, int count, std::vector<double>* us, double* seconds) {
  if (!c.send(request(25)) || c.status() != 0) return false;
  if (!c.send(request(41)) || c.status() != 0) return false;
  const std::string next = request(24);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    if (!c.send(next)) return false;
    if (c.message().empty() || c.status() != 0) return false;
    us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return c.send(request(7)) && c.status() == 0;
}

bool openssl(const std::string& args) {
  return std::system(("openssl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

void pin(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  for (const auto& task : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid == 0 ? getpid() : pid) + "/task")) {
    sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t subjects = argc > 1 ? std::atoll(argv[1]) : 3000;
  int block = argc > 2 ? std::atoi(argv[2]) : 2000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (block > subjects) block = static_cast<int>(subjects);
  WorkFolder clear_dir, tls_dir;
  std::string error;
  std::strcpy(SubjectDriverString, "/DRIVER=C4TPSX.DLL");
  for (const std::string& dir : {clear_dir.path(), tls_dir.path()}) {
    if (vx::tools::create_demo_file(dir, subjects, 1, nullptr, &error) != 0) {
      std::fprintf(stderr, "demo file: %s\n", error.c_str());
      return 1;
    }
  }
  VX_SHUTDOWN();
  const std::string d = tls_dir.path() + "/";
  std::ofstream(d + "san.ext") << "subjectAltName=IP:127.0.0.2\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  if (!openssl("req -x509" + ec + "-keyout " + d + "ca.key -out " + d + "ca.crt -subj /CN=ca") ||
      !openssl("req" + ec + "-keyout " + d + "server.key -out " + d + "server.csr -subj /CN=s") ||
      !openssl("x509 -req -in " + d + "server.csr -CA " + d + "ca.crt -CAkey " + d +
               "ca.key -CAcreateserial -days 2 -extfile " + d + "san.ext -out " + d +
               "server.crt")) {
    std::fprintf(stderr, "the openssl command could not make the certificates\n");
    return 1;
  }
  ::chmod((d + "server.key").c_str(), 0600);
  std::ofstream(clear_dir.path() + "/vxdemoabc.INI") << "[Server]\nListenAddress=127.0.0.1\n";
  std::ofstream(d + "vxdemoabc.INI") << "[Server]\nListenAddress=127.0.0.2\nTLSCertificate=" << d
                                     << "server.crt\nTLSKey=" << d << "server.key\n";
  const std::vector<std::string> args{"--ui=headless", "/SERVER"};
  Process clear_server("vxdemoabc", args, clear_dir.path(), {}, "server");
  Process tls_server("vxdemoabc", args, tls_dir.path(), {}, "server");

  auto context = vx::platform::make_tls_client_context({"", "", d + "ca.crt"}, &error);
  if (context == nullptr) {
    std::fprintf(stderr, "client context: %s\n", error.c_str());
    return 1;
  }
  eventually([] { return RawClient(10025, "127.0.0.1").connected(); });
  RawClient clear(10025, "127.0.0.1");
  std::unique_ptr<RawClient> secure;
  eventually([&] {
    secure = std::make_unique<RawClient>(10025, "127.0.0.2");
    return secure->connected() &&
           vx::platform::tls_connect(secure->socket(), context, "127.0.0.2", 5000, &error);
  });
  if (!clear.connected() || vx::platform::tls_session(secure->socket()) == nullptr) {
    std::fprintf(stderr, "no connection to both servers: %s\n", error.c_str());
    return 1;
  }

  std::printf("remote NEXT, TLS beside clear text: %lld subjects, %d NEXTs per block, %d runs\n",
              static_cast<long long>(subjects), block, runs);
  for (int cpu : {-1, 0}) {
    for (pid_t pid : {pid_t{0}, clear_server.pid(), tls_server.pid()}) pin(pid, cpu);
    std::vector<double> p50[2], p999[2], rate[2];
    for (int run = 0; run < runs; ++run) {
      for (int side = 0; side < 2; ++side) {
        std::vector<double> us;
        double seconds = 0;
        if (!next_block(side == 0 ? clear : *secure, block, &us, &seconds)) {
          std::fprintf(stderr, "run %d: the %s server stopped answering\n", run + 1,
                       side == 0 ? "clear-text" : "TLS");
          return 1;
        }
        Stats s = stats_of(us, seconds);
        p50[side].push_back(s.p50);
        p999[side].push_back(s.p999);
        rate[side].push_back(s.per_second);
      }
    }
    std::printf("%s\n", cpu < 0 ? "placed by the scheduler" : "everything on one core");
    const char* names[2] = {"clear text", "TLS"};
    for (int side = 0; side < 2; ++side) {
      std::printf("  %-10s p50 %7.1f us  p99.9 %8.1f us  %8.0f NEXT/s\n", names[side],
                  median(p50[side]), median(p999[side]), median(rate[side]));
    }
    std::printf("  TLS / clear text: p50 %.2fx  p99.9 %.2fx  throughput %.2fx\n",
                median(p50[1]) / median(p50[0]), median(p999[1]) / median(p999[0]),
                median(rate[1]) / median(rate[0]));
  }
  clear.close();
  secure->close();
  int a = clear_server.stop(), b = tls_server.stop();
  return a == 0 && b == 0 ? 0 : 1;
}
