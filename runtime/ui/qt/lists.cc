/*
 * Shows list controls as a table. ListControl puts a ListTable over a ListModel that holds the
 * rows as strings. CellDelegate and ListHeader draw the text at the x that cell_text_x gives. The
 * window's thread steers the list: the table hands it arrows, paging keys, Insert, Delete and
 * printable characters through send_key, and reports clicks as kSelect with 1-based rows.
 * ListControl::apply copies the model's rows, thumb and selection back in. A non-negative thumb
 * switches to paged mode, where the table's own scroll bar is hidden and the pager and mouse wheel
 * become key codes sent to the window.
 */
#include "runtime/ui/qt/lists.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWheelEvent>
#include <algorithm>
#include <vector>

#include "runtime/keys.h"

namespace vx::ui::qt {

// Returns the text's x offset from the cell's left edge. For example, with kRight, a 100 px cell,
// an indent of 10 px no smaller than the gap and a 30 px text, the result is 100 - 10 - 30 = 60.
int cell_text_x(Align align, int indent_px, const QString& text, int cell_width,
                const QFontMetrics& metrics) {
  // However small the indent, the text keeps clear of the dividers on both sides.
  const int gap = kCellGapPx;
  const int width = metrics.horizontalAdvance(text);
  switch (align) {
    case Align::kRight:
      return cell_width - std::max(indent_px, gap) - width;
    case Align::kCenter:
      // Centered text ignores both the indent and the gap, and the result can go below zero when
      // the text is wider than the cell.
      return (cell_width - width) / 2;
    case Align::kDecimal: {
      // The integer part ends where the point stands; a text without a point is all
      // integer part, so whole numbers line up with the points of the others.
      qsizetype dot = text.indexOf(QLatin1Char('.'));
      QString whole = dot < 0 ? text : text.left(dot);
      // With a 100 px cell and a 20 px indent, "12.50" and "7" both have their integer parts end
      // at x = 80. The clamp then keeps the text at least the gap from the left edge and keeps the
      // whole text inside the right gap.
      int x = cell_width - indent_px - metrics.horizontalAdvance(whole);
      return std::max(gap, std::min(x, cell_width - gap - width));
    }
    default:
      return std::max(indent_px, gap);
  }
}

namespace {

Qt::Alignment alignment(Align a) {
  switch (a) {
    case Align::kRight:
    case Align::kDecimal:
      return Qt::AlignRight | Qt::AlignVCenter;
    case Align::kCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The key codes the list hands to its window; 0 for keys the table keeps.
std::int32_t list_key(const QKeyEvent* e) {
  // Shift and the keypad flag are ignored, so shifted letters and keypad arrows still go to the
  // window. Any Ctrl, Alt or Meta combination returns 0 and stays with the table.
  Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (mods != Qt::NoModifier) return 0;
  switch (e->key()) {
    case Qt::Key_Up:
      return kKeyUp;
    case Qt::Key_Down:
      return kKeyDown;
    case Qt::Key_PageUp:
      return kKeyPageUp;
    case Qt::Key_PageDown:
      return kKeyPageDown;
    case Qt::Key_Home:
      return kKeyHome;
    case Qt::Key_End:
      return kKeyEnd;
    case Qt::Key_Insert:
      return kKeyInsert;
    case Qt::Key_Delete:
      return kKeyDelete;
    default:
      break;
  }
  QString text = e->text();
  // A single character up to 255 that key_is_char accepts is sent as its own character code.
  if (text.size() == 1 && text[0].unicode() <= 255 && key_is_char(text[0].unicode())) {
    return text[0].unicode();
  }
  return 0;
}

}  // namespace

class ListModel : public QAbstractTableModel {
 public:
  ListModel(std::vector<ListColumn> columns, QObject* parent)
      : QAbstractTableModel(parent), columns_(std::move(columns)) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) {
      // A row shorter than the column list shows empty cells for the missing columns.
      const auto& row = rows_[static_cast<std::size_t>(index.row())];
      auto k = static_cast<std::size_t>(index.column());
      return k < row.size() ? latin1(row[k]) : QString();
    }
    if (role == Qt::TextAlignmentRole)
      return QVariant::fromValue(alignment(column(index.column()).align));
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount({})) return {};
    if (role == Qt::DisplayRole) return latin1(column(section).header);
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(alignment(column(section).header_align));
    }
    return {};
  }

  // There is no bounds check, so i must be a valid column. ListControl's constructor ensures at
  // least one column exists.
  const ListColumn& column(int i) const { return columns_[static_cast<std::size_t>(i)]; }

  // Rows that stay keep their places, so a table that scrolls its own rows keeps its
  // scroll position as rows are added at the end.
  void set_rows(const std::vector<std::vector<std::string>>& rows) {
    // Going from 5 rows to 8 inserts rows 5 to 7 and then reports rows 0 to 4 as changed.
    int before = static_cast<int>(rows_.size());
    int after = static_cast<int>(rows.size());
    if (after > before) {
      beginInsertRows({}, before, after - 1);
      rows_ = rows;
      endInsertRows();
    } else if (after < before) {
      // The rows are truncated inside begin/endRemoveRows, so the count the view sees matches. The
      // new contents are copied afterwards and reported by the dataChanged below.
      beginRemoveRows({}, after, before - 1);
      rows_.resize(static_cast<std::size_t>(after));
      endRemoveRows();
      rows_ = rows;
    } else {
      rows_ = rows;
    }
    int kept = std::min(before, after);
    // Only rows that exist both before and after are reported. columnCount - 1 is valid because
    // there is always at least one column.
    if (kept > 0) emit dataChanged(index(0, 0), index(kept - 1, columnCount({}) - 1));
  }

 private:
  std::vector<ListColumn> columns_;
  std::vector<std::vector<std::string>> rows_;
};

namespace {

// Cells: the style draws the background and selection, we draw the text where the
// column's alignment puts it, and the column's divider.
class CellDelegate : public QStyledItemDelegate {
 public:
  // du_x converts the columns' indents, given in the window's units, into pixels.
  CellDelegate(ListModel* model, double du_x, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), du_x_(du_x) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString text = opt.text;
    // The text is taken out of the option, so the style draws only the background and selection.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const ListColumn& col = model_->column(index.column());
    QRect r = opt.rect;
    int x = cell_text_x(col.align, static_cast<int>(col.indent * du_x_), text, r.width(),
                        opt.fontMetrics);
    painter->save();
    painter->setClipRect(r);
    painter->setFont(opt.font);
    QPalette::ColorGroup group =
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    // The rectangle starts at the computed x and is only as wide as the text plus 2, so
    // cell_text_x decides the position. The clip rectangle keeps overlong text inside the cell.
    painter->drawText(
        QRect(r.left() + x, r.top(), opt.fontMetrics.horizontalAdvance(text) + 2, r.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (col.divider) {
      painter->setPen(opt.palette.color(QPalette::Mid));
      painter->drawLine(r.topRight(), r.bottomRight());
    }
    painter->restore();
  }

 private:
  ListModel* model_;
  double du_x_;
};

// Headers: the style draws the section, we draw the text with its own alignment and
// indent.
class ListHeader : public QHeaderView {
 public:
  ListHeader(ListModel* model, double du_x, QWidget* parent)
      : QHeaderView(Qt::Horizontal, parent), model_(model), du_x_(du_x) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
    if (!rect.isValid()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logical;
    opt.text.clear();
    // Every section is drawn with the Middle position, so the style draws all of them alike.
    opt.position = QStyleOptionHeader::Middle;
    painter->save();
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    const ListColumn& col = model_->column(logical);
    QString text = latin1(col.header);
    // A header aligned kDecimal is drawn right-aligned instead of on its point.
    Align align = col.header_align == Align::kDecimal ? Align::kRight : col.header_align;
    QFontMetrics fm = fontMetrics();
    int x = cell_text_x(align, static_cast<int>(col.header_indent * du_x_), text, rect.width(), fm);
    painter->setClipRect(rect);
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(
        QRect(rect.left() + x, rect.top(), fm.horizontalAdvance(text) + 2, rect.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
  }

 private:
  ListModel* model_;
  double du_x_;
};

class ListTable : public QTableView {
 public:
  ListTable(View* view, std::int32_t number, QWidget* parent)
      : QTableView(parent), view_(view), number_(number) {}
  bool paged = false;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Keys the window handles are not moved through the table. The new selection comes back
    // through ListControl::apply.
    if (std::int32_t code = list_key(e)) {
      send_key(view_->id, number_, code);
      e->accept();
      return;
    }
    // Left and Right still scroll the columns; anything else is the window's.
    if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
      QTableView::keyPressEvent(e);
      return;
    }
    // Ignoring the key lets it go on to the window's widgets.
    e->ignore();
  }
  void mousePressEvent(QMouseEvent* e) override {
    QModelIndex at = indexAt(e->position().toPoint());
    QTableView::mousePressEvent(e);
    // The row is read before the base handler moves the table's own cursor. kSelect goes out only
    // when the clicked row, counted from 1, differs from the model's, so clicking row 3 when 3 is
    // already selected sends nothing.
    if (!at.isValid() || view_->updating) return;
    const ControlState* shown = view_->shown.control(number_);
    if (shown == nullptr || shown->selected != at.row() + 1) {
      send(view_->id, UserAction::kSelect, number_, "", at.row() + 1);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QModelIndex at = indexAt(e->position().toPoint());
    if (!at.isValid()) {
      QTableView::mouseDoubleClickEvent(e);
      return;
    }
    send(view_->id, UserAction::kSelect, number_, "", at.row() + 1);
    // The select goes first, so the window acts on the clicked row.
    send_key(view_->id, number_, kKeyDoubleClick);
    e->accept();
  }
  void wheelEvent(QWheelEvent* e) override {
    if (!paged) {
      QTableView::wheelEvent(e);
      return;
    }
    // Three records a notch; the page moves, the selection stays on its record while
    // that is on the page.
    wheel_ += e->angleDelta().y();
    for (; wheel_ >= 120; wheel_ -= 120)
      for (int i = 0; i < 3; ++i) send_key(view_->id, number_, kKeyWheelUp);
    for (; wheel_ <= -120; wheel_ += 120)
      for (int i = 0; i < 3; ++i) send_key(view_->id, number_, kKeyWheelDown);
    e->accept();
  }

 public:
  // A page is shown whole: when the columns' scroll bar takes room from the rows, the
  // rows give up a little height each rather than the last row going under the bar.
  void updateGeometries() override {
    QTableView::updateGeometries();
    // fitting_ stops the recursion caused by setDefaultSectionSize, which updates the geometry
    // again. A row_height of 0 means ListControl has not set the table up yet.
    if (fitting_ || row_height <= 0) return;  // not yet set up
    fitting_ = true;
    QHeaderView* rows = verticalHeader();
    int n = model() != nullptr ? model()->rowCount() : 0;
    int height = row_height;
    if (paged && n > 0 && n * row_height > viewport()->height()) {
      // For example, 10 rows of 20 px in a 190 px viewport become 19 px each, but a row never
      // drops below the font height plus 2.
      height = std::max(fontMetrics().height() + 2, viewport()->height() / n);
    }
    if (rows->defaultSectionSize() != height) rows->setDefaultSectionSize(height);
    fitting_ = false;
  }

  int row_height = 0;  // as defined

 protected:
 private:
  View* view_;
  std::int32_t number_;
  int wheel_ = 0;
  bool fitting_ = false;
};

}  // namespace

ListControl::ListControl(View* view, const ControlState& c, QWidget* parent)
    : QFrame(parent), view_(view), number_(c.number) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  std::vector<ListColumn> cols = c.columns;
  // Without columns a single default column is used, so column(0) and cols.back() below are always
  // valid.
  if (cols.empty()) cols.push_back(ListColumn{});
  auto* table = new ListTable(view, c.number, this);
  table_ = table;
  table_->setFrameShape(QFrame::NoFrame);
  // The model is parented to the table and goes when the table goes.
  model_ = new ListModel(cols, table_);
  table_->setModel(model_);
  auto* header = new ListHeader(model_, view->du_x, table_);
  table_->setHorizontalHeader(header);
  header->setFixedHeight(view->px_y(kListHeaderHeight));
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  // A minimum of 4 px lets columns be very narrow.
  header->setMinimumSectionSize(4);
  bool any_header = false;
  for (const auto& col : cols) any_header = any_header || !col.header.empty();
  // The header row is shown only when at least one column has a header text.
  header->setVisible(any_header);
  QHeaderView* rows = table_->verticalHeader();
  rows->hide();
  // A minimum of 1 px lets updateGeometries shrink the rows of a page.
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(view->px_y(kListRowHeight));
  table->row_height = view->px_y(kListRowHeight);
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    const ListColumn& col = cols[static_cast<std::size_t>(i)];
    if (col.width > 0) table_->setColumnWidth(i, view->px_x(col.width));
    header->setSectionResizeMode(i, col.resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
  }
  // A column without a width takes what the list has left.
  header->setStretchLastSection(cols.back().width <= 0);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list instead of moving between cells.
  table_->setTabKeyNavigation(false);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setCornerButtonEnabled(false);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setItemDelegate(new CellDelegate(model_, view->du_x, table_));
  // Giving the focus to the ListControl gives it to the table.
  setFocusProxy(table_);

  pager_ = new QScrollBar(Qt::Vertical, this);
  pager_->setObjectName(QStringLiteral("thumb"));
  pager_->setRange(0, kThumbRange);
  pager_->setSingleStep(1);
  pager_->setPageStep(10);
  // With tracking off, a drag changes only the slider position until release, and sliderReleased
  // then sends kScroll with that position.
  pager_->setTracking(false);
  pager_->setFocusPolicy(Qt::NoFocus);
  pager_->hide();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(table_);
  layout->addWidget(pager_);
  QObject::connect(pager_, &QAbstractSlider::actionTriggered,
                   [this](int action) { on_pager_action(action); });
  QObject::connect(pager_, &QAbstractSlider::sliderReleased, [this] {
    if (view_->updating) return;
    send(view_->id, UserAction::kScroll, number_, "", pager_->sliderPosition());
  });
}

void ListControl::on_pager_action(int action) {
  if (view_->updating) return;
  std::int32_t code = 0;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      code = kKeyDown;
      break;
    case QAbstractSlider::SliderSingleStepSub:
      code = kKeyUp;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      code = kKeyPageDown;
      break;
    case QAbstractSlider::SliderPageStepSub:
      code = kKeyPageUp;
      break;
    case QAbstractSlider::SliderToMinimum:
      code = kKeyHome;
      break;
    case QAbstractSlider::SliderToMaximum:
      code = kKeyEnd;
      break;
    default:
      // An example is SliderMove during a drag, which sliderReleased handles.
      return;  // a drag: sent when the thumb is let go
  }
  // The thumb stays where the model has it until the window has moved.
  pager_->setSliderPosition(pager_->value());
  send_key(view_->id, number_, code);
}

void ListControl::set_thumb(std::int32_t thumb) {
  auto* table = static_cast<ListTable*>(table_);
  // A negative thumb means the table scrolls its own rows.
  table->paged = thumb >= 0;
  if (thumb < 0) {
    pager_->hide();
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return;
  }
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pager_->show();
  // The rows are refitted right away, now that the table's own scroll bar is off.
  table->updateGeometries();
  // The thumb is not moved while the user is holding it.
  if (!pager_->isSliderDown()) pager_->setValue(thumb);
}

void ListControl::apply(const ControlState& c, const ControlState* old) {
  // The rows are replaced on the first apply, when old is null, and otherwise only when they
  // changed.
  if (old == nullptr || old->rows != c.rows) model_->set_rows(c.rows);
  set_thumb(c.thumb);
  QItemSelectionModel* selection = table_->selectionModel();
  // selected counts from 1. Zero, or a value past the last row, clears the selection: selected 4
  // with 3 rows shows no selection.
  if (c.selected >= 1 && c.selected <= model_->rowCount({})) {
    QModelIndex at = model_->index(c.selected - 1, 0);
    // The current index is set only when it differs, so an unchanged selection is not set again.
    if (selection->currentIndex().row() != at.row() || !selection->isRowSelected(at.row(), {})) {
      selection->setCurrentIndex(at,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The selected row is kept in view.
    table_->scrollTo(at);
  } else if (selection->hasSelection() || selection->currentIndex().isValid()) {
    selection->clear();
  }
}

}  // namespace vx::ui::qt
