#include "server/activity_log.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "wire/wire.h"

namespace vx::server {

std::string_view text_of(const DataLine& line) {
  return std::string_view(line.DATALINE,
                          vx::wire::trimmed_length(std::string_view(line.DATALINE, kLogLineWidth)));
}

struct ActivityLog::Impl {
  mutable std::mutex mu;
  // The lines in a ring of kMaxLogLines slots (taken when the first line comes), in
  // ascending DATAORDER from slot `first`: entry n (from 1) is entry(n). A new line is
  // always the newest, so it takes the slot before `first`; the oldest lines are the
  // last entries, so dropping them is a shorter count. No line is ever moved.
  std::vector<DataLine> ring;
  std::size_t first = 0;
  std::size_t count = 0;
  std::uint64_t version = 0;
  std::function<void(std::string_view)> listener;
  std::function<void()> notifier;

  DataLine& entry(std::size_t n) { return ring[(first + n - 1) % kMaxLogLines]; }
  const DataLine& entry(std::size_t n) const { return ring[(first + n - 1) % kMaxLogLines]; }
};

ActivityLog::Impl& ActivityLog::impl() const {
  // One log per process, never destroyed, so workers still running at exit find it.
  static Impl* impl = new Impl;
  return *impl;
}

void ActivityLog::add(std::string_view text) {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  if (m.ring.empty()) m.ring.resize(kMaxLogLines);
  if (m.count >= kMaxLogLines) {
    // Drop the oldest lines in one go (renumbering is linear, so not once per line)
    // and renumber the rest as if they had never been added. Every line moves by the
    // same amount, so the order holds.
    const auto dropped = static_cast<std::int16_t>(m.count - kKeptLogLines);
    m.count = kKeptLogLines;
    for (std::size_t n = 1; n <= m.count; ++n) {
      DataLine& line = m.entry(n);
      line.DATAORDER = static_cast<std::int16_t>(line.DATAORDER + dropped);
    }
  }
  m.first = (m.first + kMaxLogLines - 1) % kMaxLogLines;
  DataLine& line = m.ring[m.first];
  std::size_t n = std::min(text.size(), kLogLineWidth);
  std::memcpy(line.DATALINE, text.data(), n);
  std::memset(line.DATALINE + n, ' ', kLogLineWidth - n);
  line.DATAORDER = static_cast<std::int16_t>(1024 - static_cast<int>(m.count));
  ++m.count;
  ++m.version;
  // The line as text_of(line) reads it: the padding is blanks, so trimming the text
  // itself gives the same, without scanning the whole padded line.
  if (m.listener) m.listener(text.substr(0, vx::wire::trimmed_length(text.substr(0, n))));
  if (m.notifier) m.notifier();
}

void ActivityLog::clear() {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  std::vector<DataLine>().swap(m.ring);
  m.first = 0;
  m.count = 0;
  ++m.version;
  if (m.notifier) m.notifier();
}

std::size_t ActivityLog::records() const {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.count;
}

DataLine ActivityLog::get(std::size_t n) const {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  if (n < 1 || n > m.count) {
    DataLine blank;
    std::memset(blank.DATALINE, ' ', kLogLineWidth);
    blank.DATAORDER = 0;
    return blank;
  }
  return m.entry(n);
}

std::vector<std::string> ActivityLog::lines() const {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  std::vector<std::string> out;
  out.reserve(m.count);
  for (std::size_t n = 1; n <= m.count; ++n) out.emplace_back(text_of(m.entry(n)));
  return out;
}

std::vector<DataLine> ActivityLog::snapshot() const {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  std::vector<DataLine> out;
  out.reserve(m.count);
  for (std::size_t n = 1; n <= m.count; ++n) out.push_back(m.entry(n));
  return out;
}

std::uint64_t ActivityLog::version() const {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.version;
}

void ActivityLog::set_listener(std::function<void(std::string_view)> listener) {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  m.listener = std::move(listener);
}

void ActivityLog::set_notifier(std::function<void()> notifier) {
  Impl& m = impl();
  std::lock_guard<std::mutex> lock(m.mu);
  m.notifier = std::move(notifier);
}

ActivityLog& DataQueue() {
  static ActivityLog log;
  return log;
}

}  // namespace vx::server

void AddLogLine(std::string_view text) {
  vx::server::DataQueue().add(text);
}
