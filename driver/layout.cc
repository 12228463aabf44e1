/*
 * Builds a checked Layout from the FCB's type, key and memo descriptors and renders it as the
 * declaration text that the data file stores. field_sort_value turns each field of a record image
 * into an integer or into bytes that memcmp orders by value. sort_values gives these per key
 * component. deliver copies a record image and its memos into the program's buffers.
 */
#include "driver/layout.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vx::driver {

namespace {

// Integer and real fields need their exact widths. A decimal holds at most 16 bytes, and places
// must be below 2*size: size 3 has 6 nibbles, one of them the sign, so places may be up to 5.
bool size_fits(FieldType t, std::uint32_t size, std::uint8_t places) {
  switch (t) {
    case FieldType::kLong:
      return size == 4;
    case FieldType::kByte:
      return size == 1;
    case FieldType::kShort:
      return size == 2;
    case FieldType::kReal:
      return size == 8;
    case FieldType::kDecimal:
      return size >= 1 && size <= 16 && places < 2 * size;
    case FieldType::kString:
      return size >= 1;
  }
  return false;
}

std::uint8_t fold(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Latin-1 small letters (the record's texts are one byte a character).
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

template <typename T>
T load_le(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the targets are little-endian, as the records are
  return v;
}

}  // namespace

bool Layout::load(const FCB& fcb) {
  // After a false return the vectors may hold part of the descriptors.
  fields_.clear();
  keys_.clear();
  memos_.clear();
  const TypeDesc* t = type_desc(fcb);
  if (fcb.RECORDLEN <= 0 || t == nullptr || t->count == 0 || t->fields == nullptr) return false;
  record_len_ = static_cast<std::uint32_t>(fcb.RECORDLEN);
  for (std::uint32_t i = 0; i < t->count; ++i) {
    const FieldDesc& d = t->fields[i];
    if (!size_fits(d.type, d.size, d.places)) return false;
    // Two comparisons avoid overflowing offset+size: with length 100 and offset 96, size 4 passes
    // and size 5 fails.
    if (d.offset > record_len_ || d.size > record_len_ - d.offset) return false;
    fields_.push_back({d.label ? d.label : "", d.type, d.offset, d.size, d.places});
  }
  const KeyTable* k = key_table(fcb);
  std::uint32_t key_count = k ? k->count : 0;
  // A missing key table counts as zero keys and must match KEYCOUNT.
  if (key_count != fcb.KEYCOUNT || (key_count > 0 && k->keys == nullptr)) return false;
  for (std::uint32_t i = 0; i < key_count; ++i) {
    const KeyDesc& d = k->keys[i];
    if (d.component_count == 0 || d.components == nullptr) return false;
    Key key{d.attr, {}};
    for (std::uint32_t c = 0; c < d.component_count; ++c) {
      std::uint16_t n = d.components[c];
      // Descriptor components count from 1; they are stored from 0.
      if (n < 1 || n > fields_.size()) return false;
      key.components.push_back(static_cast<std::uint16_t>(n - 1));
    }
    keys_.push_back(std::move(key));
  }
  const MemoTable* m = memo_table(fcb);
  std::uint32_t memo_count = m ? m->count : 0;
  if (memo_count != fcb.MEMOCOUNT || (memo_count > 0 && m->memos == nullptr)) return false;
  for (std::uint32_t i = 0; i < memo_count; ++i) {
    if (m->memos[i].size == 0) return false;
    memos_.push_back({m->memos[i].size});
  }
  return true;
}

// Written into one string with no temporaries: it is built at every open, to be
// compared with the file's.
std::string Layout::declaration() const {
  std::string s;
  // Only an estimate; the string still grows past it.
  s.reserve(16 + fields_.size() * 48 + keys_.size() * 16 + memos_.size() * 16);
  auto number = [&s](std::uint64_t v) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    s.append(buf, end);
  };
  s += "record ";
  number(record_len_);
  s += '\n';
  for (const Field& f : fields_) {
    s += "field ";
    // The type is written as its enum number.
    number(static_cast<int>(f.type));
    s += ' ';
    number(f.offset);
    s += ' ';
    number(f.size);
    s += ' ';
    number(f.places);
    s += ' ';
    // The length before the label keeps a label with blanks or line breaks from blurring the text.
    number(f.label.size());
    s += ':';
    s += f.label;
    s += '\n';
  }
  for (const Key& k : keys_) {
    s += "key ";
    number(k.attr);
    for (std::uint16_t c : k.components) {
      s += ' ';
      // Written from 1 again, as in the descriptors.
      number(c + 1u);
    }
    s += '\n';
  }
  for (const Memo& m : memos_) {
    s += "memo ";
    number(m.size);
    s += '\n';
  }
  return s;
}

void field_sort_value(const Field& f, const char* image, bool no_case, SortValue* out) {
  const char* p = image + f.offset;
  out->is_int = false;
  out->bytes.clear();
  switch (f.type) {
    case FieldType::kLong:
      out->is_int = true;
      out->i = load_le<std::int32_t>(p);
      return;
    case FieldType::kShort:
      out->is_int = true;
      out->i = load_le<std::int16_t>(p);
      return;
    case FieldType::kByte:
      out->is_int = true;
      // The byte is unsigned, 0 to 255.
      out->i = static_cast<std::uint8_t>(*p);
      return;
    case FieldType::kReal: {
      double d = load_le<double>(p);
      // -0 equals 0, and the assignment gives it +0's bits.
      if (d == 0) d = 0;  // -0 and +0 are one value
      std::uint64_t bits;
      if (std::isnan(d)) {
        bits = 0x7FF8000000000000ull;  // every NaN is one value, after +infinity
      } else {
        std::memcpy(&bits, &d, sizeof bits);
      }
      // Flipping makes the unsigned big-endian bytes order as the doubles do.
      bits = (bits >> 63) ? ~bits : bits | 0x8000000000000000ull;
      out->bytes.resize(8);
      // Most significant byte first, so memcmp compares as the integer does.
      for (int i = 0; i < 8; ++i) out->bytes[i] = static_cast<char>(bits >> (56 - 8 * i));
      return;
    }
    case FieldType::kDecimal: {
      // Packed decimal: the first nibble is the sign (0 positive, anything else
      // negative), the other 2*size-1 nibbles are digits, most significant first.
      // Sorted as a sign byte then one byte a digit, negatives complemented, so that
      // memcmp orders by value; -0 is 0.
      std::uint32_t ndigits = 2 * f.size - 1;
      std::string digits(ndigits, 0);
      bool nonzero = false;
      for (std::uint32_t i = 0; i < ndigits; ++i) {
        // Nibble numbers skip the sign nibble; odd ones are the low half of byte nib/2. With size
        // 2, digits come from byte 0 low, byte 1 high and byte 1 low.
        std::uint32_t nib = i + 1;
        std::uint8_t b = static_cast<std::uint8_t>(p[nib / 2]);
        std::uint8_t d = (nib % 2) ? (b & 0x0F) : (b >> 4);
        // Nibbles above 9 count as 9.
        if (d > 9) d = 9;
        digits[i] = static_cast<char>(d);
        nonzero |= d != 0;
      }
      // All-zero digits ignore the sign, so -0 and 0 give equal bytes.
      bool negative = nonzero && (static_cast<std::uint8_t>(p[0]) >> 4) != 0;
      out->bytes.reserve(ndigits + 1);
      // Negatives take sign byte 0 and complemented digits: -12 gives 0 9 8 7, -3 gives 0 9 9 6,
      // so -12 sorts first.
      out->bytes.push_back(negative ? 0 : 1);
      for (char d : digits) out->bytes.push_back(negative ? static_cast<char>(9 - d) : d);
      return;
    }
    case FieldType::kString: {
      if (!no_case) {
        // Case-sensitive keys compare all bytes, trailing blanks and NULs included.
        out->bytes.assign(p, f.size);
        return;
      }
      std::uint32_t n = f.size;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
      out->bytes.resize(n);
      for (std::uint32_t i = 0; i < n; ++i)
        out->bytes[i] = static_cast<char>(fold(static_cast<std::uint8_t>(p[i])));
      return;
    }
  }
}

void Layout::sort_values(std::size_t k, const char* image, std::vector<SortValue>* out) const {
  const Key& key = keys_[k];
  // One value per component, in component order.
  out->resize(key.components.size());
  for (std::size_t c = 0; c < key.components.size(); ++c)
    field_sort_value(fields_[key.components[c]], image, key.no_case(), &(*out)[c]);
}

void Layout::deliver(const std::string& image, const std::vector<std::string>& memos,
                     const FCB& fcb) const {
  // Copies as many bytes as the image read from storage holds.
  std::memcpy(record_buffer(fcb), image.data(), image.size());
  for (std::size_t m = 0; m < memos.size(); ++m) deliver_memo(fcb, m, memos[m]);
}

}  // namespace vx::driver
