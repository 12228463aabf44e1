#include "classlib/inimanager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace vx {
namespace {

// A settings file is a few lines; anything far larger is not one.
constexpr off_t kMaxFileSize = 1 << 20;

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "Key= , ;" is a list with nothing in it: a setting that meant to name something and
// names nothing, which must not read as "not given".
bool only_separators(const std::string& value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (c != ',' && c != ';' && !std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The whole file into *text; false with *why when it is there but cannot be read,
// false with an empty *why when it is not there at all.
bool read_whole(const std::string& name, std::string* text, std::string* why) {
  why->clear();
  // O_NONBLOCK: a FIFO in its place must not hold start-up until someone writes.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    // Only a name that is not there at all is "no file"; a dangling link is a file
    // someone meant to be read.
    if (err == ENOENT && ::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return false;
    *why = std::strerror(err);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    ok = false;
  } else if (st.st_size > kMaxFileSize) {
    *why = "larger than 1 MiB";
    ok = false;
  }
  char buffer[4096];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      *why = "larger than 1 MiB";
      ok = false;
    } else {
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool IniClass::Init(const std::string& file_name) {
  file_name_ = file_name;
  values_.clear();
  file_problem_.clear();
  std::string text, why;
  if (!read_whole(file_name, &text, &why)) {
    state_ = why.empty() ? IniFileState::kAbsent : IniFileState::kUnreadable;
    if (!why.empty()) file_problem_ = file_name + " cannot be read (" + why + ")";
    return false;
  }
  state_ = IniFileState::kRead;
  parse(text);
  return true;
}

void IniClass::parse(const std::string& text) {
  std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
  std::string line, section, section_name;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close != std::string::npos) {
        section_name = trim(line.substr(1, close - 1));
        section = upper(section_name);
      }
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    Entry& e = values_[section + "\n" + upper(key)];
    if (e.count++ == 0) {
      e.section = section_name;
      e.key = key;
    }
    e.value = trim(line.substr(eq + 1));
  }
}

void IniClass::Kill() {
  values_.clear();
}

IniValue IniClass::Fetch(const std::string& section, const std::string& key) const {
  IniValue v;
  if (state_ == IniFileState::kUnreadable) {
    v.state = IniValue::kMalformed;
    v.problem = file_problem_;
    return v;
  }
  auto it = values_.find(upper(section) + "\n" + upper(key));
  if (it == values_.end()) return v;
  const Entry& e = it->second;
  std::string name = "[" + e.section + "] " + e.key;
  if (e.count > 1) {
    v.state = IniValue::kMalformed;
    v.problem = name + " is given " + std::to_string(e.count) + " times";
  } else if (only_separators(e.value)) {
    v.state = IniValue::kMalformed;
    v.problem = name + "=" + e.value + " lists nothing";
  } else {
    v.state = IniValue::kValue;
    v.value = e.value;
  }
  return v;
}

std::string IniClass::TryFetch(const std::string& section, const std::string& key,
                               const std::string& fallback) const {
  auto it = values_.find(upper(section) + "\n" + upper(key));
  return it == values_.end() ? fallback : it->second.value;
}

}  // namespace vx
