// Key codes: what a key action (UserAction::kKey) and the key event (kEventKey) carry.
// A printable character (32..255, Latin-1) is its own code; the other keys have codes
// above 255. The history key's code, 734, is the one programs ask for by number.
#ifndef VX_RUNTIME_KEYS_H_
#define VX_RUNTIME_KEYS_H_

#include <cstdint>
#include <string>

namespace vx {

constexpr std::int32_t kKeyTab = 0x109;
constexpr std::int32_t kKeyShiftTab = 0x10A;
constexpr std::int32_t kKeyEnter = 0x10D;
constexpr std::int32_t kKeyEscape = 0x11B;
constexpr std::int32_t kKeyUp = 0x126;
constexpr std::int32_t kKeyDown = 0x128;
constexpr std::int32_t kKeyPageUp = 0x121;
constexpr std::int32_t kKeyPageDown = 0x122;
constexpr std::int32_t kKeyHome = 0x124;
constexpr std::int32_t kKeyEnd = 0x123;
constexpr std::int32_t kKeyInsert = 0x12D;
constexpr std::int32_t kKeyDelete = 0x12E;
constexpr std::int32_t kKeyNextTab = 0x140;      // Ctrl+Tab, Ctrl+PgDn: the sheet's next tab
constexpr std::int32_t kKeyPreviousTab = 0x141;  // Ctrl+Shift+Tab, Ctrl+PgUp
constexpr std::int32_t kKeyDoubleClick = 0x150;  // a double click on a list row
// The mouse wheel on a paged list, one record a code: the page moves, not the selection.
constexpr std::int32_t kKeyWheelUp = 0x151;
constexpr std::int32_t kKeyWheelDown = 0x152;
constexpr std::int32_t kKeyHistory = 734;  // "Previous value" (F12 and Ctrl+Shift+V)

// The code of a key name ("Up", "PageDown", "History", ... as key_name gives them) or
// of one printable character; 0 for anything else.
std::int32_t key_code(const std::string& name);
// The name of a key code; a printable character is itself; "" for an unknown code.
std::string key_name(std::int32_t code);
// True for the codes of printable characters.
inline bool key_is_char(std::int32_t code) {
  return code >= 32 && code <= 255 && code != 127;
}

}  // namespace vx

#endif  // VX_RUNTIME_KEYS_H_
