/*
 * Reads the driver string that [Files] SUBJECT gives and checks that its server form fits
 * SubjectDriverString. At start-up the string is stored in three places: a copy kept for the
 * process's life for windows that restore it, SubjectDriverString, and the record server's driver
 * string. subject_driver_setting validates the string, server_driver_string_for derives the server
 * form, and apply_subject_driver_setting ties the two together, halting with a message box on a
 * bad setting.
 */
#include "app/driver_setting.h"

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdembc.h"
#include "runtime/msgbox.h"
#include "server/served_file.h"

namespace vx::app {
namespace {

constexpr const char* kDefault = "/DRIVER=C4TPSX.DLL";
constexpr const char* kServerOption = " /SERVER";

std::string& start_string() {
  // Never deleted, so the string is not destroyed at exit and the pointer
  // start_subject_driver_string returns stays usable until the next assignment.
  static auto* s = new std::string(kDefault);
  return *s;
}

}  // namespace

bool subject_driver_setting(const IniClass& ini, std::string* out, std::string* problem) {
  std::string ignored;
  if (problem == nullptr) problem = &ignored;
  problem->clear();
  *out = kDefault;
  if (ini.file_state() == IniFileState::kUnreadable) return true;
  IniValue value = ini.Fetch("Files", "SUBJECT");
  if (value.malformed()) {
    *problem = ini.file_name() + ": " + value.problem;
    return false;
  }
  if (value.value.empty()) return true;
  // The server form, with " /SERVER" added, must fit, and the -1 leaves room for the terminating
  // zero. A 250-character string with nothing dropped becomes 258 characters, more than 255, and
  // is refused.
  if (server_driver_string_for(value.value).size() > sizeof SubjectDriverString - 1) {
    *problem = "The driver string of SUBJECT in " + ini.file_name() + " is too long";
    return false;
  }
  *out = value.value;
  return true;
}

std::string server_driver_string_for(const std::string& start) {
  std::string out;
  std::size_t i = 0;
  // Options are blank-separated words starting with "/"; a value with blanks (as
  // "/PG=host=a dbname=b") runs on to the next option.
  while (i < start.size()) {
    // Searching from i + 1 skips the current option's own "/". For "/DRIVER=X /CLIENT /HOST=h" the
    // options are "/DRIVER=X", "/CLIENT" and "/HOST=h"; the last two are dropped, giving
    // "/DRIVER=X /SERVER".
    std::size_t next = start.find(" /", i + 1);
    std::string option = start.substr(i, next == std::string::npos ? next : next - i);
    std::size_t b = option.find_first_not_of(' ');
    std::string word = b == std::string::npos ? "" : option.substr(b);
    bool drop = word == "/CLIENT" || word.rfind("/HOST=", 0) == 0;
    if (!drop && !word.empty()) out += (out.empty() ? "" : " ") + word;
    if (next == std::string::npos) break;
    i = next + 1;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + kServerOption;
}

void apply_subject_driver_setting() {
  std::string value, problem;
  if (!subject_driver_setting(IniManager, &value, &problem)) {
    RT_MessageBox(problem.c_str(), "Settings");
    // The program could not start as configured: not a success.
    RT_HALT(1);
  }
  start_string() = value;
  set_subject_driver_string(value.c_str());
  vx::server::set_server_driver_string(server_driver_string_for(value));
}

const char* start_subject_driver_string() {
  return start_string().c_str();
}

}  // namespace vx::app
