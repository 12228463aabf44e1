// Which record-file driver a test program runs its cases against. The driver tests
// are compiled once per driver from the same sources; each program links one
// backend source that says which library to load and how files are named.
#ifndef VX_TESTS_DRIVER_BACKEND_H_
#define VX_TESTS_DRIVER_BACKEND_H_

#include <string>

namespace vx::testing {

struct Backend {
  const char* library;  // the name the relay would load, e.g. "C4TPSX.DLL"
  bool local_files;     // data files are files in a folder (lock and log files beside)
  // The physical name of data file `file` of a test whose temporary folder is `dir`.
  std::string (*name)(const std::string& dir, const std::string& file);
};

const Backend& backend();

}  // namespace vx::testing

#endif  // VX_TESTS_DRIVER_BACKEND_H_
