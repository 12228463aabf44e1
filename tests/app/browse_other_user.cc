// Another user of the subject file, in a process of its own: deletes a subject, or
// renames it to "Elsewhere", found by its MASTERC.
//
//   browse_other_user DIR delete|change MASTERC
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/subject.h"
#include "relay/vex32.h"
#include "runtime/files.h"

int main(int argc, char** argv) {
  if (argc != 4 || chdir(argv[1]) != 0) return 2;
  std::string op = argv[2];
  if (RT_FILE_OPEN(&SUBJECT, vx::kOpenShared) != 0) return 1;
  SUB.MASTERC = std::atoi(argv[3]);
  int rc = RT_FILE_GET_KEY(&SUBJECT, kByMasterC);
  if (rc == 0 && op == "delete") rc = RT_FILE_DELETE(&SUBJECT);
  if (rc == 0 && op == "change") {
    vx::app::set_text(SUB.LNAME, "Elsewhere");
    rc = RT_FILE_PUT(&SUBJECT);
  }
  RT_FILE_CLOSE(&SUBJECT);
  VX_SHUTDOWN();
  return rc == 0 ? 0 : 1;
}
