#include "runtime/console.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vx {
namespace {

struct Console {
  std::mutex mu;  // guards pending and started
  std::condition_variable queued;
  std::string pending;
  bool started = false;
  // Held from taking a batch until it is written, so batches leave in order.
  std::mutex write_mu;
};

// Never destroyed: the writer thread and late printers may outlive static destructors.
Console& console() {
  static Console* c = new Console;
  return *c;
}

void write_pending(Console& c) {
  std::lock_guard<std::mutex> writing(c.write_mu);
  std::string batch;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    batch.swap(c.pending);
  }
  if (batch.empty()) return;
  std::fwrite(batch.data(), 1, batch.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void writer(Console& c) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(c.mu);
      c.queued.wait(lock, [&] { return !c.pending.empty(); });
    }
    // Let the rest of a burst join the first line: one write for all of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(kConsoleDelayMs));
    write_pending(c);
  }
}

}  // namespace

namespace {

void queue(std::string_view text, std::string_view end) {
  Console& c = console();
  bool was_empty = false, full = false;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    was_empty = c.pending.empty();
    c.pending.append(text);
    c.pending.append(end);
    full = c.pending.size() >= kConsoleMaxPending;
    if (!c.started) {
      c.started = true;
      std::thread([&c] { writer(c); }).detach();
    }
  }
  if (full) {
    write_pending(c);
  } else if (was_empty) {
    c.queued.notify_one();  // the writer waits only while nothing is queued
  }
}

}  // namespace

void console_write(std::string_view text) {
  queue(text, {});
}

void console_write_line(std::string_view text) {
  queue(text, "\n");
}

void console_flush() {
  write_pending(console());
}

}  // namespace vx
