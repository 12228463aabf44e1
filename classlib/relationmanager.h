// The relation manager: windows open and close a file and its related files through
// it. The demo's files have no related files, so it hands opens and closes to its
// primary file manager, whose open counting lets several windows share one open.
#ifndef VX_CLASSLIB_RELATIONMANAGER_H_
#define VX_CLASSLIB_RELATIONMANAGER_H_

#include <cstdint>
#include <mutex>

#include "classlib/filemanager.h"

namespace vx {

class RelationManager {
 public:
  // `flag` 1: the relation manager owns the file manager's take-down.
  void Init(FileManager* primary, std::uint8_t flag);
  std::int32_t Open();
  std::int32_t Close();
  // Takes the file manager down first (when owned), then forgets it.
  void Kill();
  FileManager* primary() const {
    std::lock_guard<std::mutex> lock(mu_);
    return primary_;
  }

 private:
  // The program's take-down at exit may run while a window on another thread closes.
  mutable std::mutex mu_;
  FileManager* primary_ = nullptr;  // guarded by mu_; the manager itself outlives this
  std::uint8_t flag_ = 0;
};

}  // namespace vx

#endif  // VX_CLASSLIB_RELATIONMANAGER_H_
