#include "tools/load_aside.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/subject.h"
#include "driver/access_lock.h"
#include "runtime/error.h"
#include "runtime/files.h"

namespace vx::tools {
namespace {

// What SQLite and the access locks keep beside a data file.
const char* const kCompanions[] = {"", "-wal", "-shm", "-journal", ".lck"};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool alive(pid_t pid) {
  return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM;
}

// "<name>.new-<pid>-..." gives the pid; 0 for any other name.
pid_t load_pid(const std::string& entry, const std::string& name) {
  const std::string prefix = name + ".new-";
  if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t i = prefix.size();
  long long pid = 0;
  while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && pid < (1LL << 31)) {
    pid = pid * 10 + (entry[i++] - '0');
  }
  if (i == prefix.size() || i >= entry.size() || entry[i] != '-' || pid <= 0 || pid >= (1LL << 31))
    return 0;
  return static_cast<pid_t>(pid);
}

// Folds a closed database's log into it, so that it is one file: its only
// connection reads it (replaying a log left by a crash) and closes, which
// checkpoints and removes "-wal" and "-shm"; a "-journal" left by a crash is rolled
// back the same way. False when a companion is still there.
bool settle(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); SELECT count(*) FROM sqlite_master",
                      nullptr, nullptr, nullptr);
  }
  if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_ERROR;
  if (rc != SQLITE_OK) return false;
  for (const char* c : {"-wal", "-shm", "-journal"}) {
    if (exists(path + c)) return false;
  }
  return true;
}

bool sync_path(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The interrupt guard's state: what a handler may touch.
volatile sig_atomic_t g_signal = 0;
constexpr std::size_t kMaxPath = 4096;
char g_leftovers[std::size(kCompanions) * 2][kMaxPath];
std::size_t g_leftover_count = 0;

extern "C" void on_interrupt(int sig) {
  if (g_signal != 0) {
    // A second signal: the loader did not get to clean up; do it here and go.
    for (std::size_t i = 0; i < g_leftover_count; ++i) unlink(g_leftovers[i]);
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
  }
  g_signal = sig;
}

// One step that either puts `from` at `to` or changes nothing; without `replace` it
// never replaces a `to` that is there (a file system without that rename falls back
// on a hard link, which refuses the same way).
bool rename_into_place(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

std::string load_name(const std::string& name, pid_t pid) {
  return name + ".new-" + std::to_string(pid) + "-load";
}

bool local_register() {
  return std::strstr(SubjectDriverString, "/DRIVER=PGTPSX.DLL") == nullptr;
}

std::int32_t check_replaceable(const std::string& name, bool local, bool replace, bool* present,
                               std::string* error) {
  *present = false;
  if (local) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) return kNoError;
      *error = name + " cannot be looked at: " + std::strerror(errno);
      return kAccessDenied;
    }
    *present = true;
    if (!S_ISREG(st.st_mode)) {
      *error = name + " is not a register of subjects (not a file); not replaced";
      return kInvalidDeclaration;
    }
    if (st.st_uid != geteuid()) {
      *error = name + " belongs to another user; not replaced";
      return kAccessDenied;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
      *error = name + " is read-only; not replaced";
      return kAccessDenied;
    }
  }
  // Whatever is there must be a register of this layout: the driver's own open tells
  // (and, for a file, reads it without writing anything).
  static FCB probe;
  probe = SUBJECT;
  probe.PHYNAME = {reinterpret_cast<std::uintptr_t>(name.c_str()),
                   static_cast<std::int32_t>(name.size())};
  // Read and write, denying nothing: a connection that may write folds the log back
  // into the file as it closes, where a read-only one would leave "-wal" and "-shm".
  std::int32_t rc = RT_FILE_OPEN(&probe, 0x42);
  if (rc == kNoError) {
    RT_FILE_CLOSE(&probe);
    *present = true;
  } else if (rc == kFileNotFound && !*present) {
    return kNoError;
  } else if (rc == kAccessDenied) {
    *error = name + " is in use; not replaced";
    return rc;
  } else if (!local && rc == kFileSystemError) {
    *error = name + " cannot be reached (" + std::to_string(rc) + "); not replaced";
    return rc;
  } else {
    *error = name + " is not a register of subjects (" + std::to_string(rc) + "); not replaced";
    return kInvalidDeclaration;
  }
  if (!replace) {
    *error = name + " exists; give --replace to replace it";
    return kAccessDenied;
  }
  // A register someone has open cannot be replaced at the end either: say so before
  // the load rather than after it.
  if (local) {
    driver::AccessLock gate;
    if (gate.acquire_exclusive(name) != kNoError) {
      *error = name + " is in use; not replaced";
      return kAccessDenied;
    }
  }
  return kNoError;
}

int remove_stale_loads(const std::string& name) {
  DIR* d = opendir(".");
  if (d == nullptr) return 0;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    pid_t pid = load_pid(e->d_name, name);
    if (pid != 0 && !alive(pid)) stale.emplace_back(e->d_name);
  }
  closedir(d);
  int removed = 0;
  for (const std::string& s : stale) removed += unlink(s.c_str()) == 0;
  return removed;
}

std::int32_t put_in_place(const std::string& load, const std::string& name, bool replace,
                          std::string* error) {
  if (!settle(load) || !sync_path(load, O_RDONLY)) {
    *error = "cannot write " + load;
    return kFileSystemError;
  }
  // Nobody may have the register open from here to the rename (the driver's own
  // gate, as its create takes it).
  driver::AccessLock gate;
  std::int32_t rc = gate.acquire_exclusive(name);
  if (rc != kNoError) {
    *error = name + " is in use; not replaced";
    return rc;
  }
  if (exists(name) && (!replace || !settle(name))) {
    *error = replace ? "cannot fold the log of " + name + " into it; not replaced"
                     : name + " exists; give --replace to replace it";
    return replace ? kFileSystemError : kAccessDenied;
  }
  if (!rename_into_place(load, name, replace)) {
    *error = "cannot put " + load + " in place of " + name + ": " + std::strerror(errno);
    return errno == EEXIST ? kAccessDenied : kFileSystemError;
  }
  sync_path(".", O_RDONLY | O_DIRECTORY);
  return kNoError;
}

void remove_load(const std::string& load) {
  for (const char* c : kCompanions) unlink((load + c).c_str());
  // The driver builds a file aside of its own while creating one.
  const std::string own = load + ".new-" + std::to_string(getpid()) + "-";
  DIR* d = opendir(".");
  if (d == nullptr) return;
  std::vector<std::string> ours;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, own.c_str(), own.size()) == 0) ours.emplace_back(e->d_name);
  }
  closedir(d);
  for (const std::string& s : ours) unlink(s.c_str());
}

#ifndef VX_HAVE_LIBPQ
std::int32_t swap_table_sets(FCB*, const std::string&, const std::string&, bool,
                             std::string* error) {
  *error = "this build has no database driver";
  return kBadRequest;
}

int remove_stale_table_sets(FCB*, const std::string&) {
  return 0;
}
#endif

void guard_interrupts(const std::string& load) {
  g_leftover_count = 0;
  const std::string aside = load + ".new-" + std::to_string(getpid()) + "-0";
  for (const std::string& base : {load, aside}) {
    if (load.empty() || base.size() + 10 >= kMaxPath) continue;
    for (const char* c : kCompanions) {
      std::snprintf(g_leftovers[g_leftover_count++], kMaxPath, "%s%s", base.c_str(), c);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool interrupted() {
  return g_signal != 0;
}

void end_by_signal() {
  int sig = g_signal != 0 ? g_signal : SIGTERM;
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace vx::tools
