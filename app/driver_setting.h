// Which real record-file driver SUBJECT stacks on: the settings file may name a
// driver string for it ("[Files]" "SUBJECT=/DRIVER=PGTPSX.DLL /PG=host=db1 ..."),
// which start-up then stores instead of "/DRIVER=C4TPSX.DLL", and which the record
// server executes its clients' requests under (with "/SERVER"). Without the setting
// nothing changes.
#ifndef VX_APP_DRIVER_SETTING_H_
#define VX_APP_DRIVER_SETTING_H_

#include <string>

#include "classlib/inimanager.h"

namespace vx::app {

// The start-up driver string of SUBJECT that `ini` gives, or "/DRIVER=C4TPSX.DLL".
// False (and the default, and the reason in *problem when given) when the setting
// would not fit SubjectDriverString with " /SERVER" added (a cut connection string
// could name another database), or is given twice (either could be the one meant).
// A settings file that cannot be read gives the default: it names no database.
bool subject_driver_setting(const IniClass& ini, std::string* out, std::string* problem = nullptr);

// The driver string the record server works under for a start-up driver string: the
// same without "/CLIENT" and "/HOST=..." (the server serves its own file), then
// " /SERVER".
std::string server_driver_string_for(const std::string& start);

// Start-up's step: stores the setting in SubjectDriverString and the server's driver
// string; a setting that does not fit or is given twice stops the program with a
// message.
void apply_subject_driver_setting();

// The driver string start-up stored, for windows that restore it.
const char* start_subject_driver_string();

}  // namespace vx::app

#endif  // VX_APP_DRIVER_SETTING_H_
