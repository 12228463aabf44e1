/*
 * Keeps one process-wide store, guarded by a single mutex, for three things: XPM icon data by
 * name, one help page with its title, and help pages by topic. Each setter replaces any earlier
 * value under the same key. An unknown icon name gives null and an unknown topic gives an empty
 * string.
 */
#include "runtime/ui/icons.h"

#include <map>
#include <mutex>

namespace vx::ui {
namespace {

struct Resources {
  std::mutex mutex;
  std::map<std::string, const char* const*> icons;
  std::string help_title;
  std::string help_page;
  std::map<std::string, std::string> topics;
};

Resources& resources() {
  // Allocated once and never destroyed, so calls made during static destruction still find the
  // store.
  static auto* r = new Resources();
  return *r;
}

}  // namespace

void register_icon(const std::string& name, const char* const* xpm) {
  std::lock_guard<std::mutex> lock(resources().mutex);
  // Only the pointer is kept, not the XPM lines, so the array must outlive every lookup.
  resources().icons[name] = xpm;
}

const char* const* find_icon(const std::string& name) {
  std::lock_guard<std::mutex> lock(resources().mutex);
  auto it = resources().icons.find(name);
  return it == resources().icons.end() ? nullptr : it->second;
}

void set_help_page(const std::string& title, const std::string& html) {
  std::lock_guard<std::mutex> lock(resources().mutex);
  resources().help_title = title;
  resources().help_page = html;
}

std::string help_title() {
  std::lock_guard<std::mutex> lock(resources().mutex);
  return resources().help_title;
}

std::string help_page() {
  std::lock_guard<std::mutex> lock(resources().mutex);
  return resources().help_page;
}

void set_help_topic(const std::string& topic, const std::string& html) {
  std::lock_guard<std::mutex> lock(resources().mutex);
  resources().topics[topic] = html;
}

std::string help_topic_page(const std::string& topic) {
  std::lock_guard<std::mutex> lock(resources().mutex);
  auto it = resources().topics.find(topic);
  return it == resources().topics.end() ? "" : it->second;
}

}  // namespace vx::ui
