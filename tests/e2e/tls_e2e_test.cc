// TLS between real processes on loopback: a headless "vxdemoabc /SERVER" with TLS
// settings, and the vxabcdem client window with its own. Certificates are made here,
// with the openssl command, in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A small authority, another one, and the certificates the cases need, each key
// readable by its owner only.
class Certificates {
 public:
  explicit Certificates(const std::string& dir) : dir_(dir) {
    ok_ = authority("ca") && authority("other-ca") &&
          issue("server", "ca", "DNS:localhost,IP:127.0.0.1", 2) &&
          issue("expired", "ca", "DNS:localhost,IP:127.0.0.1", -1) &&
          issue("elsewhere", "ca", "DNS:records.example.org", 2) &&
          issue("client", "ca", "DNS:client", 2) && issue("stranger", "other-ca", "DNS:client", 2);
  }
  bool ok() const { return ok_; }
  std::string crt(const std::string& name) const { return dir_ + "/" + name + ".crt"; }
  std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

 private:
  bool authority(const std::string& name) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
               key(name) + " -out " + crt(name) + " -subj /CN=" + name + " -days 2") &&
           ::chmod(key(name).c_str(), 0600) == 0;
  }
  bool issue(const std::string& name, const std::string& ca, const std::string& names, int days) {
    std::string ext = dir_ + "/" + name + ".ext";
    std::ofstream(ext) << "subjectAltName=" << names << "\n";
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
               key(name) + " -out " + dir_ + "/" + name + ".csr -subj /CN=" + name) &&
           run("openssl x509 -req -in " + dir_ + "/" + name + ".csr -CA " + crt(ca) + " -CAkey " +
               key(ca) + " -CAcreateserial -days " + std::to_string(days) + " -extfile " + ext +
               " -out " + crt(name)) &&
           ::chmod(key(name).c_str(), 0600) == 0;
  }
  std::string dir_;
  bool ok_ = false;
};

std::size_t count_of(const std::vector<std::string>& lines, const std::string& what) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != l.npos; }));
}

class TlsProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_dir_ = new WorkFolder;
    certs_ = new Certificates(certs_dir_->path());
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete certs_dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(certs_->ok()) << "the openssl command could not make the certificates";
    Process data("vxdemodata", {"create", server_.path(), "20", "--seed", "7"}, server_.path(), {},
                 "data");
    ASSERT_EQ(data.wait(), 0);
  }

  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  pid_t traced_ = 0;  // the server strace runs, while it may be running

  // The server, optionally under strace recording what its threads read and write.
  std::unique_ptr<Process> start_server(const std::string& trace = "") {
    std::vector<std::string> args{"--ui=headless", "/SERVER"};
    std::unique_ptr<Process> p;
    if (trace.empty()) {
      p = std::make_unique<Process>("vxdemoabc", args, server_.path(), std::vector<std::string>{},
                                    "server");
    } else {
      std::vector<std::string> traced{
          "-f",    "-qq", "-s",
          "65536", "-e",  "trace=read,write,recvfrom,sendto,recvmsg,sendmsg",
          "-o",    trace, program_path("vxdemoabc")};
      traced.insert(traced.end(), args.begin(), args.end());
      p = std::make_unique<Process>("/usr/bin/strace", traced, server_.path(),
                                    std::vector<std::string>{}, "server");
    }
    EXPECT_TRUE(p->started());
    // Listening, seen without a connection: a probe would be refused by a TLS server.
    EXPECT_TRUE(eventually([] { return listening_sockets() > 0; }));
    if (!trace.empty()) {
      std::string children = read_file("/proc/" + std::to_string(p->pid()) + "/task/" +
                                       std::to_string(p->pid()) + "/children");
      traced_ = static_cast<pid_t>(std::atoi(children.c_str()));
    }
    return p;
  }

  // Ends the server with SIGTERM; under strace, the traced program itself.
  int stop_server(Process& p, bool traced) {
    if (!traced) return p.stop();
    if (traced_ > 0) ::kill(traced_, SIGTERM);
    int code = p.wait(20000);
    end_traced();
    return code;
  }

  // A traced server outlives a killed strace (it is let go, not killed): one left
  // behind by a failed test would hold the port for every test after it.
  void end_traced() {
    if (traced_ > 0) ::kill(traced_, SIGKILL);
    traced_ = 0;
  }
  void TearDown() override { end_traced(); }

  // The remote client window of vxabcdem: its rows, and its standard error in *err.
  std::vector<std::string> run_client(std::string* err) {
    Process p("vxabcdem", {"--ui=headless"}, client_.path(), {"VX_UI_SCRIPT=-"}, "client", true);
    p.input("wait 1\npress 1 -10\nwait 2 client\n");
    // A message box waits for the script's next line; a line that does not answer it
    // lets it take its default, so the script keeps saying something harmless.
    EXPECT_TRUE(eventually([&] {
      p.input("wait 1\n");
      auto rows = p.out_lines();
      return !rows.empty() && rows.back() == "Done.";
    }));
    p.input("close 2\nclose 1\n");
    EXPECT_EQ(p.wait(), 0) << p.err();
    *err = p.err();
    return p.out_lines();
  }

  static WorkFolder* certs_dir_;
  static Certificates* certs_;
  WorkFolder server_;
  WorkFolder client_;
};

WorkFolder* TlsProcessTest::certs_dir_ = nullptr;
Certificates* TlsProcessTest::certs_ = nullptr;

TEST_F(TlsProcessTest, ClientWindowThroughTlsServerAndEachRefusal) {
  const Certificates& c = *certs_;
  auto server_ini = [&](const std::string& crt, const std::string& client_ca) {
    return "[Server]\nTLSCertificate=" + c.crt(crt) + "\nTLSKey=" + c.key(crt) +
           (client_ca.empty() ? "" : "\nTLSClientCA=" + c.crt(client_ca)) + "\n";
  };
  auto client_ini = [&](const std::string& own) {
    return "[Client]\nTLS=1\nTLSCA=" + c.crt("ca") + "\n" +
           (own.empty() ? "" : "TLSCertificate=" + c.crt(own) + "\nTLSKey=" + c.key(own) + "\n");
  };
  struct Case {
    const char* name;
    std::string server;      // the server's settings file
    std::string client;      // the client's
    bool served;             // the window lists the server's five rows
    const char* client_err;  // in the client's standard error ("" for nothing expected)
    const char* server_err;  // in the server's: it refused the peer ("" when it could not
                             // tell, as when the client leaves after checking the name)
  };
  const Case cases[] = {
      {"clear text both sides", "", "", true, "", ""},
      {"client certificate demanded and shown", server_ini("server", "ca"), client_ini("client"),
       true, "", ""},
      {"no client authority: a client without a certificate is served", server_ini("server", ""),
       client_ini(""), true, "", ""},
      {"clear-text client, TLS server", server_ini("server", ""), "", false, "",
       "-refused-127.0.0.1: TLS:"},
      {"TLS client, clear-text server", "", client_ini(""), false, "TLS:", ""},
      {"client certificate of another authority", server_ini("server", "ca"),
       client_ini("stranger"), false, "", "-refused-127.0.0.1: TLS:"},
      {"client without a certificate where one is demanded", server_ini("server", "ca"),
       client_ini(""), false, "", "-refused-127.0.0.1: TLS:"},
      {"expired server certificate", server_ini("expired", ""), client_ini(""), false,
       "TLS: certificate has expired", "-refused-127.0.0.1: TLS:"},
      {"server certificate for another host", server_ini("elsewhere", ""), client_ini(""), false,
       "TLS: the server's certificate is not for 127.0.0.1", ""},
      // A TLS setting in doubt keeps TLS on and fails the connection with its reason,
      // even against a clear-text server that would have served.
      {"client TLS setting given twice, clear-text server", "", "[Client]\nTLS=1\nTLS=0\n", false,
       "Settings: [Client] TLS is given 2 times", ""},
  };
  std::vector<std::string> clear_rows;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write(server_.path() + "/vxdemoabc.INI", k.server);
    write(client_.path() + "/vxabcdem.INI", k.client);
    auto server = start_server();
    std::string err;
    std::vector<std::string> rows = run_client(&err);
    if (clear_rows.empty()) clear_rows = rows;
    ASSERT_EQ(clear_rows.size(), 6u) << "the clear-text window lists five rows and Done.";
    if (k.served) {
      EXPECT_EQ(rows, clear_rows) << err;
      EXPECT_EQ(err.find("[message box]"), std::string::npos) << err;
    } else {
      EXPECT_EQ(std::find(rows.begin(), rows.end(), clear_rows[0]), rows.end());
      EXPECT_EQ(count_of(server->out_lines(), "-(8) 24"), 0u);
      if (*k.client_err) {
        EXPECT_NE(err.find("WinSock Error"), std::string::npos) << err;
        EXPECT_NE(err.find(k.client_err), std::string::npos) << err;
        EXPECT_NE(err.find("Did you run the demo with the /Server command first?"),
                  std::string::npos)
            << err;
      }
    }
    if (*k.server_err) {
      // The refused peer is logged as one refused by address, and never served.
      ASSERT_TRUE(eventually([&] { return server->err().find(k.server_err) != std::string::npos; }))
          << server->err();
      ASSERT_TRUE(
          eventually([&] { return count_of(server->out_lines(), "-refused-127.0.0.1-") > 0; }));
      EXPECT_EQ(count_of(server->out_lines(), "-(8) 24"), 0u);
      EXPECT_EQ(count_of(server->out_lines(), "-connected-"), 0u);
    }
    EXPECT_EQ(server->stop(), 0) << server->err();
  }
}

// What the server's threads read from and write to its sockets: the subjects' last
// names cross in clear text without TLS (which shows the capture sees them), never
// with it.
TEST_F(TlsProcessTest, NoLastNameOnTheWireWithTls) {
  const Certificates& c = *certs_;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "clear text");
    write(server_.path() + "/vxdemoabc.INI",
          tls ? "[Server]\nTLSCertificate=" + c.crt("server") + "\nTLSKey=" + c.key("server") + "\n"
              : "");
    write(client_.path() + "/vxabcdem.INI",
          tls ? "[Client]\nTLS=1\nTLSCA=" + c.crt("ca") + "\n" : "");
    std::string trace = server_.path() + "/trace.txt";
    auto server = start_server(trace);
    std::string err;
    std::vector<std::string> rows = run_client(&err);
    ASSERT_EQ(rows.size(), 6u) << err;
    ASSERT_TRUE(eventually([&] { return count_of(server->out_lines(), "-disconnected-") > 0; }));
    EXPECT_EQ(stop_server(*server, true), 0) << server->err();
    std::string wire = read_file(trace);
    ASSERT_FALSE(wire.empty());
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      std::string last = rows[i].substr(0, rows[i].find('-'));
      ASSERT_GE(last.size(), 3u);
      EXPECT_EQ(wire.find(last) != std::string::npos, !tls) << last;
    }
  }
}

// A peer that opens a connection and says nothing holds up only its own worker: the
// accept loop goes on serving others while it waits, and the handshake's deadline then
// closes it as refused.
TEST_F(TlsProcessTest, SilentPeerBlocksNobodyAndIsRefusedAtItsDeadline) {
  const Certificates& c = *certs_;
  write(server_.path() + "/vxdemoabc.INI",
        "[Server]\nTLSCertificate=" + c.crt("server") + "\nTLSKey=" + c.key("server") + "\n");
  write(client_.path() + "/vxabcdem.INI", "[Client]\nTLS=1\nTLSCA=" + c.crt("ca") + "\n");
  auto server = start_server();
  RawClient silent;
  ASSERT_TRUE(silent.connected());
  std::string err;
  EXPECT_EQ(run_client(&err).size(), 6u) << err;
  EXPECT_TRUE(silent.ends()) << "closed at the handshake's deadline";
  ASSERT_TRUE(eventually([&] { return count_of(server->out_lines(), "-refused-127.0.0.1-") > 0; }));
  EXPECT_NE(server->err().find("TLS: no handshake within 5 s"), std::string::npos) << server->err();
  EXPECT_EQ(server->stop(), 0) << server->err();
}

// A key others may read is refused, as is a certificate file that is not one: the
// server says why and listens nowhere rather than in clear text.
TEST_F(TlsProcessTest, UnusableSettingsStopTheServerListening) {
  const Certificates& c = *certs_;
  std::string open_key = server_.path() + "/open.key";
  std::string garbage = server_.path() + "/garbage.crt";
  ASSERT_TRUE(run("cp " + c.key("server") + " " + open_key));
  ASSERT_EQ(::chmod(open_key.c_str(), 0644), 0);
  write(garbage, "not a certificate\n");
  struct Case {
    std::string settings;
    const char* reason;
  };
  const Case cases[] = {
      {"TLSCertificate=" + c.crt("server") + "\nTLSKey=" + open_key, "readable by others"},
      {"TLSCertificate=" + garbage + "\nTLSKey=" + c.key("server"), "garbage.crt"},
      {"TLSCertificate=" + c.crt("server") + "\nTLSKey=" + server_.path() + "/missing.key",
       "missing.key cannot be read"},
      {"TLSCertificate=" + c.crt("server"), "TLSCertificate and TLSKey are needed together"},
      {"TLSCertificate=" + c.crt("client") + "\nTLSKey=" + c.key("server"), "key values mismatch"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.settings);
    write(server_.path() + "/vxdemoabc.INI", "[Server]\n" + k.settings + "\n");
    Process server("vxdemoabc", {"--ui=headless", "/SERVER"}, server_.path(), {}, "server");
    ASSERT_TRUE(eventually([&] { return count_of(server.out_lines(), "Settings: TLS") > 0; }))
        << server.err();
    EXPECT_NE(server.err().find(k.reason), std::string::npos) << server.err();
    EXPECT_EQ(listening_sockets(), 0);
    // Headless, a server that may listen nowhere ends with code 1 once it said why.
    EXPECT_EQ(server.stop(), 1) << server.err();
  }
}

}  // namespace
