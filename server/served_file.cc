#include "server/served_file.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vx::server {
namespace {
std::atomic<FCB*> g_file{nullptr};
// Called before every request, so read without a lock: each setter is published once
// and kept for the life of the process (a program names one; tests a few).
using Setter = std::function<void(const char*)>;
std::atomic<const Setter*> g_setter{nullptr};
}  // namespace

void serve_file(FCB* file, std::function<void(const char*)> set_driver_string) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<const Setter>>;
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(std::make_unique<const Setter>(std::move(set_driver_string)));
  g_setter = kept->back().get();
  g_file = file;
}

namespace {
// Under the served file's lock: which open the holders hold, and how many there are.
std::uint64_t g_open = 0;
int g_holders = 0;
}  // namespace

std::uint64_t hold_served_open(bool opened) {
  if (opened) {
    ++g_open;
    g_holders = 1;
    return g_open;
  }
  if (g_holders == 0) return 0;  // the program's own open
  ++g_holders;
  return g_open;
}

bool release_served_open(std::uint64_t hold) {
  if (hold != g_open || g_holders == 0) return false;
  return --g_holders == 0;
}

FCB* served_file() {
  return g_file.load();
}

char* served_memo() {
  FCB* f = served_file();
  const MemoTable* m = f ? memo_table(*f) : nullptr;
  return m && m->count > 0 ? m->memos[0].buffer : nullptr;
}

std::size_t served_memo_size() {
  FCB* f = served_file();
  const MemoTable* m = f ? memo_table(*f) : nullptr;
  return m && m->count > 0 && m->memos[0].buffer ? m->memos[0].size : 0;
}

namespace {
std::string& server_string() {
  static auto* s = new std::string(kServerDriverString);
  return *s;
}
}  // namespace

void set_server_driver_string(const std::string& text) {
  server_string() = text;
}

const char* server_driver_string() {
  return server_string().c_str();
}

void set_served_driver_string(const char* text) {
  const Setter* f = g_setter.load();
  if (f != nullptr && *f) (*f)(text);
}

}  // namespace vx::server
