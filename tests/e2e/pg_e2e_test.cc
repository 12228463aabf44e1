// The PostgreSQL driver under the real programs, against one throwaway database
// server for the whole program: demo data made and listed in the database, and two
// headless record servers, each in a network namespace of its own (two machines as
// far as the network goes), serving one database that they reach over veth links.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"
#include "tests/support/pg_server.h"
#include "tests/support/prerequisite.h"

namespace {

using namespace vx::testing;

constexpr int kPgPort = 5432;
// Addresses of the links made here: 127.231.<n>.1 on this side, .2 in namespace n. They
// are loopback-range addresses, so no packet of the test ever names another network.
constexpr const char* kTrusted = "127.231.0.0/16";

// Lets a namespace carry loopback-range addresses on a link: 127.0.0.0/16 stays on lo,
// the rest of 127/8 may be routed (route_localnet) over the veth links made here.
std::string loopback_range_routable(const std::string& prefix) {
  return prefix + "sysctl -qw net.ipv4.conf.all.route_localnet=1 && " + prefix +
         "ip route del local 127.0.0.0/8 dev lo table local && " + prefix +
         "ip route add local 127.0.0.0/16 dev lo table local";
}

std::string shell_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A network namespace of its own, held by a sleeping process, joined to this one by a
// veth link: 127.231.n.1 here, 127.231.n.2 and loopback there. Gone with its holder.
class Namespace {
 public:
  // "" when made, else why not.
  std::string make(int n, const std::string& folder) {
    holder_ = std::make_unique<Process>("/usr/bin/unshare",
                                        std::vector<std::string>{"-n", "sleep", "600"}, folder,
                                        std::vector<std::string>{}, "ns" + std::to_string(n));
    if (!holder_->started()) return "cannot start unshare";
    pid_ = holder_->pid();
    std::string here = "vxpg" + std::to_string(n), net = "127.231." + std::to_string(n);
    std::string ns = "nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net ";
    // The holder needs a moment to be in its namespace.
    for (int i = 0; i < 100 && !in_own_namespace(); ++i) usleep(10000);
    // Loopback first: its routes are what the namespace's 127/8 routing starts from.
    std::string cmd = ns + "ip link set lo up && " + loopback_range_routable(ns) + " && " +
                      "ip link add " + here + " type veth peer name eth0 netns " +
                      std::to_string(pid_) + " && sysctl -qw net.ipv4.conf." + here +
                      ".route_localnet=1 && ip addr add " + net + ".1/24 dev " + here +
                      " && ip link set " + here + " up && " + ns +
                      "sysctl -qw net.ipv4.conf.eth0.route_localnet=1 && " + ns + "ip addr add " +
                      net + ".2/24 dev eth0 && " + ns + "ip link set eth0 up";
    if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) != 0)
      return "cannot make a veth link into a new namespace (needs CAP_NET_ADMIN)";
    address_ = net + ".2";
    return "";
  }
  // Runs a build program (by name) inside the namespace.
  std::unique_ptr<Process> run(const std::string& program, std::vector<std::string> args,
                               const std::string& dir, std::vector<std::string> env,
                               const std::string& tag, bool piped = false) {
    args.insert(args.begin(),
                {"--net=/proc/" + std::to_string(pid_) + "/ns/net", program_path(program)});
    return std::make_unique<Process>("/usr/bin/nsenter", args, dir, env, tag, piped);
  }
  const std::string& address() const { return address_; }

 private:
  bool in_own_namespace() const {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/ns/net", ec) !=
           std::filesystem::read_symlink("/proc/self/ns/net", ec);
  }
  std::unique_ptr<Process> holder_;
  pid_t pid_ = -1;
  std::string address_;
};

// Whether a record server listens at address:10025.
bool listening(const std::string& address) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(10025);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The namespaces are made before the database server starts, so that it can listen on
// this side's link addresses and nowhere else.
class PgE2e : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<WorkFolder>();
    // Links and addresses are only made where this process has a network of its own
    // (loopback alone, as scripts/isolated.sh gives): never on a machine's own.
    std::string links = shell_output("ip -o link show 2>/dev/null");
    bool isolated =
        links.find("lo:") != std::string::npos && std::count(links.begin(), links.end(), '\n') == 1;
    if (!wanted("TwoServers")) {
      no_namespaces_ = "no test here needs them";
    } else if (!isolated) {
      no_namespaces_ = "not in a network namespace of its own (run under scripts/isolated.sh)";
    } else {
      if (std::system(("(" + loopback_range_routable("") + ") >/dev/null 2>&1").c_str()) != 0)
        no_namespaces_ = "cannot route loopback-range addresses over links (needs CAP_NET_ADMIN)";
      for (int n = 0; n < 2 && no_namespaces_.empty(); ++n)
        no_namespaces_ = ns_[n].make(n + 1, folder_->path());
    }
    std::string tcp = no_namespaces_.empty() ? "127.231.1.1,127.231.2.1" : "";
    no_server_ = server_.start(tcp, kPgPort, no_namespaces_.empty() ? kTrusted : "");
    // Every test needs the database server.
    if (!no_server_.empty()) {
      TearDown();
      skip_program("no PostgreSQL server for the tests: " + no_server_);
    }
  }
  void TearDown() override {
    server_.stop();
    for (Namespace& n : ns_) n = Namespace();
    folder_.reset();
  }

  // Whether a test of `suite` is to run (the program may be filtered to other tests).
  static bool wanted(const char* suite) {
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
      const ::testing::TestSuite& t = *all.GetTestSuite(i);
      if (std::string(t.name()) == suite && t.test_to_run_count() > 0) return true;
    }
    return false;
  }

  static PgE2e* env;
  PgServer server_;
  Namespace ns_[2];
  std::string no_server_, no_namespaces_;
  std::unique_ptr<WorkFolder> folder_;
};
PgE2e* PgE2e::env = static_cast<PgE2e*>(::testing::AddGlobalTestEnvironment(new PgE2e));

struct ToolRun {
  int status;
  std::string out;
};
ToolRun vxdemodata(const std::string& args) {
  int status = -1;
  std::string out = shell_output(program_path("vxdemodata") + " " + args + " 2>/dev/null", &status);
  return {status, out};
}

TEST(PgPrograms, DemoDataListsAlikeFromTheDatabaseAndFromAFile) {
  WorkFolder folder;
  std::string driver = shell_quoted("/DRIVER=PGTPSX.DLL /PG=" + PgE2e::env->server_.conninfo());
  std::string dir = folder.path();
  ASSERT_EQ(vxdemodata("create " + dir + "/db 250 --seed 5 --driver " + driver).status, 0);
  ASSERT_EQ(vxdemodata("create " + dir + "/file 250 --seed 5").status, 0);
  for (const char* order :
       {"file", "SUB:BYLASTNAME", "SUB:BYSUBJECTC", "SUB:BYPROBOFFLNAMEFNAME"}) {
    SCOPED_TRACE(order);
    ToolRun db = vxdemodata("list " + dir + "/db --order " + order + " --driver " + driver);
    ToolRun file = vxdemodata("list " + dir + "/file --order " + order);
    EXPECT_EQ(db.status, 0);
    EXPECT_EQ(std::count(db.out.begin(), db.out.end(), '\n'), 251);
    EXPECT_EQ(db.out, file.out);
  }
  // Nothing of the database's table set lands in the folder.
  EXPECT_FALSE(std::filesystem::exists(dir + "/db/subject.tps"));
}

class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override { VX_REQUIRE(PgE2e::env->no_namespaces_); }
  // SUBJECT's driver string on machine n: the database over that machine's link.
  static std::string driver(int n) {
    return "/DRIVER=PGTPSX.DLL /PG=host=127.231." + std::to_string(n) +
           ".1 port=" + std::to_string(kPgPort) + " user=vx dbname=postgres";
  }
  // A headless "vxdemoabc /SERVER" in namespace n, its settings file naming the database.
  std::unique_ptr<Process> start_server(int n, const std::string& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/vxdemoabc.INI") << "[Files]\nSUBJECT=" << driver(n) << "\n";
    Namespace& ns = PgE2e::env->ns_[n - 1];
    auto p = ns.run("vxdemoabc", {"--ui=headless", "/SERVER"}, dir, {}, "server");
    EXPECT_TRUE(eventually([&] { return listening(ns.address()); })) << p->err();
    return p;
  }
  // The vxabcdem client window in namespace n, reading through that namespace's server.
  std::vector<std::string> client_rows(int n, const std::string& dir) {
    std::filesystem::create_directories(dir);
    auto p = PgE2e::env->ns_[n - 1].run("vxabcdem", {"--ui=headless"}, dir, {"VX_UI_SCRIPT=-"},
                                        "client", true);
    p->input("wait 1\npress 1 -10\nwait 2 client\n");
    EXPECT_TRUE(eventually([&] {
      auto rows = p->out_lines();
      return !rows.empty() && rows.back() == "Done.";
    })) << p->err();
    p->input("close 2\nclose 1\n");
    EXPECT_EQ(p->wait(), 0) << p->err();
    return p->out_lines();
  }
  // Replaces the database's subjects from machine 1, through SUBJECT's stack there.
  void write_from_machine_1(int count, int seed, const std::string& dir) {
    auto p = PgE2e::env->ns_[0].run("vxdemodata",
                                    {"create", dir, std::to_string(count), "--seed",
                                     std::to_string(seed), "--replace", "--driver", driver(1)},
                                    folder_.path(), {}, "writer" + std::to_string(seed));
    ASSERT_EQ(p->wait(), 0) << p->err();
  }
  std::vector<std::string> expected_rows(int n) {
    ToolRun listed =
        vxdemodata("list " + folder_.path() + " --limit " + std::to_string(n) + " --driver " +
                   shell_quoted("/DRIVER=PGTPSX.DLL /PG=" + PgE2e::env->server_.conninfo()));
    EXPECT_EQ(listed.status, 0);
    auto rows = listing_names(listed.out);
    rows.push_back("Done.");
    return rows;
  }
  WorkFolder folder_;
};

TEST_F(TwoServers, WhatOneMachineWritesAClientOfTheOtherReads) {
  write_from_machine_1(7, 3, folder_.path() + "/w");
  auto a = start_server(1, folder_.path() + "/a");
  auto b = start_server(2, folder_.path() + "/b");
  auto first = expected_rows(5);
  EXPECT_EQ(client_rows(2, folder_.path() + "/cb"), first);
  EXPECT_EQ(client_rows(1, folder_.path() + "/ca"), first);
  // New subjects written on machine 1 while both serve are what machine 2's client
  // reads next.
  write_from_machine_1(6, 4, folder_.path() + "/w");
  auto second = expected_rows(5);
  EXPECT_NE(second, first);
  EXPECT_EQ(client_rows(2, folder_.path() + "/cb2"), second);
  EXPECT_EQ(a->stop(), 0) << a->err();
  EXPECT_EQ(b->stop(), 0) << b->err();
}

}  // namespace
