// The access-mode protocol that every storage end keeps between the openers of one
// data file, whatever holds its locks (bytes of a lock file, a database server's
// advisory locks).
//
// Slots: a gate, held alone and briefly, makes checking and taking the others one
// step; each opener then holds one shared lock per fact it states about itself: that
// it has the file open, which access it has (read, write) and what it denies others
// (read, write). An open conflicts with another opener when that opener holds a slot
// the open must find free.
#ifndef VX_DRIVER_ACCESS_MODES_H_
#define VX_DRIVER_ACCESS_MODES_H_

#include <cstdint>

namespace vx::driver::access {

enum Slot : int {
  kGate = 0,
  kOpen = 1,
  kHasRead = 2,
  kHasWrite = 3,
  kDeniesRead = 4,
  kDeniesWrite = 5,  // the last slot
};

struct SlotUse {
  bool wanted;
  Slot slot;
};

// What an open with `mode` checks and takes. `mode`: access in the low nibble (0 read,
// 1 write, 2 both), sharing in the high one (0x10 deny all, 0x20 deny write, 0x30 deny
// read, 0x40 deny none, 0x00 taken as deny write).
struct Plan {
  SlotUse checks[4];  // another opener holding one of these refuses the open
  SlotUse takes[5];   // held, shared, while the file is open
};

inline Plan plan_for(std::int32_t mode) {
  int access = mode & 0x0F;
  int share = mode & 0xF0;
  bool want_read = access == 0 || access == 2;
  bool want_write = access == 1 || access == 2;
  bool deny_read = share == 0x10 || share == 0x30;
  bool deny_write = share == 0x00 || share == 0x10 || share == 0x20;
  return Plan{{{want_write, kDeniesWrite},
               {want_read, kDeniesRead},
               {deny_write, kHasWrite},
               {deny_read, kHasRead}},
              {{true, kOpen},
               {want_read, kHasRead},
               {want_write, kHasWrite},
               {deny_read, kDeniesRead},
               {deny_write, kDeniesWrite}}};
}

}  // namespace vx::driver::access

#endif  // VX_DRIVER_ACCESS_MODES_H_
