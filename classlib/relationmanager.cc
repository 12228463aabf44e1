#include "classlib/relationmanager.h"

#include "runtime/error.h"

namespace vx {

void RelationManager::Init(FileManager* primary, std::uint8_t flag) {
  std::lock_guard<std::mutex> lock(mu_);
  primary_ = primary;
  flag_ = flag;
}

// The file manager is called outside mu_: its open may travel to a record server.
std::int32_t RelationManager::Open() {
  FileManager* primary = this->primary();
  if (primary == nullptr) {
    RT_seterror(kBadRequest);
    return kBadRequest;
  }
  return primary->Open();
}

std::int32_t RelationManager::Close() {
  FileManager* primary = this->primary();
  if (primary == nullptr) return kNoError;
  return primary->Close();
}

void RelationManager::Kill() {
  FileManager* primary;
  std::uint8_t flag;
  {
    std::lock_guard<std::mutex> lock(mu_);
    primary = primary_;
    flag = flag_;
    primary_ = nullptr;
  }
  if (primary != nullptr && flag != 0) primary->Kill();
}

}  // namespace vx
