// What a browse and the update procedure it runs on its own thread hand each other: the
// position (a stable record number, RT_FILE_POSITION) of the record chosen for change or
// delete, and, after an insert or change completes, the position of the record written,
// so that the browse can show it selected.
//
// The record buffer is shared by every thread of the process, so the position, not the
// buffer's content, is what passes: the form reads the record again by it. Kept per
// thread and per file; 0 means none.
#ifndef VX_CLASSLIB_CHOSEN_RECORD_H_
#define VX_CLASSLIB_CHOSEN_RECORD_H_

#include <cstdint>

#include "runtime/fcb.h"

namespace vx {

void set_chosen_position(const FCB* file, std::int64_t position);
std::int64_t chosen_position(const FCB* file);

}  // namespace vx

#endif  // VX_CLASSLIB_CHOSEN_RECORD_H_
