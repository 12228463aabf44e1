/*
 * Keeps a process-wide registry of numbered thread states and gives each thread a queue of items
 * that other threads fill with push. A thread gets its number in one of two ways: start_thread
 * registers it before the pthread runs, or self() registers a thread the runtime did not start the
 * first time it asks. The thread_local Registration erases the entry when the thread ends. The
 * owner takes items with next_item; inside modal_wait it dispatches only window messages and
 * leaves other items queued in order. Ending a thread and going idle in next_item are announced
 * through notify_models_changed so that waiters re-check.
 */
#include "runtime/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <map>
#include <string>

#include "runtime/thread_internal.h"

namespace vx::rt {
namespace {

// Numbers start at 1 and only grow, so 0 never names a registered thread, and start_thread returns
// 0 for failure.
struct Registry {
  std::mutex mutex;
  std::map<std::int32_t, std::shared_ptr<ThreadState>> threads;
  std::int32_t last_number = 0;
};

// Never destroyed: threads that outlive main() may still look themselves up.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// The number is taken under the registry lock, so threads registering at once get distinct
// numbers.
std::shared_ptr<ThreadState> make_registered() {
  auto state = std::make_shared<ThreadState>();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  state->number = ++r.last_number;
  r.threads[state->number] = state;
  return state;
}

// The entry is erased before waiters are woken, so thread_alive and wait_idle already see the
// thread gone when they re-check.
void unregister(std::int32_t number) {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.threads.erase(number);
  }
  notify_models_changed();  // whoever waits for the thread to end (or be idle) sees it
}

// Holds the calling thread's registration; a thread the runtime did not start is
// forgotten when it ends.
struct Registration {
  std::shared_ptr<ThreadState> state;
  // Only a state that self() or thread_main stored is erased; a thread that never asked for its
  // state leaves nothing behind.
  ~Registration() {
    if (state) unregister(state->number);
  }
};
thread_local Registration t_registration;

// Carries the body and the already registered state across pthread_create; thread_main takes
// ownership and deletes it when the thread function returns.
struct StartBlock {
  std::function<void()> body;
  std::shared_ptr<ThreadState> state;
};

void* thread_main(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  // Set before the body runs, so self() inside the body returns the number start_thread already
  // handed out instead of registering a second one.
  t_registration.state = block->state;
  block->body();
  // Windows still open when the body returns are closed on this thread; the registry entry goes
  // later, when t_registration is destroyed at thread exit.
  close_thread_windows(*block->state);
  return nullptr;
}

}  // namespace

ThreadState& self() {
  if (!t_registration.state) t_registration.state = make_registered();
  return *t_registration.state;
}

// Returns a shared owner, so the state stays valid for the caller even if the thread ends and
// unregisters meanwhile; unknown numbers give nullptr.
std::shared_ptr<ThreadState> find_thread(std::int32_t number) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.threads.find(number);
  return it == r.threads.end() ? nullptr : it->second;
}

void push(ThreadState& thread, QueueItem item) {
  {
    std::lock_guard<std::mutex> lock(thread.mutex);
    thread.queue.push_back(std::move(item));
  }
  // Notified after the lock is released, so the woken thread can take the mutex at once.
  thread.cv.notify_all();
}

QueueItem next_item(ThreadState& thread) {
  std::unique_lock<std::mutex> lock(thread.mutex);
  // idle is set only when the queue is found empty, so a thread that still has work never shows as
  // idle.
  if (thread.queue.empty()) {
    thread.idle = true;
    lock.unlock();
    notify_models_changed();  // outside the queue's lock: waiters take other locks
    lock.lock();
  }
  // The predicate absorbs spurious wakeups and wake_thread notifications that add nothing to the
  // queue.
  thread.cv.wait(lock, [&] { return !thread.queue.empty(); });
  thread.idle = false;
  QueueItem item = std::move(thread.queue.front());
  thread.queue.pop_front();
  return item;
}

}  // namespace vx::rt

namespace vx {

std::size_t thread_stack_size(std::uint32_t requested) {
  // Example: with 4096-byte pages a request of 70000 becomes 73728 (18 pages); requests below
  // kMinimumStack are raised first; if sysconf fails, the size stays unrounded.
  std::size_t size = requested < kMinimumStack ? kMinimumStack : requested;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) size = (size + page - 1) / page * page;
  return size;
}

// Registers before creating the thread, so the returned number is already alive; the thread is
// detached and nothing joins it.
std::int32_t start_thread(std::function<void()> body, std::uint32_t stack_size) {
  auto state = rt::make_registered();
  auto* block = new rt::StartBlock{std::move(body), state};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, thread_stack_size(stack_size));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  int rc = pthread_create(&id, &attr, rt::thread_main, block);
  pthread_attr_destroy(&attr);
  // The block was never handed over, so it is deleted here and the number withdrawn.
  if (rc != 0) {
    delete block;
    rt::unregister(state->number);
    return 0;
  }
  return state->number;
}

bool thread_alive(std::int32_t number) {
  return rt::find_thread(number) != nullptr;
}

// done runs with the thread's own mutex held, so it must not take that mutex itself.
void modal_wait(const std::function<bool()>& done) {
  rt::ThreadState& st = rt::self();
  std::unique_lock<std::mutex> lock(st.mutex);
  for (;;) {
    if (done()) return;
    auto it = st.queue.begin();
    while (it != st.queue.end() && it->kind != rt::QueueItem::Kind::kMessage) ++it;
    if (it == st.queue.end()) {
      st.idle = true;
      // Woken by push or wake_thread; the loop re-checks done, so an answer that adds nothing to
      // the queue still ends the wait.
      st.cv.wait(lock);
      st.idle = false;
      continue;
    }
    rt::QueueItem item = std::move(*it);
    st.queue.erase(it);
    // Unlocked during dispatch so that other threads can push while the message is handled.
    lock.unlock();
    user32::dispatch_message(item.hwnd, item.message, item.wparam, item.lparam);
    lock.lock();
  }
}

void wake_thread(std::int32_t number) {
  auto st = rt::find_thread(number);
  // An unknown or ended thread is ignored.
  if (!st) return;
  {
    // It has something to do now: nobody may take it for idle until it waits again.
    std::lock_guard<std::mutex> lock(st->mutex);
    st->idle = false;
  }
  st->cv.notify_all();
}

}  // namespace vx

std::int32_t RT_START(void (*proc)(), std::uint32_t stack_size) {
  return vx::start_thread([proc] { proc(); }, stack_size);
}

std::int32_t RT_START1(void (*proc)(const char*), std::uint32_t stack_size, const char* text) {
  // The text is copied into the lambda so the new thread does not read the caller's buffer; null
  // becomes an empty string.
  std::string copy = text != nullptr ? text : "";
  return vx::start_thread([proc, copy] { proc(copy.c_str()); }, stack_size);
}

// Registers the calling thread if needed, so it never returns 0.
std::int32_t RT_THREAD() {
  return vx::rt::self().number;
}
