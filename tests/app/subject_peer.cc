// Another user of subject.tps, in a process of its own: changes the last name of the
// record at a position, as a second copy of the application would.
//
//   subject_peer DIR POSITION LNAME
//
// Exit code 0 when the record was written, else the runtime's error code (2 for a bad
// command line).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/subject.h"
#include "relay/vex32.h"
#include "runtime/files.h"

int main(int argc, char** argv) {
  if (argc != 4 || chdir(argv[1]) != 0) return 2;
  std::strcpy(SubjectDriverString, "/DRIVER=C4TPSX.DLL");
  std::int32_t code = RT_FILE_OPEN(&SUBJECT, vx::kOpenShared);
  if (code == 0) {
    code = RT_FILE_GET_POSITION(&SUBJECT, std::atoll(argv[2]));
    if (code == 0) {
      vx::app::set_text(SUB.LNAME, argv[3]);
      code = RT_FILE_PUT(&SUBJECT);
    }
    RT_FILE_CLOSE(&SUBJECT);
  }
  VX_SHUTDOWN();
  return code;
}
