// The settings-file manager: reads a plain INI file ("[section]" lines, "key=value"
// lines, ";" or "#" comments) from the current folder. It never creates or writes a
// file: a missing file simply has no settings.
//
// Contract:
//  - Init reads the whole file once. A UTF-8 byte-order mark before the first line is
//    skipped. Section and key names are case-blind; values are trimmed of blanks.
//  - file_state tells a file that is not there (kAbsent: every key is absent) from one
//    that is there but could not be read (kUnreadable: permissions, a folder, a read
//    error, a dangling link); file_problem then says why.
//  - Fetch gives one key as absent, a value, or malformed. A key is malformed when it
//    occurs more than once in its section (even in two blocks of the same section),
//    when its value is a list of only separators (commas, semicolons, blanks), or when
//    the file is unreadable (then every key is). A malformed key carries a problem
//    text for the log, and no value.
//  - A setting that guards access (who may connect, what is loaded, TLS) reads itself
//    with Fetch and fails closed on kMalformed: it narrows access instead of falling
//    back to its default. An empty value ("Key=") reads as kValue with an empty text;
//    each setting says what that means.
//  - TryFetch is the plain read for settings that widen nothing: the value of the
//    key's last occurrence, `fallback` when the key is absent or the file unreadable.
//  - Not thread-safe: Init and Kill run at start-up and take-down; reads may come from
//    any thread in between.
#ifndef VX_CLASSLIB_INIMANAGER_H_
#define VX_CLASSLIB_INIMANAGER_H_

#include <map>
#include <string>

namespace vx {

enum class IniFileState { kAbsent, kRead, kUnreadable };

struct IniValue {
  enum State { kAbsent, kValue, kMalformed };
  State state = kAbsent;
  std::string value;    // kValue only
  std::string problem;  // kMalformed only, e.g. "[Server] AllowFrom is given twice"
  bool absent() const { return state == kAbsent; }
  bool malformed() const { return state == kMalformed; }
};

class IniClass {
 public:
  // Reads `file_name`; false when it could not be read (absent or unreadable: see
  // file_state). The manager is usable either way.
  bool Init(const std::string& file_name);
  void Kill();

  const std::string& file_name() const { return file_name_; }
  IniFileState file_state() const { return state_; }
  // Why the file could not be read, e.g. "vxdemoabc.INI cannot be read (Permission
  // denied)"; empty unless file_state() is kUnreadable.
  const std::string& file_problem() const { return file_problem_; }

  IniValue Fetch(const std::string& section, const std::string& key) const;
  // The value of `key` in `section` (both case-blind); `fallback` when absent.
  std::string TryFetch(const std::string& section, const std::string& key,
                       const std::string& fallback = "") const;

 private:
  struct Entry {
    std::string value;  // the last occurrence's
    int count = 0;
    std::string section, key;  // as first written, for problem texts
  };
  void parse(const std::string& text);

  std::string file_name_;
  IniFileState state_ = IniFileState::kAbsent;
  std::string file_problem_;
  std::map<std::string, Entry> values_;  // "SECTION\nKEY"
};

}  // namespace vx

#endif  // VX_CLASSLIB_INIMANAGER_H_
