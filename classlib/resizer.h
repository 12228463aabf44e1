// The window resizer: keeps a window's controls in their places relative to the window
// as the user makes it bigger.
//
// Strategy kResizeSpread (2): every control keeps its place relative to the window (its
// left and top edges scale with the window's width and height); with `grow` set (the
// first flag, 1) the controls that show more when bigger (lists, sheets, multi-line text
// boxes) also scale their width and height, so a list grows with its window; the others
// keep their size; a growing control lying inside another (a list on a tab sheet) keeps
// its margins to that container's edges. With `shrink` clear (the second flag, 0) the defined size
// is the smallest layout: a window made smaller than its definition keeps its controls as defined
// rather than crowding them. Any other strategy leaves the controls alone.
//
// Init() takes the places the definition gave (call it after the window is open);
// Resize() lays the controls out for the window's current size (the window manager
// calls it on every kEventSized once the resizer is attached with SetResizer).
#ifndef VX_CLASSLIB_RESIZER_H_
#define VX_CLASSLIB_RESIZER_H_

#include <cstdint>
#include <vector>

namespace vx {

constexpr std::int32_t kResizeSpread = 2;

class WindowResizeClass {
 public:
  void Init(std::int32_t strategy, bool grow, bool shrink);
  void Resize();
  bool active() const { return active_; }

 private:
  struct Place {
    std::int32_t control;
    int x, y, width, height;
    bool grows;
  };
  // The growing control that holds `p` whole, if any.
  const Place* container(const Place& p) const;
  std::int32_t strategy_ = 0;
  bool grow_ = false, shrink_ = false, active_ = false;
  int width_ = 0, height_ = 0;  // the window as defined
  std::vector<Place> places_;
};

}  // namespace vx

#endif  // VX_CLASSLIB_RESIZER_H_
