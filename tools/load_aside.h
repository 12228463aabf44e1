// Loading a register beside the one it replaces: the loader fills a file of its own
// ("<name>.new-<pid>-load"), and only a complete load is put in the register's place,
// in one step, so a loader that is killed, interrupted or stopped by a full disk
// leaves the old register as it was.
//
// Contract:
//  - check_replaceable says whether the register `name` (in the current folder, or a
//    table set when the driver string names a database) may be replaced: it may be
//    absent; present, it must be a register of SUBJECT's layout (opened through the
//    driver, so an unrelated SQLite database or a non-database is refused), a regular
//    file of this user's with write permission, and `replace` must be given.
//  - remove_stale_loads removes, in the current folder, what loaders that no longer
//    run left beside `name`: "<name>.new-<pid>-..." of a pid that is not alive (the
//    driver's create leaves "<x>.new-<pid>-<n>" the same way), companions included.
//  - put_in_place moves a closed, complete local load over `name` in one rename(2),
//    while nobody has the register open; the old file's log is folded into it first,
//    so no companion of the old file can ever meet the new one. Without `replace` it
//    never replaces a register that appeared meanwhile.
//  - remove_load removes a local load and its companions.
//  - The interrupt guard turns SIGINT, SIGTERM and SIGHUP into a flag the loader polls
//    (interrupted()); a second signal removes the local leftovers at once and ends
//    the process. After cleaning up, the loader ends by the signal it got
//    (end_by_signal), so its caller sees how it ended.
#ifndef VX_TOOLS_LOAD_ASIDE_H_
#define VX_TOOLS_LOAD_ASIDE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "runtime/fcb.h"

namespace vx::tools {

using vx::FCB;

std::string load_name(const std::string& name, pid_t pid);
// Whether SubjectDriverString keeps the register in a local file (not a database).
bool local_register();

// 0 when the register may be replaced (or is absent); else a runtime error code with
// *error saying why (5 in use or not this user's to replace, 47 not a register).
std::int32_t check_replaceable(const std::string& name, bool local, bool replace, bool* exists,
                               std::string* error);

int remove_stale_loads(const std::string& name);
std::int32_t put_in_place(const std::string& load, const std::string& name, bool replace,
                          std::string* error);
void remove_load(const std::string& load);
// The database's counterpart of remove_stale_loads: drops the table sets
// "<name>.new-..." that no loader holds open (a loader keeps its load open from the
// moment after creating it until the swap). `like` gives the connection string.
int remove_stale_table_sets(FCB* like, const std::string& name);
// The database's counterpart of put_in_place: in one transaction, under the gates of
// both names, the closed load's table set takes `name`, replacing the register there
// (with `replace`, and only a register). `load_fcb` gives the connection string.
std::int32_t swap_table_sets(FCB* load_fcb, const std::string& load, const std::string& name,
                             bool replace, std::string* error);

// The interrupt guard; `load` is the local load to remove on a second signal ("" for
// none).
void guard_interrupts(const std::string& load);
bool interrupted();
[[noreturn]] void end_by_signal();

}  // namespace vx::tools

#endif  // VX_TOOLS_LOAD_ASIDE_H_
