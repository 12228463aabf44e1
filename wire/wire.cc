/*
 * Turns integers and header text into the wire's byte layout and back, and measures a value
 * without its trailing blanks. Integers go through encode_le32, so the byte order never depends on
 * the host. trimmed_length checks the end of the value in large blocks first, then small ones.
 */
#include "wire/wire.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vx::wire {

std::atomic<std::int32_t> VX_LASTERRORCODE{0};

std::string LONGTOSTRING(std::int32_t LVAR) {
  char bytes[4];
  encode_le32(bytes, LVAR);
  return std::string(bytes, 4);
}

void encode_header(char* out, std::int32_t action, std::int32_t file_id,
                   std::string_view addl_info) {
  encode_le32(out, action);
  encode_le32(out + 4, file_id);
  // The text is cut at 12 bytes, then padded with blanks up to 12. For example, "AB" gives 2 text
  // bytes followed by 10 blanks.
  std::size_t n = addl_info.size() < kAddlInfoSize ? addl_info.size() : kAddlInfoSize;
  if (n > 0) std::memcpy(out + 8, addl_info.data(), n);
  std::memset(out + 8 + n, ' ', kAddlInfoSize - n);
}

std::int32_t STRINGTOLONG(std::string_view SVAR) {
  unsigned char bytes[4] = {' ', ' ', ' ', ' '};
  // A text shorter than 4 bytes keeps the blank padding, so "A" reads as the bytes A, blank,
  // blank, blank.
  if (!SVAR.empty()) std::memcpy(bytes, SVAR.data(), SVAR.size() < 4 ? SVAR.size() : 4);
  std::uint32_t u = bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
                    (std::uint32_t{bytes[3]} << 24);
  return static_cast<std::int32_t>(u);
}

std::string text_field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::size_t trimmed_length(std::string_view value) {
  const char* p = value.data();
  std::size_t n = value.size();
  // A memo is mostly the blanks that pad it, and every reply carries one: 64 blanks
  // at a time first where the processor compares 16 bytes in one step, then eight.
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  auto blank16 = [&](const char* q) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), blanks);
  };
  // Each loop strips a whole block from the end only when every byte in it is a blank. The first
  // block that holds any other byte ends that loop.
  while (n >= 64) {
    const char* q = p + n - 64;
    __m128i all = _mm_and_si128(_mm_and_si128(blank16(q), blank16(q + 16)),
                                _mm_and_si128(blank16(q + 32), blank16(q + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    n -= 64;
  }
#endif
  constexpr std::uint64_t kEightBlanks = 0x2020202020202020ULL;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    if (word != kEightBlanks) break;
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

}  // namespace vx::wire
