/*
 * Relays record-file operations to the driver entry held in each FCB. Every RT_FILE_ function
 * packs its argument into an operation's block, and call() clears the error code, invokes the
 * entry and returns the code left behind. Results that come back through the block (position,
 * record count, reply text) are read only after the call. Field labels come from the file's type
 * description, not the driver. RT_FILE_LOCK hands out one recursive mutex per FCB address.
 */
#include "runtime/files.h"

#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "platform/thread_local.h"
#include "runtime/error.h"

namespace {

// The code is cleared first so that an earlier operation's code is never taken for this one's; a
// file with no driver entry fails with 90 (file system error) without calling anything.
std::int32_t call(vx::FCB* f, std::int32_t op, void* args) {
  RT_seterror(vx::kNoError);
  auto entry = reinterpret_cast<vx::DriverEntry>(f->PIPE);
  if (entry == nullptr) {
    RT_seterror(vx::kFileSystemError);
    return RT_ERRCODE();
  }
  std::int32_t result = entry(op, f, args);
  // A driver that reports failure only by its result still reaches the caller.
  if (result != 0 && RT_ERRCODE() == 0) RT_seterror(result);
  return RT_ERRCODE();
}

}  // namespace

std::int32_t RT_FILE_CREATE(vx::FCB* f) { return call(f, vx::kOpCreate, nullptr); }
std::int32_t RT_FILE_OPEN(vx::FCB* f, std::int32_t mode) {
  vx::OpenArgs args{mode};
  return call(f, vx::kOpOpen, &args);
}
std::int32_t RT_FILE_CLOSE(vx::FCB* f) { return call(f, vx::kOpClose, nullptr); }
std::int32_t RT_FILE_REMOVE(vx::FCB* f) { return call(f, vx::kOpRemove, nullptr); }
std::int32_t RT_FILE_SETf(vx::FCB* f) { return call(f, vx::kOpSetFile, nullptr); }
std::int32_t RT_FILE_SETk(vx::FCB* f, std::int32_t key) {
  vx::SetKeyArgs args{key};
  return call(f, vx::kOpSetKey, &args);
}
std::int32_t RT_FILE_SETkk(vx::FCB* f, std::int32_t key) {
  vx::SetKeyArgs args{key};
  return call(f, vx::kOpSetKeyValue, &args);
}
std::int32_t RT_FILE_BEGIN(vx::FCB* f) { return call(f, vx::kOpBegin, nullptr); }
std::int32_t RT_FILE_COMMIT(vx::FCB* f) { return call(f, vx::kOpCommit, nullptr); }
std::int32_t RT_FILE_ROLLBACK(vx::FCB* f) { return call(f, vx::kOpRollback, nullptr); }
std::int32_t RT_FILE_NEXT(vx::FCB* f) { return call(f, vx::kOpNext, nullptr); }
std::int32_t RT_FILE_PREVIOUS(vx::FCB* f) { return call(f, vx::kOpPrevious, nullptr); }
std::int32_t RT_FILE_GET_KEY(vx::FCB* f, std::int32_t key) {
  vx::GetKeyArgs args{key};
  return call(f, vx::kOpGetKey, &args);
}
std::int32_t RT_FILE_GET_POSITION(vx::FCB* f, std::int64_t position) {
  vx::PositionArgs args{position};
  return call(f, vx::kOpGetPosition, &args);
}
std::int32_t RT_FILE_RESET(vx::FCB* f, std::int64_t position) {
  vx::PositionArgs args{position};
  return call(f, vx::kOpResetPosition, &args);
}
std::int64_t RT_FILE_POSITION(vx::FCB* f) {
  vx::PositionArgs args{0};
  // The block starts at 0 and is read back only on success, so any failure returns 0 rather than
  // whatever the driver left there.
  return call(f, vx::kOpPosition, &args) == 0 ? args.position : 0;
}
std::int32_t RT_FILE_ADD(vx::FCB* f) { return call(f, vx::kOpAdd, nullptr); }
std::int32_t RT_FILE_PUT(vx::FCB* f) { return call(f, vx::kOpPut, nullptr); }
std::int32_t RT_FILE_DELETE(vx::FCB* f) { return call(f, vx::kOpDelete, nullptr); }
std::int64_t RT_FILE_RECORDS(vx::FCB* f) {
  vx::RecordsArgs args{0};
  return call(f, vx::kOpRecords, &args) == 0 ? args.count : 0;
}
std::string RT_FILE_SEND(vx::FCB* f, const char* text) {
  char reply[256] = {};
  vx::SendArgs args{text, reply, static_cast<std::int32_t>(sizeof reply)};
  call(f, vx::kOpSend, &args);
  // The last byte is forced to a terminator whatever the driver wrote, so a reply that filled all
  // 256 bytes comes back cut to 255.
  reply[sizeof reply - 1] = '\0';
  return reply;
}
std::int32_t RT_FILE_CALL(vx::FCB* f, std::int32_t op, void* args) { return call(f, op, args); }

std::string RT_FILE_GET_PROPERTY(const vx::FCB* f, std::int32_t property, std::int32_t index) {
  if (property != kPropFieldLabel) return {};
  const vx::TypeDesc* t = vx::type_desc(*f);
  // Field indexes count from 1: index 1 is fields[0]. An index of 0, a negative index or one above
  // count gives "", as does any property other than field labels.
  if (t == nullptr || index < 1 || static_cast<std::uint32_t>(index) > t->count) return {};
  const char* label = t->fields[index - 1].label;
  return label ? label : "";
}

std::recursive_mutex& RT_FILE_LOCK(const vx::FCB* f) {
  // A file's lock never changes or goes, so each thread keeps the last one it looked
  // up: the relay takes it around every call, and the shared map has a lock of its own.
  VX_THREAD_LOCAL const vx::FCB* last_file = nullptr;
  VX_THREAD_LOCAL std::recursive_mutex* last_lock = nullptr;
  if (f == last_file && last_lock != nullptr) return *last_lock;
  static std::mutex map_mutex;
  // The map is allocated once and never freed, and no entry is erased here, so a returned
  // reference and each thread's cached pointer stay valid; each mutex sits behind a unique_ptr, so
  // inserting other files never moves it.
  static auto* locks = new std::map<const vx::FCB*, std::unique_ptr<std::recursive_mutex>>;
  std::lock_guard<std::mutex> guard(map_mutex);
  auto& slot = (*locks)[f];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  last_file = f;
  last_lock = slot.get();
  return *slot;
}

namespace vx {

bool file_may_travel(const FCB* f) {
  const char* text = reinterpret_cast<const char*>(f->DRVSTR.STR);
  if (text == nullptr) return false;
  // The relay looks at the first 256 characters only.
  return std::string_view(text, strnlen(text, 256)).find("/CLIENT") != std::string_view::npos;
}

}  // namespace vx
