// Standard output for threads that must not wait on it: the server's workers print a
// log line per request, and a write per line would cost each request a system call
// (and stall it whenever the reader of the output is slow).
//
// Contract:
//  - console_write() queues `text` and returns; a background thread writes what is
//    queued in one write, at most kConsoleDelayMs after the first of it was queued.
//  - Text leaves in the order it was queued, from whatever thread.
//  - Nothing is dropped: once kConsoleMaxPending bytes wait, the writing thread writes
//    them itself (and so waits on the output, as an unbuffered print would).
//  - console_flush() writes everything queued before it returns; the runtime's
//    close-down calls it, so a program that ends loses no line.
#ifndef VX_RUNTIME_CONSOLE_H_
#define VX_RUNTIME_CONSOLE_H_

#include <cstddef>
#include <string_view>

namespace vx {

constexpr int kConsoleDelayMs = 20;
constexpr std::size_t kConsoleMaxPending = 4 << 20;

void console_write(std::string_view text);
// console_write of `text` and a line end, queued together.
void console_write_line(std::string_view text);
void console_flush();

}  // namespace vx

#endif  // VX_RUNTIME_CONSOLE_H_
