#include "classlib/resizer.h"

#include <algorithm>

#include "runtime/window.h"

namespace vx {

void WindowResizeClass::Init(std::int32_t strategy, bool grow, bool shrink) {
  strategy_ = strategy;
  grow_ = grow;
  shrink_ = shrink;
  places_.clear();
  auto model = window_model();
  if (!model) return;
  WindowState s = model->snapshot();
  width_ = s.width;
  height_ = s.height;
  for (const auto& c : s.controls) {
    // Controls without a place of their own (tabs, menus, toolbar buttons) follow
    // their parent or the frame.
    if (c.x < 0 || c.y < 0) continue;
    bool grows = c.kind == ControlKind::kList || c.kind == ControlKind::kSheet ||
                 c.kind == ControlKind::kTextBox;
    places_.push_back(Place{c.number, c.x, c.y, c.width, c.height, grows});
  }
  active_ = strategy_ == kResizeSpread && width_ > 0 && height_ > 0;
}

const WindowResizeClass::Place* WindowResizeClass::container(const Place& p) const {
  for (const Place& in : places_) {
    if (&in == &p || !in.grows) continue;
    if (p.x >= in.x && p.y >= in.y && p.x + p.width <= in.x + in.width &&
        p.y + p.height <= in.y + in.height) {
      return &in;
    }
  }
  return nullptr;
}

void WindowResizeClass::Resize() {
  if (!active_) return;
  int x = 0, y = 0, width = 0, height = 0;
  if (!RT_GETPOSITION(0, &x, &y, &width, &height) || width <= 0 || height <= 0) return;
  if (!shrink_) {
    width = std::max(width, width_);
    height = std::max(height, height_);
  }
  for (const Place& p : places_) {
    int nx = p.x * width / width_;
    int ny = p.y * height / height_;
    int nw = p.width, nh = p.height;
    if (grow_ && p.grows) {
      // Scale the far edge too, so that the gaps to the neighbours scale alike.
      nw = std::max(1, (p.x + p.width) * width / width_ - nx);
      nh = std::max(1, (p.y + p.height) * height / height_ - ny);
      // A growing control inside another (a list on a tab sheet) keeps its margins to
      // the container's edges, so no band opens between the tabs and the list.
      if (const Place* in = container(p)) {
        int cx = in->x * width / width_;
        int cy = in->y * height / height_;
        int cw = std::max(1, (in->x + in->width) * width / width_ - cx);
        int ch = std::max(1, (in->y + in->height) * height / height_ - cy);
        nx = cx + (p.x - in->x);
        ny = cy + (p.y - in->y);
        nw = std::max(1, cw - (in->width - p.width));
        nh = std::max(1, ch - (in->height - p.height));
      }
    }
    int cx = 0, cy = 0, cw = 0, ch = 0;
    if (RT_GETPOSITION(p.control, &cx, &cy, &cw, &ch) && cx == nx && cy == ny && cw == nw &&
        ch == nh) {
      continue;
    }
    RT_SETPOSITION(p.control, nx, ny, nw, nh);
  }
}

}  // namespace vx
