// A mock of a failing disk, since no disk here can be made to fail on cue: an SQLite
// VFS over the default one, made the default while a FaultyDisk lives, so files that
// the record-file driver opens meanwhile (it shares this process's SQLite) go through
// it. Their writes fail as on a full disk, or their syncs as on a failing device, while
// told to; otherwise every call passes straight on.
#ifndef VX_TESTS_SUPPORT_FAULTY_VFS_H_
#define VX_TESTS_SUPPORT_FAULTY_VFS_H_

#include <sqlite3.h>

#include <atomic>

namespace vx::testing {

class FaultyDisk {
 public:
  FaultyDisk() {
    // With a null name, sqlite3_vfs_find returns the current default VFS; this object wraps that
    // one and restores it as the default in the destructor.
    real_ = sqlite3_vfs_find(nullptr);
    // Copying the whole struct keeps the real VFS's version, path limit and other fields; only the
    // entries assigned below differ.
    vfs_ = *real_;
    vfs_.zName = "vx-faulty-disk";
    // Each open file gets a File header with the real VFS's own file object directly after it, so
    // the buffer SQLite allocates must hold both.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    // The lambdas below capture nothing, so they can be plain function pointers; they reach the
    // wrapped VFS through pAppData instead.
    vfs_.pAppData = real_;
    vfs_.xOpen = &open;
    vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
      return real(v)->xDelete(real(v), name, sync);
    };
    vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
      return real(v)->xAccess(real(v), name, flags, out);
    };
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return real(v)->xFullPathname(real(v), name, n, out);
    };
    vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
      return real(v)->xRandomness(real(v), n, out);
    };
    vfs_.xSleep = [](sqlite3_vfs* v, int us) { return real(v)->xSleep(real(v), us); };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* t) { return real(v)->xCurrentTime(real(v), t); };
    vfs_.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
      return real(v)->xGetLastError(real(v), n, out);
    };
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* t) {
      return real(v)->xCurrentTimeInt64(real(v), t);
    };
    // No loadable extensions or system-call overrides through this one.
    vfs_.xDlOpen = nullptr;
    vfs_.xDlError = nullptr;
    vfs_.xDlSym = nullptr;
    vfs_.xDlClose = nullptr;
    vfs_.xSetSystemCall = nullptr;
    vfs_.xGetSystemCall = nullptr;
    vfs_.xNextSystemCall = nullptr;
    // Registering with makeDflt set makes this the default VFS, so connections opened without
    // naming a VFS use it until the destructor runs.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultyDisk() {
    // The error codes are static and shared, so they are reset here; otherwise a later FaultyDisk,
    // or files still open through the real VFS, would start out failing.
    fail_writes(false);
    fail_syncs(false);
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;

  // Static and atomic, so a test thread can switch failure on or off while another thread is
  // writing; the next write or sync reads the new value.
  static void fail_writes(bool on) { write_error() = on ? SQLITE_FULL : SQLITE_OK; }
  static void fail_syncs(bool on) { sync_error() = on ? SQLITE_IOERR_FSYNC : SQLITE_OK; }

 private:
  struct File {
    sqlite3_file base;
    // The real VFS's file object starts right after this header, as the szOsFile sum reserves.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static sqlite3_vfs* real(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }
  static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }
  static std::atomic<int>& write_error() {
    static std::atomic<int> e{SQLITE_OK};
    return e;
  }
  static std::atomic<int>& sync_error() {
    static std::atomic<int> e{SQLITE_OK};
    return e;
  }

  // Every call on an opened file goes through kMethods, which unwraps to the real file held in the
  // same buffer.
  static int open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* out) {
    File* file = reinterpret_cast<File*>(f);
    // pMethods stays null unless the real open succeeds. SQLite skips xClose on a file whose
    // pMethods is null, so a failed open is never forwarded a close.
    file->base.pMethods = nullptr;
    int rc = real(v)->xOpen(real(v), name, file->real(), flags, out);
    if (file->real()->pMethods != nullptr) file->base.pMethods = &kMethods;
    return rc;
  }

  // Version 3 of the method table includes the shared-memory and memory-map entries. Every entry
  // forwards to the real file, except xWrite and xSync.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); },
      [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
        return inner(f)->pMethods->xRead(inner(f), p, n, at);
      },
      [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
        // While fail_writes(true) is on, every write returns SQLITE_FULL without reaching the real
        // file, so nothing is written.
        int e = write_error();
        return e != SQLITE_OK ? e : inner(f)->pMethods->xWrite(inner(f), p, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 size) {
        return inner(f)->pMethods->xTruncate(inner(f), size);
      },
      [](sqlite3_file* f, int flags) {
        // A failed sync returns SQLITE_IOERR_FSYNC without asking the real file to sync.
        int e = sync_error();
        return e != SQLITE_OK ? e : inner(f)->pMethods->xSync(inner(f), flags);
      },
      [](sqlite3_file* f, sqlite3_int64* size) {
        return inner(f)->pMethods->xFileSize(inner(f), size);
      },
      [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xLock(inner(f), lock); },
      [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xUnlock(inner(f), lock); },
      [](sqlite3_file* f, int* out) {
        return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
      },
      [](sqlite3_file* f, int op, void* arg) {
        return inner(f)->pMethods->xFileControl(inner(f), op, arg);
      },
      [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); },
      [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
      },
      [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); },
      [](sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); },
      [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
        return inner(f)->pMethods->xFetch(inner(f), at, n, out);
      },
      [](sqlite3_file* f, sqlite3_int64 at, void* p) {
        return inner(f)->pMethods->xUnfetch(inner(f), at, p);
      },
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
};

}  // namespace vx::testing

#endif  // VX_TESTS_SUPPORT_FAULTY_VFS_H_
