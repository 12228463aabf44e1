/*
 * Maps key codes to names and back: printable characters stand for themselves, and the other keys
 * are looked up in kNames, searched in order both ways.
 */
#include "runtime/keys.h"

namespace vx {
namespace {

const struct {
  std::int32_t code;
  const char* name;
} kNames[] = {
    {kKeyTab, "Tab"},
    {kKeyShiftTab, "ShiftTab"},
    {kKeyEnter, "Enter"},
    {kKeyEscape, "Escape"},
    {kKeyUp, "Up"},
    {kKeyDown, "Down"},
    {kKeyPageUp, "PageUp"},
    {kKeyPageDown, "PageDown"},
    {kKeyHome, "Home"},
    {kKeyEnd, "End"},
    {kKeyInsert, "Insert"},
    {kKeyDelete, "Delete"},
    {kKeyNextTab, "NextTab"},
    {kKeyPreviousTab, "PreviousTab"},
    {kKeyDoubleClick, "DoubleClick"},
    {kKeyWheelUp, "WheelUp"},
    {kKeyWheelDown, "WheelDown"},
    {kKeyHistory, "History"},
};

}  // namespace

std::int32_t key_code(const std::string& name) {
  // The byte is read as unsigned, so a Latin-1 byte such as 0xE9 gives 233 rather than a negative
  // code; a one-byte name that is not printable falls through to the table and gives 0.
  if (name.size() == 1 && key_is_char(static_cast<unsigned char>(name[0]))) {
    return static_cast<unsigned char>(name[0]);
  }
  for (const auto& k : kNames)
    if (name == k.name) return k.code;
  return 0;
}

std::string key_name(std::int32_t code) {
  if (key_is_char(code)) return std::string(1, static_cast<char>(code));
  for (const auto& k : kNames)
    if (code == k.code) return k.name;
  return "";
}

}  // namespace vx
