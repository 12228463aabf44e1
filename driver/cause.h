// What a driver knows of why an operation failed, beyond its code: the database
// server's own message, "The disk is full". Noted where the failure is met, handed
// to the runtime (RT_ERRORTEXT, for the error box) and to standard error by the
// driver's entry once the operation's code is set.
//
// Standard error gets a cause when it differs from the last one written, and a
// repeated one at most once a minute with the count of repeats since: a server with
// a dead database must not write a line per request.
#ifndef VX_DRIVER_CAUSE_H_
#define VX_DRIVER_CAUSE_H_

#include <cstdint>
#include <string_view>

namespace vx::driver {

// The cause of a write refused for want of space (or of quota).
constexpr const char* kDiskFull = "The disk is full";

// Forgets the calling thread's cause; the entry calls it as an operation starts.
void clear_cause();
// Notes the calling thread's cause (the first one noted in an operation stands: it
// is the nearest to the fault).
void note_cause(std::string_view text);
// After RT_seterror(code): when code is not 0 and a cause was noted, makes it the
// runtime's error text and logs it as "<driver>: <cause>".
void publish_cause(std::int32_t code, const char* driver);

}  // namespace vx::driver

#endif  // VX_DRIVER_CAUSE_H_
