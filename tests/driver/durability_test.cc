// A record the driver reports added is on the disk: the commit is synced before the
// call returns, so a power cut right after cannot take it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include "tests/driver/test_file.h"

namespace vx::testing {
namespace {

// A VFS over the default one that counts the syncs of every file it opens. It is
// registered as the default while a test runs, so the driver's connections use it.
std::atomic<int> g_syncs{0};
// The default VFS found when the suite starts; every wrapped call is forwarded to it.
sqlite3_vfs* g_base = nullptr;
// One table shared by every wrapped file, copied once from the first file the base VFS opens
// successfully, with each entry then replaced by a forwarder.
sqlite3_io_methods g_methods;
const sqlite3_io_methods* g_base_methods = nullptr;

// SQLite allocates szOsFile bytes, set to sizeof(CountingFile), for each file, so `base` must come
// first for the casts between sqlite3_file* and CountingFile* to hold.
struct CountingFile {
  sqlite3_file base;  // first: SQLite sees a sqlite3_file
  sqlite3_file* real;
};

// Gives the base VFS's own file object behind a wrapped file.
sqlite3_file* real_of(sqlite3_file* f) {
  return reinterpret_cast<CountingFile*>(f)->real;
}

// Opens the base file in its own sqlite3_malloc block and points the wrapper at the counting
// table.
int counting_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
  auto* cf = reinterpret_cast<CountingFile*>(file);
  cf->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_base->szOsFile));
  // Zeroing leaves pMethods null unless the base open really sets it, which the check below relies
  // on.
  std::memset(cf->real, 0, static_cast<std::size_t>(g_base->szOsFile));
  int rc = g_base->xOpen(g_base, name, cf->real, flags, out);
  // On failure the wrapper's pMethods is left null, so SQLite will not call xClose and the block
  // freed here is not freed again.
  if (rc != SQLITE_OK || cf->real->pMethods == nullptr) {
    sqlite3_free(cf->real);
    cf->base.pMethods = nullptr;
    return rc;
  }
  if (g_base_methods == nullptr) {
    g_base_methods = cf->real->pMethods;
    g_methods = *g_base_methods;
    // Closes the base file, then frees the block counting_open allocated for it.
    g_methods.xClose = [](sqlite3_file* f) {
      sqlite3_file* r = real_of(f);
      int rc = r->pMethods->xClose(r);
      sqlite3_free(r);
      return rc;
    };
    g_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
    };
    g_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
    };
    g_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return real_of(f)->pMethods->xTruncate(real_of(f), n);
    };
    // Counts a sync of any file, database or log alike, before forwarding it.
    g_methods.xSync = [](sqlite3_file* f, int flags) {
      ++g_syncs;
      return real_of(f)->pMethods->xSync(real_of(f), flags);
    };
    g_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return real_of(f)->pMethods->xFileSize(real_of(f), n);
    };
    g_methods.xLock = [](sqlite3_file* f, int l) {
      return real_of(f)->pMethods->xLock(real_of(f), l);
    };
    g_methods.xUnlock = [](sqlite3_file* f, int l) {
      return real_of(f)->pMethods->xUnlock(real_of(f), l);
    };
    g_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r);
    };
    g_methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return real_of(f)->pMethods->xFileControl(real_of(f), op, a);
    };
    g_methods.xSectorSize = [](sqlite3_file* f) {
      return real_of(f)->pMethods->xSectorSize(real_of(f));
    };
    g_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
    };
    // The write-ahead log needs the shared-memory calls.
    g_methods.xShmMap = [](sqlite3_file* f, int p, int n, int e, void volatile** m) {
      return real_of(f)->pMethods->xShmMap(real_of(f), p, n, e, m);
    };
    g_methods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
      return real_of(f)->pMethods->xShmLock(real_of(f), o, n, fl);
    };
    g_methods.xShmBarrier = [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); };
    g_methods.xShmUnmap = [](sqlite3_file* f, int d) {
      return real_of(f)->pMethods->xShmUnmap(real_of(f), d);
    };
    g_methods.iVersion = 2;  // no memory-mapped reads: every read goes through xRead
  }
  cf->base.pMethods = &g_methods;
  return rc;
}

class DurabilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Passing null asks for the current default VFS.
    g_base = sqlite3_vfs_find(nullptr);
    vfs_ = *g_base;
    // Version 1 exposes only the first-version VFS calls, so the base's later entries are not
    // reached through this copy.
    vfs_.iVersion = 1;
    vfs_.zName = "vx-counting";
    // Makes SQLite allocate room for the wrapper rather than the base file alone.
    vfs_.szOsFile = sizeof(CountingFile);
    vfs_.xOpen = counting_open;
    ASSERT_EQ(sqlite3_vfs_register(&vfs_, /*makeDflt=*/1), SQLITE_OK);
  }
  static void TearDownTestSuite() {
    // Unregistering the default makes another VFS the default, so the base is registered again as
    // the default.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(g_base, 1);
  }
  static sqlite3_vfs vfs_;
};
sqlite3_vfs DurabilityTest::vfs_;

TEST_F(DurabilityTest, EachWriteIsSyncedBeforeItReturns) {
  TempDir dir;
  TestFile f{dir.path("t.tps")};
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  ASSERT_EQ(f.add(kSubjects[0]), 0);  // the first write may set up the log

  const struct {
    const char* what;
    std::int32_t (*write)(TestFile&);
  } writes[] = {
      {"add", [](TestFile& t) { return t.add(kSubjects[1]); }},
      {"put", [](TestFile& t) { return RT_FILE_PUT(&t.fcb); }},
      {"delete", [](TestFile& t) { return RT_FILE_DELETE(&t.fcb); }},
  };
  for (const auto& w : writes) {
    // The count is global, so any sync during the call, from any file, makes it larger.
    int before = g_syncs.load();
    ASSERT_EQ(w.write(f), 0) << w.what;
    EXPECT_GT(g_syncs.load(), before) << w.what << " returned before its commit was synced";
  }
}

}  // namespace
}  // namespace vx::testing
