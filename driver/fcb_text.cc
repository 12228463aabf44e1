/*
 * Reads two FCB texts: the physical name, cut at its length and trimmed of trailing blanks, and a
 * driver-string option's value. A negative LEN means the text runs to its NUL; otherwise strnlen
 * bounds it by LEN.
 */
#include "driver/fcb_text.h"

#include <cstring>

namespace vx::driver {

std::string physical_name(const FCB& fcb) {
  const char* s = reinterpret_cast<const char*>(fcb.PHYNAME.STR);
  if (s == nullptr) return {};
  std::size_t n =
      fcb.PHYNAME.LEN < 0 ? std::strlen(s) : strnlen(s, static_cast<std::size_t>(fcb.PHYNAME.LEN));
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s, n);
}

std::string driver_option(const FCB& fcb, const char* keyword) {
  const char* s = reinterpret_cast<const char*>(fcb.DRVSTR.STR);
  if (s == nullptr) return {};
  std::string text =
      fcb.DRVSTR.LEN < 0 ? std::string(s) : std::string(s, strnlen(s, fcb.DRVSTR.LEN));
  // The first occurrence anywhere in the text is taken.
  std::size_t at = text.find(keyword);
  if (at == std::string::npos) return {};
  std::size_t start = at + std::strlen(keyword);
  // E.g. "/PG= a b /X=1" gives " a b ", then "a b" after trimming.
  std::size_t end = text.find(" /", start);
  std::string value =
      text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::size_t b = value.find_first_not_of(' '), e = value.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
}

}  // namespace vx::driver
