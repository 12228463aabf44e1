// The driver contract's dispatch, shared by every storage end: argument checks,
// open/close of the per-FCB state behind FCB.RBLOCK, "Recover=N", and the mapping
// of operation numbers to the storage end's calls. A storage end supplies a File
// type with the calls of RecordFile (driver/record_file.h) and its create/remove.
#ifndef VX_DRIVER_DISPATCH_H_
#define VX_DRIVER_DISPATCH_H_

#include <cstdint>

#include "runtime/driver_ops.h"
#include "runtime/error.h"
#include "runtime/fcb.h"

namespace vx::driver {

// "Recover=N" sent to a file makes its next open wait up to N seconds for an
// opener that denies it access to close; other texts give 75.
std::int32_t send_text(const FCB* fcb, SendArgs* a);
// The wait that a "Recover=N" asked for, in milliseconds, taken once by the open.
int take_recover_ms(const FCB* fcb);

template <typename File, std::int32_t (*Create)(const FCB&), std::int32_t (*Remove)(const FCB&)>
std::int32_t dispatch(std::int32_t op, FCB* fcb, void* args) {
  if (fcb == nullptr) return kBadRequest;
  File* f = reinterpret_cast<File*>(fcb->RBLOCK);
  switch (op) {
    case kOpCreate:
      return f ? kFileAlreadyOpen : Create(*fcb);
    case kOpRemove:
      return f ? kFileAlreadyOpen : Remove(*fcb);
    case kOpOpen: {
      if (f) return kFileAlreadyOpen;
      auto* file = new File;
      const auto* a = static_cast<const OpenArgs*>(args);
      std::int32_t rc = file->open(*fcb, a ? a->mode : kOpenShared, take_recover_ms(fcb));
      if (rc != kNoError) {
        delete file;
        return rc;
      }
      fcb->RBLOCK = reinterpret_cast<std::uintptr_t>(file);
      return kNoError;
    }
    case kOpSend:
      return send_text(fcb, static_cast<SendArgs*>(args));
    case kOpClose:
    case kOpAdd:
    case kOpPut:
    case kOpDelete:
    case kOpGetKey:
    case kOpGetPosition:
    case kOpPrevious:
    case kOpRecords:
    case kOpPosition:
    case kOpResetPosition:
    case kOpNext:
    case kOpSetFile:
    case kOpSetKey:
    case kOpSetKeyValue:
    case kOpBegin:
    case kOpCommit:
    case kOpRollback:
    case kOpReadAhead:
      break;
    default:
      return kBadRequest;
  }
  if (f == nullptr) return kFileNotOpen;
  switch (op) {
    case kOpClose:
      delete f;
      fcb->RBLOCK = 0;
      return kNoError;
    case kOpNext:
      return f->read(+1, *fcb);
    case kOpPrevious:
      return f->read(-1, *fcb);
    case kOpAdd:
      return f->add(*fcb);
    case kOpPut:
      return f->put(*fcb);
    case kOpDelete:
      return f->erase();
    case kOpSetFile:
      return f->set_order(0);
    case kOpSetKey: {
      std::int32_t key = args ? static_cast<SetKeyArgs*>(args)->key : 0;
      return key >= 1 ? f->set_order(key) : kBadRequest;  // 0 would be file order
    }
    case kOpSetKeyValue:
      return args ? f->set_order_from(static_cast<SetKeyArgs*>(args)->key, *fcb) : kBadRequest;
    case kOpGetKey:
      return args ? f->get_key(static_cast<GetKeyArgs*>(args)->key, *fcb) : kBadRequest;
    case kOpGetPosition:
      return args ? f->get_position(static_cast<PositionArgs*>(args)->position, *fcb) : kBadRequest;
    case kOpPosition:
      return args ? f->position(&static_cast<PositionArgs*>(args)->position) : kBadRequest;
    case kOpResetPosition:
      return args ? f->reset_to(static_cast<PositionArgs*>(args)->position) : kBadRequest;
    case kOpRecords:
      return args ? f->records(&static_cast<RecordsArgs*>(args)->count) : kBadRequest;
    case kOpReadAhead: {
      const auto* a = static_cast<const ReadAheadArgs*>(args);
      if (a == nullptr || a->rows < 1) return kBadRequest;
      f->read_ahead(static_cast<std::size_t>(a->rows));
      return kNoError;
    }
    case kOpBegin:
    case kOpCommit:
    case kOpRollback:
      // Write grouping, where the storage end offers it; elsewhere every write stands
      // on its own and a group is refused as unknown.
      if constexpr (requires(File & g) { g.begin(); }) {
        if (op == kOpBegin) return f->begin();
        if (op == kOpCommit) return f->commit();
        return f->rollback();
      } else {
        return kBadRequest;
      }
  }
  return kBadRequest;
}

}  // namespace vx::driver

#endif  // VX_DRIVER_DISPATCH_H_
