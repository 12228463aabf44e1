// Record fields as a form shows and edits them: a binding of one field of a record
// image, found through the record's type description, and the clearing of a record
// for a new entry.
//
// Contract:
//  - bind_field(desc, number, record) shows field `number` (from 1) of the record
//    image at `record` through the control's picture and takes what the user types
//    back into the image. The image may be unaligned (records are packed): every
//    access copies bytes.
//  - Take refuses (returns false, the image unchanged) any text that does not fit the
//    picture, or whose value does not fit the field: a 1-byte integer takes 0..255, a
//    4-byte one any 32-bit signed value, a packed decimal its places and no more
//    digits than its bytes hold. Text is cut to the picture's and the field's width.
//  - bind_memo(buffer, size) shows a memo without its trailing blanks and takes any
//    text, cut to `size` and padded with blanks.
//  - clear_record() sets each field to blanks (text) or zero (numbers).
#ifndef VX_CLASSLIB_FIELDBINDING_H_
#define VX_CLASSLIB_FIELDBINDING_H_

#include <cstddef>
#include <cstdint>

#include "runtime/fcb.h"
#include "runtime/window.h"

namespace vx {

Binding bind_field(const TypeDesc& desc, std::int32_t number, char* record);
Binding bind_memo(char* buffer, std::size_t size);
void clear_record(const TypeDesc& desc, char* record);

}  // namespace vx

#endif  // VX_CLASSLIB_FIELDBINDING_H_
