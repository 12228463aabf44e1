// Lists as table views: one column per column of the list format, widths in dialog
// units, cell and header alignments with their indents (a "D" column lines up its
// decimal points), a divider on the right of each column that asks for one, columns the
// user may resize ("M"), rows and header kListRowHeight and kListHeaderHeight dialog
// units high.
//
// Scrolling: while the model's thumb is -1 the table scrolls its own rows. Once the
// window sets a thumb (0..kThumbRange: the rows are a page of something longer) a
// scroll bar of ours stands beside the table: its thumb stands where the model says,
// dragging it sends kScroll with where it was let go, its arrows and page areas send
// the keys Down, Up, PageDown and PageUp, and the wheel sends WheelUp and WheelDown
// (three a notch). The page's rows are shown whole: when the columns' scroll bar
// shows, the rows give up height so that it covers none of them.
//
// Keys on the list (arrows, pages, Home, End, Enter, Insert, Delete, printable
// characters) go to the window's thread; the table moves nothing itself. A click sends
// kSelect for the row; a double click kSelect, then the key DoubleClick.
#ifndef VX_RUNTIME_UI_QT_LISTS_H_
#define VX_RUNTIME_UI_QT_LISTS_H_

#include <QFrame>
#include <QString>

#include "runtime/ui/qt/view.h"

class QFontMetrics;
class QScrollBar;
class QTableView;

namespace vx::ui::qt {

// Where a cell's text starts, in pixels from the cell's left edge, for a cell
// `cell_width` pixels wide. A decimal column puts the decimal point (or, without one,
// the text's end) `indent_px` pixels left of the cell's right edge.
int cell_text_x(Align align, int indent_px, const QString& text, int cell_width,
                const QFontMetrics& metrics);

class ListModel;

// The least room between a cell's text and the dividers beside it, in pixels.
constexpr int kCellGapPx = 3;

class ListControl : public QFrame {
 public:
  ListControl(View* view, const ControlState& c, QWidget* parent);
  // Shows the model's rows, selection and thumb.
  void apply(const ControlState& c, const ControlState* old);
  QTableView* table() const { return table_; }
  QScrollBar* thumb_bar() const { return pager_; }

 private:
  void set_thumb(std::int32_t thumb);
  void on_pager_action(int action);

  View* view_;
  std::int32_t number_;
  QTableView* table_;
  ListModel* model_;
  QScrollBar* pager_;
};

}  // namespace vx::ui::qt

#endif  // VX_RUNTIME_UI_QT_LISTS_H_
