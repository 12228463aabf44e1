// The real record-file driver: the entry the runtime (through the relay) calls for
// every operation on a file, exported as ordinal 2. Generic over the FCB's
// descriptors; each open FCB keeps its RecordFile behind FCB.RBLOCK.
#include <cstdint>

#include "driver/cause.h"
#include "driver/dispatch.h"
#include "driver/record_file.h"
#include "runtime/error.h"

extern "C" __attribute__((visibility("default"))) std::int32_t ordinal_2(std::int32_t op,
                                                                         vx::FCB* fcb, void* args) {
  using namespace vx::driver;
  clear_cause();
  std::int32_t rc = dispatch<RecordFile, create_file, remove_file>(op, fcb, args);
  RT_seterror(rc);
  publish_cause(rc, "C4TPSX");
  return rc;
}
