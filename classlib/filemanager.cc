#include "classlib/filemanager.h"

#include <cstring>

#include "runtime/error.h"
#include "runtime/files.h"

namespace vx {

void FileManager::Init(FCB* file, ErrorReporter errors) {
  file_ = file;
  errors_ = std::move(errors);
}

void FileManager::UseFile(const TypeDesc* desc, std::int32_t size, char* buffer) {
  desc_ = desc;
  size_ = size;
  buffer_ = buffer;
}

void FileManager::AddKey(std::int32_t number, const std::string& description, bool auto_number) {
  keys_.push_back(Key{number, description, auto_number});
}

int FileManager::opened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return file_ == nullptr ? 0 : open_count_;
}

void FileManager::report(std::int32_t code, const std::string& what) {
  if (!errors_) return;
  std::string name;
  if (file_ != nullptr && file_->PHYNAME.STR != 0) {
    const char* s = reinterpret_cast<const char*>(file_->PHYNAME.STR);
    name = file_->PHYNAME.LEN >= 0 ? std::string(s, file_->PHYNAME.LEN) : std::string(s);
  }
  std::string text = what + " " + name + ": " + RT_ERROR(code) + " (" + std::to_string(code) + ")";
  // The driver's word on the cause, when it has one (a database's message, a full disk).
  const char* cause = RT_ERRCODE() == code ? RT_ERRORTEXT() : "";
  if (*cause != '\0') text += ": " + std::string(cause);
  errors_(code, text);
}

namespace {

// Whether the last refusal was the driver's "the place cannot be written".
bool read_only_place() {
  return RT_ERRCODE() == kAccessDenied && std::strcmp(RT_ERRORTEXT(), kReadOnlyPlaceText) == 0;
}

}  // namespace

std::int32_t FileManager::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr) {
    RT_seterror(kBadRequest);
    return kBadRequest;
  }
  if (open_count_ > 0) {
    ++open_count_;
    RT_seterror(kNoError);
    return kNoError;
  }
  std::int32_t code;
  {
    LocalFileLock file_lock(file_);
    code = RT_FILE_OPEN(file_, open_mode_);
    if (code == kFileNotFound && create_) {
      if (RT_FILE_CREATE(file_) == kNoError) code = RT_FILE_OPEN(file_, open_mode_);
    }
    if (code == kAccessDenied && lock_recover_ > 0 && !read_only_place()) {
      RT_FILE_SEND(file_, ("Recover=" + std::to_string(lock_recover_)).c_str());
      code = RT_FILE_OPEN(file_, open_mode_);
    }
    // A file that can be read where it cannot be written (a read-only folder) is
    // opened for reading: it can be browsed, and a write says it is denied.
    if (code == kAccessDenied && (open_mode_ & 0x0F) != 0 && read_only_place()) {
      code = RT_FILE_OPEN(file_, open_mode_ & 0xF0);
    }
  }
  if (code != kNoError) {
    report(code, "Error opening");
    RT_seterror(code);
    return code;
  }
  open_count_ = 1;
  return kNoError;
}

std::int32_t FileManager::close_locked() {
  if (file_ == nullptr) return kNoError;
  if (open_count_ == 0) {
    RT_seterror(kNoError);
    return kNoError;
  }
  if (--open_count_ > 0) {
    RT_seterror(kNoError);
    return kNoError;
  }
  LocalFileLock file_lock(file_);
  return RT_FILE_CLOSE(file_);
}

std::int32_t FileManager::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  return close_locked();
}

void FileManager::Kill() {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ != nullptr && open_count_ > 0) {
    open_count_ = 1;
    close_locked();
  }
  keys_.clear();
  errors_ = nullptr;
  file_ = nullptr;
}

}  // namespace vx
