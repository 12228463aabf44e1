#include "classlib/chosen_record.h"

#include <map>

namespace vx {
namespace {

// The update procedure runs modally on its browse's thread: one slot per thread.
thread_local std::map<const FCB*, std::int64_t> t_chosen;

}  // namespace

void set_chosen_position(const FCB* file, std::int64_t position) {
  t_chosen[file] = position;
}

std::int64_t chosen_position(const FCB* file) {
  auto it = t_chosen.find(file);
  return it == t_chosen.end() ? 0 : it->second;
}

}  // namespace vx
