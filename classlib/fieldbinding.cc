/*
 * Binds one field of a record buffer to a control's text: bind_field picks a Binding by the
 * field's type, whose show formats the field's bytes under a picture and whose take reads typed
 * text back into those bytes. take returns false and leaves the field untouched when the text is
 * not a value the field can hold. Numbers pass through a double; strings and memos are cut to size
 * and padded with blanks. clear_record resets a whole record the same way.
 */
#include "classlib/fieldbinding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/packed_decimal.h"
#include "runtime/picture.h"

namespace vx {
namespace {

// An all-blank string gives npos from find_last_not_of, and npos + 1 wraps to 0, so erase empties
// it.
std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Ten to the power `places`, built by repeated multiplication: 2 places gives 100.
double scale_of(std::uint8_t places) {
  double s = 1;
  for (std::uint8_t i = 0; i < places; ++i) s *= 10;
  return s;
}

// What the user typed, read under the control's picture. A control without a picture
// of its own takes the field's.
bool read_typed(const std::string& text, const std::string& picture, const FieldDesc& f,
                PictureInput* in) {
  const std::string& p = picture.empty() && f.picture != nullptr ? std::string(f.picture) : picture;
  *in = parse_picture_input(text, p);
  return in->ok;
}

std::string show(const std::string& picture, const FieldDesc& f, double value) {
  std::string p = picture.empty() && f.picture != nullptr ? f.picture : picture;
  return format_picture(value, p);
}

// Goes through memcpy, so a field at any offset in the record is read without alignment or
// aliasing concerns.
template <typename T>
T load(const char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
template <typename T>
void store(char* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// An integer field of type T: the value the picture read must be whole and in T's range.
template <typename T>
Binding bind_integer(const FieldDesc& f, char* at) {
  Binding b;
  b.show = [f, at](const std::string& picture) {
    return show(picture, f, static_cast<double>(load<T>(at)));
  };
  b.take = [f, at](const std::string& text, const std::string& picture) {
    PictureInput in;
    if (!read_typed(text, picture, f, &in)) return false;
    // Fractions are refused rather than rounded: 3.5 fails, 4.0 is stored as 4.
    double r = std::nearbyint(in.number);
    if (r != in.number) return false;
    // Range is T's own; for kByte (uint8_t) both -1 and 300 are refused.
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max())) {
      return false;
    }
    store<T>(at, static_cast<T>(r));
    return true;
  };
  return b;
}

Binding bind_real(const FieldDesc& f, char* at) {
  Binding b;
  b.show = [f, at](const std::string& picture) { return show(picture, f, load<double>(at)); };
  b.take = [f, at](const std::string& text, const std::string& picture) {
    PictureInput in;
    // NaN or infinity from the picture reader is refused.
    if (!read_typed(text, picture, f, &in) || !std::isfinite(in.number)) return false;
    store<double>(at, in.number);
    return true;
  };
  return b;
}

Binding bind_packed(const FieldDesc& f, char* at) {
  auto* bytes = reinterpret_cast<unsigned char*>(at);
  Binding b;
  b.show = [f, bytes](const std::string& picture) {
    return show(picture, f, static_cast<double>(packed_decode(bytes, f.size)) / scale_of(f.places));
  };
  b.take = [f, bytes](const std::string& text, const std::string& picture) {
    PictureInput in;
    if (!read_typed(text, picture, f, &in)) return false;
    // With 2 places, 12.345 scales to 1234.5 and rounds to 1234, a gap of 0.5 over the tolerance,
    // so it is refused; 12.34 scales to about 1234.0 and passes.
    double scaled = in.number * scale_of(f.places);
    double whole = std::nearbyint(scaled);
    // Digits past the field's places would be lost: refused rather than rounded away.
    if (std::fabs(scaled - whole) > 1e-6 * std::fmax(1.0, std::fabs(scaled))) return false;
    // A value with more digits than the field's bytes hold is refused; otherwise packed_encode's
    // own result is what take returns.
    if (std::fabs(whole) > static_cast<double>(packed_max(f.size))) return false;
    return packed_encode(static_cast<std::int64_t>(whole), f.size, bytes);
  };
  return b;
}

Binding bind_string(const FieldDesc& f, char* at) {
  Binding b;
  b.show = [f, at](const std::string& picture) {
    std::string raw(at, f.size);
    if (picture.empty()) return rtrim(raw);
    return rtrim(format_picture_text(raw, picture));
  };
  b.take = [f, at](const std::string& text, const std::string& picture) {
    std::string v = text;
    if (!picture.empty()) {
      PictureInput in = parse_picture_input(text, picture);
      if (!in.ok) return false;
      v = in.text;
    }
    std::size_t n = std::min<std::size_t>(v.size(), f.size);
    // Blanking first keeps no tail of a longer earlier value behind a shorter new one.
    std::memset(at, ' ', f.size);
    std::memcpy(at, v.data(), n);
    return true;
  };
  return b;
}

}  // namespace

Binding bind_field(const TypeDesc& desc, std::int32_t number, char* record) {
  // A number outside 1..count yields an empty Binding, as does an unlisted type below.
  if (number < 1 || static_cast<std::uint32_t>(number) > desc.count) return Binding{};
  const FieldDesc& f = desc.fields[number - 1];
  char* at = record + f.offset;
  switch (f.type) {
    case FieldType::kLong:
      return bind_integer<std::int32_t>(f, at);
    case FieldType::kShort:
      return bind_integer<std::int16_t>(f, at);
    case FieldType::kByte:
      return bind_integer<std::uint8_t>(f, at);
    case FieldType::kReal:
      return bind_real(f, at);
    case FieldType::kDecimal:
      return bind_packed(f, at);
    case FieldType::kString:
      return bind_string(f, at);
  }
  return Binding{};
}

Binding bind_memo(char* buffer, std::size_t size) {
  Binding b;
  b.show = [buffer, size](const std::string&) { return rtrim(std::string(buffer, size)); };
  // A memo ignores the picture: text is taken as typed, cut to the buffer's size.
  b.take = [buffer, size](const std::string& text, const std::string&) {
    std::size_t n = std::min(text.size(), size);
    std::memset(buffer, ' ', size);
    std::memcpy(buffer, text.data(), n);
    return true;
  };
  return b;
}

void clear_record(const TypeDesc& desc, char* record) {
  for (std::uint32_t i = 0; i < desc.count; ++i) {
    const FieldDesc& f = desc.fields[i];
    // Strings are reset to blanks, every other type to zero bytes.
    std::memset(record + f.offset, f.type == FieldType::kString ? ' ' : 0, f.size);
  }
}

}  // namespace vx
