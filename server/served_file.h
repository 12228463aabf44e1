// The file the record server serves (file number 1 of the wire protocol). The program
// names it once at start-up: the application serves its SUBJECT; tests may serve a
// file of their own declared the same way (first field labelled SUB:MASTERC, the
// memo first in the memo table, SUB:BYMASTERC second in the key table).
#ifndef VX_SERVER_SERVED_FILE_H_
#define VX_SERVER_SERVED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/fcb.h"

namespace vx::server {

// `set_driver_string` stores a text in the file's driver string; the server calls it
// with the file's lock held.
void serve_file(FCB* file, std::function<void(const char*)> set_driver_string);

FCB* served_file();
// The file's first memo (SUB:COMMENT); null and 0 when it has none.
char* served_memo();
std::size_t served_memo_size();
void set_served_driver_string(const char* text);

// Connections share the served file's one open. The connection whose open opened it,
// and every later one whose open found it already opened by a connection, hold it; it
// is closed when the last holder lets go (by a close request or by ending), so one
// client's leaving never closes the file under another still reading. A file the
// program opened itself (a window of this process) is held by no connection and never
// closed by one. Both are called with the file's lock held.
//
// After an open request: `opened` is whether this open opened the file, else it found
// it already open. Returns the connection's hold (which open it holds), 0 for none.
std::uint64_t hold_served_open(bool opened);
// Lets go of a hold; true when it was the last on that open, and the caller must close
// the file. A hold on an earlier open (the file was closed and opened again meanwhile)
// closes nothing.
bool release_served_open(std::uint64_t hold);

// The driver string the server executes requests under, unless the program names
// another (set_server_driver_string, once at start-up before any worker runs).
constexpr const char* kServerDriverString = "/DRIVER=C4TPSX.DLL /SERVER";
void set_server_driver_string(const std::string& text);
const char* server_driver_string();

}  // namespace vx::server

#endif  // VX_SERVER_SERVED_FILE_H_
