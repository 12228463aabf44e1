// A throwaway PostgreSQL server for tests and benchmarks: initdb into a fresh
// temporary folder, started with pg_ctl on a Unix socket in that folder (no TCP
// unless asked for loopback), stopped and removed at the end. The server refuses to
// run as root, so under root it runs as "nobody" (through runuser), which owns the
// folder.
#ifndef VX_TESTS_SUPPORT_PG_SERVER_H_
#define VX_TESTS_SUPPORT_PG_SERVER_H_

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vx::testing {

class PgServer {
 public:
  PgServer() = default;
  PgServer(const PgServer&) = delete;
  ~PgServer() { stop(); }

  // Starts the server; "" on success, else why it could not (for a skip message).
  // With `tcp_addresses` (e.g. "127.0.0.1") it also listens there on `port`, trusting
  // clients from `trusted_network` (e.g. "127.231.0.0/16") besides loopback.
  std::string start(const std::string& tcp_addresses = "", int port = 5432,
                    const std::string& trusted_network = "") {
    std::string bin = bin_dir();
    if (bin.empty()) return "no PostgreSQL server programs (/usr/lib/postgresql/*/bin)";
    std::string t = (std::filesystem::temp_directory_path() / "vxpgXXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return "cannot make a temporary folder";
    dir_ = t;
    port_ = port;
    std::string as;
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      if (pw == nullptr || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return "cannot hand the folder to user nobody";
      as = "runuser -u nobody -- ";
    }
    std::string data = dir_ + "/data";
    std::string init = as + bin + "/initdb -D " + data +
                       " -A trust -U vx -E UTF8 --locale=C --no-sync >" + dir_ + "/initdb.log 2>&1";
    if (run(init) != 0) return "initdb failed, see " + dir_ + "/initdb.log";
    if (!trusted_network.empty()) {
      std::ofstream(data + "/pg_hba.conf", std::ios::app)
          << "host all all " << trusted_network << " trust\n";
    }
    std::string opts = "-k " + dir_ + " -p " + std::to_string(port) +
                       " -c fsync=off -c listen_addresses='" + tcp_addresses + "'";
    std::string ctl = as + bin + "/pg_ctl -D " + data + " -l " + dir_ +
                      "/server.log -w -t 60 -o \"" + opts + "\" start >/dev/null 2>&1";
    if (run(ctl) != 0) return "pg_ctl start failed, see " + dir_ + "/server.log";
    started_ = true;
    stop_cmd_ = as + bin + "/pg_ctl -D " + data + " -m immediate -w stop >/dev/null 2>&1";
    return "";
  }

  void stop() {
    if (started_) run(stop_cmd_);
    started_ = false;
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
  }

  // The connection string of the server's default database.
  std::string conninfo() const {
    return "host=" + dir_ + " port=" + std::to_string(port_) + " user=vx dbname=postgres";
  }
  const std::string& dir() const { return dir_; }
  int port() const { return port_; }

  // Points libpq's environment at the server, for drivers given no "/PG=".
  void export_environment() const {
    setenv("PGHOST", dir_.c_str(), 1);
    setenv("PGPORT", std::to_string(port_).c_str(), 1);
    setenv("PGUSER", "vx", 1);
    setenv("PGDATABASE", "postgres", 1);
  }

 private:
  static std::string bin_dir() {
    glob_t g{};
    std::string best;
    if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0) {
      for (std::size_t i = 0; i < g.gl_pathc; ++i) best = g.gl_pathv[i];  // sorted: last is newest
    }
    globfree(&g);
    return best.empty() ? best : best.substr(0, best.rfind('/'));
  }
  int run(const std::string& cmd) const {
    std::string full = "cd " + dir_ + " && " + cmd;
    return std::system(full.c_str());
  }

  std::string dir_;
  std::string stop_cmd_;
  int port_ = 5432;
  bool started_ = false;
};

}  // namespace vx::testing

#endif  // VX_TESTS_SUPPORT_PG_SERVER_H_
