// Record-file operations. Each one clears the error code, calls the file's driver
// entry (FCB.PIPE) with its operation number, the FCB and its argument block, and
// leaves the error code the driver set; the return value is that error code.
#ifndef VX_RUNTIME_FILES_H_
#define VX_RUNTIME_FILES_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/driver_ops.h"
#include "runtime/fcb.h"

std::int32_t RT_FILE_CREATE(vx::FCB* f);
std::int32_t RT_FILE_OPEN(vx::FCB* f, std::int32_t mode = vx::kOpenShared);
std::int32_t RT_FILE_CLOSE(vx::FCB* f);
std::int32_t RT_FILE_REMOVE(vx::FCB* f);
std::int32_t RT_FILE_SETf(vx::FCB* f);                   // file order
std::int32_t RT_FILE_SETk(vx::FCB* f, std::int32_t key);  // key order, from the start
std::int32_t RT_FILE_SETkk(vx::FCB* f, std::int32_t key); // key order, from the buffer's key value
std::int32_t RT_FILE_NEXT(vx::FCB* f);
std::int32_t RT_FILE_PREVIOUS(vx::FCB* f);
std::int32_t RT_FILE_GET_KEY(vx::FCB* f, std::int32_t key);
std::int32_t RT_FILE_GET_POSITION(vx::FCB* f, std::int64_t position);
std::int32_t RT_FILE_RESET(vx::FCB* f, std::int64_t position);  // current order, from a position
std::int64_t RT_FILE_POSITION(vx::FCB* f);  // of the record last read; 0 with an error
std::int32_t RT_FILE_ADD(vx::FCB* f);
std::int32_t RT_FILE_PUT(vx::FCB* f);
std::int32_t RT_FILE_DELETE(vx::FCB* f);
std::int64_t RT_FILE_RECORDS(vx::FCB* f);
// Write grouping: the adds, puts and deletes between begin and commit become durable
// together (one sync for the lot); rollback, or closing the file first, drops them.
std::int32_t RT_FILE_BEGIN(vx::FCB* f);
std::int32_t RT_FILE_COMMIT(vx::FCB* f);
std::int32_t RT_FILE_ROLLBACK(vx::FCB* f);
// Passes a text to the driver; returns the driver's reply text.
std::string RT_FILE_SEND(vx::FCB* f, const char* text);
// Any operation number, for callers that forward requests unchanged.
std::int32_t RT_FILE_CALL(vx::FCB* f, std::int32_t op, void* args);

// File properties.
constexpr std::int32_t kPropFieldLabel = 29463;  // index n: the label of field n
std::string RT_FILE_GET_PROPERTY(const vx::FCB* f, std::int32_t property, std::int32_t index);

// One lock per file. Threads that share a file hold it across an operation and their
// use of the record buffer and memo that follows, so they never interleave inside one
// record.
std::recursive_mutex& RT_FILE_LOCK(const vx::FCB* f);

namespace vx {

// Whether the file's operations may travel to a record server: its driver string
// (FCB.DRVSTR) asks the relay for client mode ("/CLIENT").
bool file_may_travel(const FCB* f);

// The file's lock, held only while the file is served in this process. A call that
// travels must never hold it: the server may be this same process, and its worker needs
// the lock to answer. The driver string is read under the lock, and every writer of a
// driver string holds the lock, so a file found local stays local while this is held.
class LocalFileLock {
 public:
  explicit LocalFileLock(const FCB* f) : lock_(RT_FILE_LOCK(f)) {
    if (file_may_travel(f)) lock_.unlock();
  }
  bool held() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace vx

#endif  // VX_RUNTIME_FILES_H_
