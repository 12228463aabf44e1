/*
 * Points the tests at the SQLite driver's library, with each data file stored under the test's own
 * folder.
 */
#include "tests/driver/backend.h"

namespace vx::testing {

const Backend& backend() {
  static const Backend b{"C4TPSX.DLL", true, [](const std::string& dir, const std::string& file) {
                           // Joins folder and file name, so "t.tps" becomes "<dir>/t.tps" on disk.
                           return dir + "/" + file;
                         }};
  return b;
}

}  // namespace vx::testing
