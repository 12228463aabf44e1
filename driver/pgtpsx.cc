// The PostgreSQL record-file driver: the same entry, operations and codes as the
// SQLite one ("C4TPSX.DLL"), loaded by the name "PGTPSX.DLL" and exported as
// ordinal 2; each open FCB keeps its PgFile behind FCB.RBLOCK.
#include <cstdint>

#include "driver/cause.h"
#include "driver/dispatch.h"
#include "driver/pg_file.h"
#include "runtime/error.h"

extern "C" __attribute__((visibility("default"))) std::int32_t ordinal_2(std::int32_t op,
                                                                         vx::FCB* fcb, void* args) {
  using namespace vx::driver;
  clear_cause();
  std::int32_t rc = dispatch<PgFile, PgFile::create, PgFile::remove>(op, fcb, args);
  RT_seterror(rc);
  publish_cause(rc, "PGTPSX");
  return rc;
}
