// The runtime's error code: 0 or the code of the last failed file or table
// operation. Kept per thread, so that one thread's failure is never read by another.
#ifndef VX_RUNTIME_ERROR_H_
#define VX_RUNTIME_ERROR_H_

#include <cstdint>

namespace vx {

enum ErrorCode : std::int32_t {
  kNoError = 0,
  kFileNotFound = 2,
  kAccessDenied = 5,
  kEntryNotFound = 30,       // no in-memory table entry matched
  kRecordNotAvailable = 33,  // end (or start) of file reached
  kRecordNotFound = 35,
  kFileNotOpen = 37,
  kDuplicateKey = 40,
  kInvalidDeclaration = 47,  // data file declared differently
  kFileAlreadyOpen = 52,
  kBadRequest = 75,       // malformed argument or operation not supported
  kFileSystemError = 90,  // the file could not be reached (disk or network)
};

// The error text of an access denied because the file's place cannot be written (a
// read-only folder or file system): the file may still be opened for reading.
constexpr const char* kReadOnlyPlaceText = "The folder or file system is read-only";

}  // namespace vx

std::int32_t RT_ERRCODE();
// Sets the thread's error code and forgets the text of the cause (below).
void RT_seterror(std::int32_t code);
// Why the current error happened, in the words of whoever knew (a database server's
// own message, "The disk is full"), for the error box and the log: "" when nobody
// said. Set after the code it explains (RT_seterror forgets it); cut to 511 bytes,
// a trailing line end dropped. Per thread.
void RT_seterrortext(const char* text);
const char* RT_ERRORTEXT();
// For drivers: the cause of a failure met during an operation, held for the calling
// thread until the driver's entry has set the operation's code (driver/cause.h).
// Kept here, in the library every thread starts with, so that a driver loaded later
// needs no thread-local storage of its own. Cut like RT_seterrortext; "" forgets it.
void RT_setpendingcause(const char* text);
const char* RT_PENDINGCAUSE();
// Text for an error code ("File Not Found", ...).
const char* RT_ERROR(std::int32_t code);

#endif  // VX_RUNTIME_ERROR_H_
