/*
 * Implements the open-file-description locks of AccessLock on "<data file>.lck". open_gated opens
 * or creates that file, waits for the gate byte and checks that the descriptor still names the
 * file at the path, starting over if not. acquire turns the mode into a Plan, checks and takes the
 * slot bytes under the gate, drops the gate and retries on conflict until the deadline.
 * acquire_read_only is the gateless fallback for readers, and release deletes the lock file for
 * the last opener. fd_, gated_, path_ and place_read_only_ carry the state between these calls.
 */
#include "driver/access_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "driver/access_modes.h"
#include "driver/cause.h"
#include "runtime/error.h"

namespace vx::driver {

namespace {

// The lock file's byte n is slot n.
using namespace access;

// Locks or unlocks the byte range [start, start+len) for this open file description. With wait it
// blocks until the lock is granted. An interrupting signal (EINTR) retries; any other failure
// returns false with errno left for the caller.
bool set_lock(int fd, short type, off_t start, off_t len, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether another open file description holds a lock on the byte.
bool others_hold(int fd, off_t byte) {
  // A write-lock probe conflicts with any lock another description holds, shared or exclusive;
  // this descriptor's own locks never conflict, so they are not reported.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unknown: assume the worst
  return fl.l_type != F_UNLCK;
}

// Missing path maps to not found, permission or read-only to access denied with a cause, and no
// space or quota to file system error with the disk-full cause.
std::int32_t open_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      note_cause(kReadOnlyPlaceText);
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      note_cause(kDiskFull);
      return kFileSystemError;
    default:
      return kFileSystemError;
  }
}

}  // namespace

std::int32_t AccessLock::open_gated(const std::string& data_path) {
  path_ = data_path + ".lck";
  // The last opener removes the lock file while holding the gate; whoever opened
  // the old file meanwhile sees it is no longer at the path and starts over.
  place_read_only_ = false;
  // Bounds the start-over loop when the lock file keeps being replaced between open and gate.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Set before the return so acquire can send a reader down the read-only fallback.
      place_read_only_ = errno == EACCES || errno == EPERM || errno == EROFS;
      return open_error(errno);
    }
    // Blocks until the gate is free; ENOLCK (no lock memory) is a file system error, other errors
    // go through open_error.
    if (!set_lock(fd, F_WRLCK, kGate, 1, true)) {
      int err = errno;
      close(fd);
      return err == ENOLCK ? kFileSystemError : open_error(err);
    }
    struct stat by_fd, by_path;
    // A mismatch means a last opener removed the file while we waited; locks on the unlinked file
    // guard nothing, so close and reopen.
    if (fstat(fd, &by_fd) == 0 && stat(path_.c_str(), &by_path) == 0 &&
        by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino) {
      // Returns with the gate still held; the caller must drop it or release.
      fd_ = fd;
      gated_ = true;
      return kNoError;
    }
    close(fd);
  }
  return kFileSystemError;
}

void AccessLock::drop_gate() {
  if (gated_) set_lock(fd_, F_UNLCK, kGate, 1, false);
  gated_ = false;
}

std::int32_t AccessLock::acquire(const std::string& data_path, std::int32_t mode, int wait_ms) {
  // A reused object first gives up its previous descriptor and locks.
  release();
  const Plan plan = plan_for(mode);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    std::int32_t rc = open_gated(data_path);
    if (rc != kNoError) {
      // Only pure reads (low nibble 0) may fall back: mode 0x20 on a read-only file system tries
      // it, mode 0x21 returns the open's error.
      if (!place_read_only_ || (mode & 0x0F) != 0) return rc;
      bool conflict = false;
      rc = acquire_read_only(plan, &conflict);
      // Only a conflict is worth waiting for; success or another error returns at once.
      if (!conflict) return rc;
    } else {
      bool conflict = false;
      for (const SlotUse& c : plan.checks) {
        // E.g. mode 0x21 (write, deny write) checks kDeniesWrite and kHasWrite, so another
        // writer's kHasWrite is a conflict.
        conflict = conflict || (c.wanted && others_hold(fd_, c.slot));
      }
      if (!conflict) {
        // Others hold only shared locks on these bytes, so taking them cannot fail
        // for a conflict; it still can for a lack of lock memory.
        bool ok = true;
        for (const SlotUse& t : plan.takes) {
          ok = ok && (!t.wanted || set_lock(fd_, F_RDLCK, t.slot, 1, false));
        }
        if (!ok) {
          release();
          return kFileSystemError;
        }
        drop_gate();
        return kNoError;
      }
      // Closing drops the gate and may delete the lock file; the next attempt opens afresh.
      release();
    }
    // Tested after an attempt, so wait_ms 0 still makes exactly one.
    if (std::chrono::steady_clock::now() >= deadline) return kAccessDenied;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::int32_t AccessLock::acquire_read_only(const Plan& plan, bool* conflict) {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No lock file means no opener; fd_ stays -1, so held() is false and release has nothing to
    // do.
    if (errno != ENOENT) return open_error(errno);
    clear_cause();
    return kNoError;
  }
  for (const SlotUse& c : plan.checks) {
    if (c.wanted && others_hold(fd, c.slot)) {
      close(fd);
      *conflict = true;
      return kAccessDenied;
    }
  }
  for (const SlotUse& t : plan.takes) {
    if (t.wanted && !set_lock(fd, F_RDLCK, t.slot, 1, false)) {
      close(fd);
      return kFileSystemError;
    }
  }
  // Taking the gate on this read-only descriptor fails in release, so a reader never deletes the
  // lock file.
  fd_ = fd;
  gated_ = false;
  clear_cause();
  return kNoError;
}

std::int32_t AccessLock::acquire_exclusive(const std::string& data_path) {
  release();
  std::int32_t rc = open_gated(data_path);
  if (rc != kNoError) return rc;
  // Every opener holds kOpen shared; when none does, the gate stays held, so nobody can open
  // during create or remove.
  if (others_hold(fd_, kOpen)) {
    release();
    return kAccessDenied;
  }
  return kNoError;
}

void AccessLock::release() {
  if (fd_ < 0) return;
  // Taking the gate before unlocking keeps another opener from checking slots while this one
  // decides whether it is last.
  if (!gated_) gated_ = set_lock(fd_, F_WRLCK, kGate, 1, true);
  // Unlocks the bytes kOpen through kDeniesWrite, five bytes.
  set_lock(fd_, F_UNLCK, kOpen, kDeniesWrite - kOpen + 1, false);
  if (gated_ && !others_hold(fd_, kOpen)) {
    struct stat by_fd, by_path;
    // Deletes only if the path still names this file, so a newer lock file is kept.
    if (fstat(fd_, &by_fd) == 0 && stat(path_.c_str(), &by_path) == 0 &&
        by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino) {
      unlink(path_.c_str());
    }
  }
  close(fd_);  // drops every lock of this descriptor, the gate with them
  fd_ = -1;
  gated_ = false;
}

}  // namespace vx::driver
