#include "server/served_file.h"

#include <atomic>
#include <mutex>

namespace vx::server {
namespace {
std::atomic<FCB*> g_file{nullptr};
std::mutex g_mu;
std::function<void(const char*)>& setter() {
  static auto* f = new std::function<void(const char*)>;
  return *f;
}
}  // namespace

void serve_file(FCB* file, std::function<void(const char*)> set_driver_string) {
  std::lock_guard<std::mutex> lock(g_mu);
  setter() = std::move(set_driver_string);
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
  std::function<void(const char*)> f;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    f = setter();
  }
  if (f) f(text);
}

}  // namespace vx::server
