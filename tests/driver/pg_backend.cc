// The PostgreSQL driver against a throwaway server that this program starts once
// for all its tests and stops at the end; the driver finds it through libpq's
// environment. Table sets are named after each test's temporary folder, so tests
// never meet each other's data.
#include <gtest/gtest.h>

#include "tests/driver/backend.h"
#include "tests/support/pg_server.h"
#include "tests/support/prerequisite.h"

namespace vx::testing {
namespace {

class PgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why = server_.start();
    if (!why.empty()) {
      server_.stop();
      skip_program("no PostgreSQL server for the tests: " + why);
    }
    server_.export_environment();
  }
  void TearDown() override { server_.stop(); }

 private:
  PgServer server_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

const Backend& backend() {
  static const Backend b{"PGTPSX.DLL", false, [](const std::string& dir, const std::string& file) {
                           return dir.substr(dir.rfind('/') + 1) + "/" + file;
                         }};
  return b;
}

}  // namespace vx::testing
