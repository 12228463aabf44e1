/*
 * Serves view operations on a record file and turns single record fields into text, numbers or
 * lowest values. A View holds its file, the chosen field numbers and a projection buffer as long
 * as those fields together. `view_driver` carries out each op on the file; after Next or Previous
 * it copies the chosen fields back to back into the projection and notes the file position. `Call`
 * reaches the driver through `g_entry`, which stays null until `RT_VIEW_RESOLVE` copies
 * `RT_VIEW_SLOT` once; until then `Call` fails with kBadRequest.
 */
#include "runtime/view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/packed_decimal.h"

namespace vx {

std::int32_t view_driver(std::int32_t op, View* view, ViewArgs* args);

namespace {

ViewEntry g_entry = nullptr;
std::once_flag g_resolve_once;
int g_resolutions = 0;

}  // namespace

// The view driver: the record file's own moves, then the projection copied out of the
// record buffer at once, while the caller still holds the file.
std::int32_t view_driver(std::int32_t op, View* view, ViewArgs* args) {
  FCB* f = view->file_;
  if (f == nullptr) {
    RT_seterror(kFileNotOpen);
    return kFileNotOpen;
  }
  std::int32_t rc = kBadRequest;
  switch (op) {
    case kViewOrder:
      // Number 0 means the file's own order; any other number selects that key.
      rc = args->number == 0 ? RT_FILE_SETf(f) : RT_FILE_SETk(f, args->number);
      break;
    case kViewFromKey:
      // The caller's image must hold at least RECORDLEN bytes; it fills the whole record buffer
      // before positioning on the key.
      std::memcpy(record_buffer(*f), args->image, static_cast<std::size_t>(f->RECORDLEN));
      rc = RT_FILE_SETkk(f, args->number);
      break;
    case kViewFromPosition:
      rc = args->number == 0 ? RT_FILE_SETf(f) : RT_FILE_SETk(f, args->number);
      // The position is reset only when choosing the order succeeded.
      if (rc == kNoError) rc = RT_FILE_RESET(f, args->position);
      break;
    case kViewReadAhead: {
      // A driver without read-ahead reads as it always does.
      ReadAheadArgs hint{args->number};
      // The driver's result is ignored and the op always reports success.
      RT_FILE_CALL(f, kOpReadAhead, &hint);
      rc = kNoError;
      break;
    }
    case kViewNext:
    case kViewPrevious: {
      rc = op == kViewNext ? RT_FILE_NEXT(f) : RT_FILE_PREVIOUS(f);
      if (rc != kNoError) break;
      const char* record = record_buffer(*f);
      // The projection follows `fields_` order and is exactly `projection_size_` bytes. For
      // example, fields of sizes 4 and 10 land at bytes 0–3 and 4–13.
      char* out = view->projection_.data();
      for (std::size_t i = 0; i < view->fields_.size(); ++i) {
        const FieldDesc& d = view->field(i);
        std::memcpy(out, record + d.offset, d.size);
        out += d.size;
      }
      view->position_ = RT_FILE_POSITION(f);
      rc = kNoError;
      break;
    }
    default:
      break;
  }
  // The runtime error is set for every op, success and unknown ops included.
  RT_seterror(rc);
  return rc;
}

void View::Init(FCB* file) {
  file_ = file;
  fields_.clear();
  projection_size_ = 0;
  projection_.clear();
  position_ = 0;
}

void View::AddField(std::int32_t field) {
  const TypeDesc* t = file_ != nullptr ? type_desc(*file_) : nullptr;
  // Field numbers are 1-based. With no file, or a number outside 1..count, the field is skipped
  // without an error.
  if (t == nullptr || field < 1 || static_cast<std::uint32_t>(field) > t->count) return;
  fields_.push_back(field);
  projection_size_ += t->fields[field - 1].size;
  // The projection is refilled with blanks each time, so anything read before is lost.
  projection_.assign(projection_size_, ' ');
}

void View::Close() {
  // Only the position is reset; the file and the fields stay.
  position_ = 0;
}

const FieldDesc& View::field(std::size_t i) const {
  return type_desc(*file_)->fields[fields_[i] - 1];
}

std::int32_t View::Call(std::int32_t op, ViewArgs* args) {
  if (g_entry == nullptr) {
    RT_seterror(kBadRequest);
    return kBadRequest;
  }
  return g_entry(op, this, args);
}

std::string field_text(const FieldDesc& f, const char* base) {
  std::string out;
  field_text(f, base, &out);
  return out;
}

void field_text(const FieldDesc& f, const char* base, std::string* out) {
  const char* p = base + f.offset;
  char text[320];  // sign, 20 whole digits, point, up to 255 decimals
  char* end = text;
  switch (f.type) {
    case FieldType::kLong: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      end = std::to_chars(text, text + sizeof text, v).ptr;
      break;
    }
    case FieldType::kShort: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      end = std::to_chars(text, text + sizeof text, v).ptr;
      break;
    }
    case FieldType::kByte:
      end = std::to_chars(text, text + sizeof text, static_cast<unsigned char>(*p)).ptr;
      break;
    case FieldType::kDecimal: {
      std::int64_t v = packed_decode(reinterpret_cast<const unsigned char*>(p), f.size);
      if (f.places == 0) {
        end = std::to_chars(text, text + sizeof text, v).ptr;
        break;
      }
      // Whole and fractional parts are written separately. For example, v = −12345 with 2 places
      // gives "-123.45", and v = 5 with 3 places gives "0", ".", two pad zeros, then "5", that is
      // "0.005".
      std::uint64_t mag = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
      std::uint64_t scale = 1;
      for (int i = 0; i < f.places; ++i) scale *= 10;
      if (v < 0) *end++ = '-';
      end = std::to_chars(end, text + 24, mag / scale).ptr;
      *end++ = '.';
      char fraction[24];
      char* fraction_end = std::to_chars(fraction, fraction + sizeof fraction, mag % scale).ptr;
      for (auto i = fraction_end - fraction; i < f.places; ++i) *end++ = '0';
      end = std::copy(fraction, fraction_end, end);
      break;
    }
    case FieldType::kReal: {
      double v;
      std::memcpy(&v, p, 8);
      // Seventeen significant digits are enough to give back the same double when the text is read
      // again.
      int n = std::snprintf(text, 64, "%.17g", v);
      end = text + std::clamp(n, 0, 63);
      break;
    }
    case FieldType::kString: {
      std::size_t n = f.size;
      // Long fields mostly end in a long run of blanks or NULs (a browse row's
      // position field holds 8 bytes in 1024): skip whole words of them first.
      constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
      // Whole 8-byte words from the end are dropped while each is all zeros or all blanks; a word
      // that mixes them stops the loop, and the byte loop finishes the trim. For a 1024-byte field
      // with 8 bytes of data, that means 127 word checks.
      for (std::uint64_t w; n >= sizeof w; n -= sizeof w) {
        std::memcpy(&w, p + n - sizeof w, sizeof w);
        if (w != 0 && w != kBlanks) break;
      }
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
      out->assign(p, n);
      return;
    }
  }
  out->assign(text, end);
}

double field_number(const FieldDesc& f, const char* base) {
  const char* p = base + f.offset;
  switch (f.type) {
    case FieldType::kLong: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case FieldType::kShort: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case FieldType::kByte:
      return static_cast<unsigned char>(*p);
    case FieldType::kDecimal:
      // For example, packed 12345 with 2 places gives 123.45.
      return static_cast<double>(packed_decode(reinterpret_cast<const unsigned char*>(p), f.size)) /
             std::pow(10.0, f.places);
    case FieldType::kReal: {
      double v;
      std::memcpy(&v, p, 8);
      // NaN and the infinities read as 0.
      return std::isfinite(v) ? v : 0;
    }
    case FieldType::kString:
      return 0;
  }
  return 0;
}

void field_lowest(const FieldDesc& f, char* base) {
  char* p = base + f.offset;
  switch (f.type) {
    case FieldType::kLong: {
      std::int32_t v = std::numeric_limits<std::int32_t>::min();
      std::memcpy(p, &v, 4);
      break;
    }
    case FieldType::kShort: {
      std::int16_t v = std::numeric_limits<std::int16_t>::min();
      std::memcpy(p, &v, 2);
      break;
    }
    case FieldType::kByte:
      *p = 0;
      break;
    case FieldType::kDecimal:
      // Negative sign nibble, every digit 9: the most negative value.
      std::memset(p, 0x99, f.size);
      p[0] = static_cast<char>(0x19);
      break;
    case FieldType::kReal: {
      double v = -std::numeric_limits<double>::infinity();
      std::memcpy(p, &v, 8);
      break;
    }
    case FieldType::kString:
      // The lowest string is all NUL bytes.
      std::memset(p, 0, f.size);
      break;
  }
}

}  // namespace vx

// Read once by `RT_VIEW_RESOLVE`; a change to it after that never reaches `Call`.
vx::ViewEntry RT_VIEW_SLOT = &vx::view_driver;

int RT_VIEW_RESOLVE() {
  // Every call returns 1, since the counter rises only inside `call_once`.
  std::call_once(vx::g_resolve_once, [] {
    vx::g_entry = RT_VIEW_SLOT;
    ++vx::g_resolutions;
  });
  return vx::g_resolutions;
}
