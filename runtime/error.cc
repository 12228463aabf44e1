/*
 * Keeps the runtime's per-thread error state: the last operation's code, a text giving its cause,
 * and a pending cause that a driver parks until the operation's code is set. RT_ERROR turns a code
 * into a fixed message. Setting the code clears the cause text, so a text must be set after the
 * code it explains.
 */
#include "runtime/error.h"

#include <cstring>

#include "platform/thread_local.h"

namespace {
VX_THREAD_LOCAL std::int32_t t_error = 0;
// A fixed buffer: setting the code on every file call must cost no allocation.
constexpr std::size_t kTextSize = 512;
VX_THREAD_LOCAL char t_text[kTextSize];
VX_THREAD_LOCAL char t_pending[kTextSize];

// Copies at most 511 bytes and drops trailing line ends and spaces, so the result always fits with
// its terminator; a null text gives "". E.g. "Disk full\r\n" is stored as "Disk full".
void copy_text(char* to, const char* text) {
  std::size_t n = text ? strnlen(text, kTextSize - 1) : 0;
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  if (n > 0) std::memcpy(to, text, n);
  to[n] = '\0';
}
}  // namespace

std::int32_t RT_ERRCODE() {
  return t_error;
}
void RT_seterror(std::int32_t code) {
  t_error = code;
  t_text[0] = '\0';
}

void RT_seterrortext(const char* text) {
  copy_text(t_text, text);
}

void RT_setpendingcause(const char* text) {
  copy_text(t_pending, text);
}

const char* RT_PENDINGCAUSE() {
  return t_pending;
}

const char* RT_ERRORTEXT() {
  return t_text;
}

const char* RT_ERROR(std::int32_t code) {
  switch (code) {
    case vx::kNoError:
      return "";
    case vx::kFileNotFound:
      return "File Not Found";
    case vx::kAccessDenied:
      return "Access Denied";
    case vx::kEntryNotFound:
      return "Entry Not Found";
    case vx::kRecordNotAvailable:
      return "No Record Available";
    case vx::kRecordNotFound:
      return "Record Not Found";
    case vx::kFileNotOpen:
      return "File Not Open";
    case vx::kDuplicateKey:
      return "Creates Duplicate Key";
    case vx::kInvalidDeclaration:
      return "Invalid Record Declaration";
    case vx::kFileAlreadyOpen:
      return "File Already Open";
    case vx::kBadRequest:
      return "Invalid Request";
    case vx::kFileSystemError:
      return "File System Error";
    default:
      return "Unknown Error";
  }
}
