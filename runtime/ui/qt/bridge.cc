#include "runtime/ui/qt/bridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "runtime/keys.h"
#include "runtime/ui/icons.h"
#include "runtime/ui/qt/arrange.h"
#include "runtime/ui/qt/entries.h"
#include "runtime/ui/qt/lists.h"

namespace vx::ui::qt {

Bridge* g_bridge = nullptr;

void take_focus_by_keyboard(QWidget* w) {
  QWidget* target = w->focusProxy() != nullptr ? w->focusProxy() : w;
  if (QApplication::focusWidget() == target) {
    // Already there (a click put it there first): a click places the cursor.
    return;
  }
  // As Tab does: an entry selects its whole text, so typing replaces it, and a button
  // shows its focus frame.
  target->window()->setAttribute(Qt::WA_KeyboardFocusChange);
  target->setFocus(Qt::TabFocusReason);
  if (auto* e = qobject_cast<QLineEdit*>(target)) e->selectAll();
}

QString latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string bytes(const QString& s) {
  QByteArray b = s.toLatin1();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

QString plain(const std::string& s) {
  QString out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += QChar(static_cast<unsigned char>(s[i]));
  }
  return out;
}

std::int32_t control_of(const QObject* widget) {
  return widget != nullptr ? widget->property("vx_control").toInt() : 0;
}

void set_control_of(QObject* widget, std::int32_t control) {
  widget->setProperty("vx_control", control);
}

namespace {

using ChildWindow = ClosedByItsThread<QMdiSubWindow>;
using TopWindow = ClosedByItsThread<QWidget>;

// A window's inside: as big as defined at least, and it tells the window's thread
// when the user makes it another size.
class Inside : public QWidget {
 public:
  Inside(View* v, QSize defined) : v_(v), defined_(defined) { setMinimumSize(defined); }
  QSize sizeHint() const override { return defined_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (g_bridge != nullptr) g_bridge->inside_resized(v_);
  }

 private:
  View* v_;
  QSize defined_;
};

// The keys that are the window's rather than a control's, and the focus going from
// control to control, for every control of one window.
//  - Tab and Shift+Tab go to the window's thread, which moves the focus (the Qt focus
//    follows the model's).
//  - Ctrl+Tab and Ctrl+PgDn give NextTab, Ctrl+Shift+Tab and Ctrl+PgUp PreviousTab.
//  - F12 and Ctrl+Shift+V give History; Enter gives Enter except in a multi-line text
//    box; Esc gives Escape. An entry hands on what was typed first, so that the
//    window sees the value before the key (Enter on a form takes the typed value).
//  - A control that gets the focus from the user sends kFocus when the model has it
//    elsewhere, and shows its message in the frame's status bar while it has it.
class KeyFilter : public QObject {
 public:
  KeyFilter(View* v, QObject* parent) : QObject(parent), v_(v) {}
  bool handle(QObject* object, QEvent* event) { return eventFilter(object, event); }
  bool has_sheet() const {
    for (const auto& c : v_->shown.controls)
      if (c.kind == ControlKind::kSheet) return true;
    return false;
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    std::int32_t n = control_of(object);
    auto* w = qobject_cast<QWidget*>(object);
    if (n == 0 || w == nullptr) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
        focus_in(n);
        return false;
      case QEvent::FocusOut:
        if (auto* t = qobject_cast<QPlainTextEdit*>(w)) commit_text_box(v_, t);
        if (View* fr = g_bridge != nullptr ? g_bridge->frame() : nullptr; fr && fr->status) {
          if (control_of(fr->status) == n) {
            fr->status->clear();
            set_control_of(fr->status, 0);
          }
        }
        return false;
      case QEvent::KeyPress:
        return key(w, n, static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  void focus_in(std::int32_t n) {
    if (!v_->updating && v_->shown.focus != n) send(v_->id, UserAction::kFocus, n);
    View* fr = g_bridge != nullptr ? g_bridge->frame() : nullptr;
    if (fr == nullptr || fr->status == nullptr) return;
    const ControlState* c = v_->shown.control(n);
    if (c != nullptr && !c->message.empty()) {
      fr->status->setText(latin1(c->message));
      set_control_of(fr->status, n);
      fr->status->setProperty("vx_window", QVariant::fromValue<qulonglong>(v_->id));
    }
  }

  void commit(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) commit_entry(v_, e);
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) commit_text_box(v_, t);
  }

  bool key(QWidget* w, std::int32_t n, QKeyEvent* e) {
    Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    bool ctrl = mods.testFlag(Qt::ControlModifier);
    bool plain_key = (mods & ~Qt::ShiftModifier) == Qt::NoModifier;
    std::int32_t code = 0;
    bool commit_first = true;
    switch (e->key()) {
      case Qt::Key_F12:
        if (mods == Qt::NoModifier) code = kKeyHistory;
        commit_first = false;
        break;
      case Qt::Key_V:
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) code = kKeyHistory;
        commit_first = false;
        break;
      case Qt::Key_Tab:
        if (ctrl)
          code = mods.testFlag(Qt::ShiftModifier) ? kKeyPreviousTab : kKeyNextTab;
        else if (plain_key)
          code = mods.testFlag(Qt::ShiftModifier) ? kKeyShiftTab : kKeyTab;
        break;
      case Qt::Key_Backtab:
        if (ctrl)
          code = kKeyPreviousTab;
        else if (plain_key)
          code = kKeyShiftTab;
        break;
      case Qt::Key_PageDown:
        if (mods == Qt::ControlModifier) code = kKeyNextTab;
        break;
      case Qt::Key_PageUp:
        if (mods == Qt::ControlModifier) code = kKeyPreviousTab;
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (plain_key && qobject_cast<QPlainTextEdit*>(w) == nullptr) code = kKeyEnter;
        break;
      case Qt::Key_Escape:
        if (plain_key) code = kKeyEscape;
        commit_first = false;
        break;
      default:
        break;
    }
    if (code == 0) return false;
    if (commit_first) {
      commit(w);
    } else {
      // The window puts a value of its own there (history) or drops the form
      // (Escape): what was typed goes.
      drop_edit(w);
    }
    send_key(v_->id, n, code);
    e->accept();
    return true;
  }

  View* v_;
};

// Ctrl+Tab and Ctrl+Shift+Tab are the MDI area's own (it steps through its children)
// and it takes them before any widget sees them; in a window with a tab sheet they
// change tabs. This filter sits on the application, installed after the MDI area's, and
// hands them to the window's key filter first.
class CtrlTabFilter : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* e = static_cast<QKeyEvent*>(event);
    if (!e->modifiers().testFlag(Qt::ControlModifier)) return false;
    if (e->key() != Qt::Key_Tab && e->key() != Qt::Key_Backtab) return false;
    auto* keys = static_cast<KeyFilter*>(object->property("vx_keys").value<QObject*>());
    // In a window without tabs they still step through the MDI children.
    if (keys == nullptr || control_of(object) == 0 || !keys->has_sheet()) return false;
    if (event->type() == QEvent::KeyRelease) return true;
    return keys->handle(object, event);
  }
};

}  // namespace

Bridge::Bridge() : ctrl_tab_(new CtrlTabFilter()) {}

Bridge::~Bridge() {
  delete ctrl_tab_;
}

View* Bridge::frame() {
  for (auto& [id, v] : views_)
    if (v->frame) return v.get();
  return nullptr;
}

View* Bridge::view(std::uint64_t id) {
  auto it = views_.find(id);
  return it == views_.end() ? nullptr : it->second.get();
}

View* Bridge::view_of_thread(std::int32_t thread) {
  View* found = nullptr;
  for (auto& [id, v] : views_)
    if (v->shown.thread == thread) found = v.get();
  return found;
}

void Bridge::open(const std::shared_ptr<WindowModel>& model) {
  WindowState s = model->snapshot();
  if (!s.open || views_.count(s.id)) return;
  if (QApplication::windowIcon().isNull()) {
    // The program's own icon for every window, not the toolkit's.
    if (const char* const* xpm = find_icon(kApplicationIcon)) {
      QApplication::setWindowIcon(QIcon(QPixmap(xpm)));
    }
  }
  auto v = std::make_unique<View>();
  v->id = s.id;
  v->frame = s.frame;
  QFont font(latin1(s.font), s.font_size > 0 ? s.font_size : 8);
  QFontMetrics fm(font);
  // Dialog units: a quarter of the average character width, an eighth of the height.
  double average =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
      52.0;
  v->du_x = average / 4.0;
  v->du_y = fm.height() / 8.0;
  if (s.frame) {
    build_frame(v.get(), s);
  } else {
    build_child(v.get(), s, font);
  }
  View* raw = v.get();
  // A window opened over another of its thread (a form over its browse) is modal there:
  // the one below is greyed and takes nothing until it is current again.
  View* below = raw->frame ? nullptr : view_of_thread(s.thread);
  if (below != nullptr && !below->frame && below->outer != nullptr) below->outer->setEnabled(false);
  views_[s.id] = std::move(v);
  apply(raw, s);
  raw->outer->show();
  if (raw->frame) {
    QCoreApplication::instance()->removeEventFilter(ctrl_tab_);
    QCoreApplication::instance()->installEventFilter(ctrl_tab_);
  }
  if (!raw->frame && raw->mdi != nullptr) {
    fit_in_frame(raw, s);
    raw->mdi->setActiveSubWindow(static_cast<QMdiSubWindow*>(raw->outer));
  }
}

void Bridge::update(const std::shared_ptr<WindowModel>& model) {
  View* v = view(model->id());
  if (v == nullptr) return;
  WindowState s = model->snapshot();
  if (!s.open) return;
  apply(v, s);
}

void Bridge::close(std::uint64_t id) {
  auto it = views_.find(id);
  if (it == views_.end()) return;
  std::unique_ptr<View> v = std::move(it->second);
  views_.erase(it);
  // A message of the window's controls goes with it.
  if (View* fr = frame(); fr != nullptr && fr->status != nullptr &&
                          fr->status->property("vx_window").toULongLong() == id) {
    fr->status->clear();
    set_control_of(fr->status, 0);
  }
  if (v->frame) {
    // Children of a frame that goes first go with it; their threads are told by the
    // runtime as the program ends.
    for (auto& [cid, c] : views_) {
      if (c->mdi == v->mdi) {
        c->mdi = nullptr;
        c->outer = nullptr;
        c->content = nullptr;
        c->widgets.clear();
      }
    }
  }
  if (v->mdi != nullptr && !v->frame && v->outer != nullptr) {
    v->mdi->removeSubWindow(v->outer);
  }
  if (v->outer != nullptr) delete v->outer;
  // The window below is current again: it takes input, and the keyboard is back where
  // its focus is (the browse's list after its form).
  View* below = v->frame ? nullptr : view_of_thread(v->shown.thread);
  if (below != nullptr && !below->frame && below->outer != nullptr) {
    below->outer->setEnabled(true);
    if (below->mdi != nullptr) {
      below->mdi->setActiveSubWindow(static_cast<QMdiSubWindow*>(below->outer));
    } else {
      below->outer->activateWindow();
    }
    auto focused = below->widgets.find(below->shown.focus);
    if (focused != below->widgets.end() && focused->second->isVisible()) {
      take_focus_by_keyboard(focused->second);
    }
  }
}

void Bridge::clear() {
  // Children first, the frame last.
  std::vector<std::uint64_t> ids;
  for (auto& [id, v] : views_)
    if (!v->frame) ids.push_back(id);
  for (auto id : ids) close(id);
  ids.clear();
  for (auto& [id, v] : views_) ids.push_back(id);
  for (auto id : ids) close(id);
}

void Bridge::build_child(View* v, const WindowState& s, const QFont& font) {
  // Size: as defined, or what the controls need.
  int width = s.width, height = s.height;
  if (width <= 0 || height <= 0) {
    int right = 100, bottom = 40;
    for (const auto& c : s.controls) {
      right = std::max(right, std::max(c.x, 0) + std::max(c.width, 60));
      bottom = std::max(bottom, std::max(c.y, 0) + std::max(c.height, 14));
    }
    if (width <= 0) width = right + 8;
    if (height <= 0) height = bottom + 8;
  }
  v->sent_width = width;
  v->sent_height = height;
  v->content = new Inside(v, QSize(v->px_x(width), v->px_y(height)));
  v->content->setFont(font);
  v->content->resize(v->px_x(width), v->px_y(height));
  v->keys = new KeyFilter(v, v->content);
  for (const auto& c : s.controls) {
    QWidget* w = c.kind == ControlKind::kList ? new ListControl(v, c, v->content)
                                              : make_simple_control(v, s, c);
    if (w == nullptr) continue;
    set_control_of(w, c.number);
    QWidget* focus = w->focusProxy() != nullptr ? w->focusProxy() : w;
    set_control_of(focus, c.number);
    focus->installEventFilter(v->keys);
    focus->setProperty("vx_keys", QVariant::fromValue<QObject*>(v->keys));
    v->widgets[c.number] = w;
    place(v, w, c);
  }
  // Controls above sheets, as they are drawn on them.
  for (const auto& c : s.controls) {
    if (c.kind != ControlKind::kSheet && v->widgets.count(c.number)) v->widgets[c.number]->raise();
  }
  View* fr = frame();
  if (fr != nullptr) {
    auto* sub = new ChildWindow(s.id);
    sub->setWidget(v->content);
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    fr->mdi->addSubWindow(sub);
    sub->adjustSize();
    // The MDI child does not take its widget's minimum as its own.
    sub->setMinimumSize(sub->size());
    v->mdi = fr->mdi;
    v->outer = sub;
  } else {
    auto* top = new TopWindow(s.id);
    auto* layout = new QVBoxLayout(top);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(v->content);
    top->adjustSize();
    v->outer = top;
  }
}

void Bridge::fit_in_frame(View* v, const WindowState& s) {
  // A child opens where it was defined, or offset from the child opened last (its
  // title bar and tab rows in sight), but always inside what the frame shows of its
  // area (its top left corner, when it is bigger).
  QRect area = v->mdi->viewport()->rect();
  QPoint at = s.x >= 0 && s.y >= 0
                  ? QPoint(v->px_x(s.x), v->px_y(s.y))
                  : next_child_place(v->mdi, static_cast<QMdiSubWindow*>(v->outer));
  at.setX(std::max(0, std::min(at.x(), area.width() - v->outer->width())));
  at.setY(std::max(0, std::min(at.y(), area.height() - v->outer->height())));
  v->outer->move(at);
}

void Bridge::commit_edits() {
  for (auto& [id, v] : views_) {
    if (v->frame) continue;
    for (auto& [n, w] : v->widgets) {
      if (auto* e = qobject_cast<QLineEdit*>(w)) commit_entry(v.get(), e);
      if (auto* t = qobject_cast<QPlainTextEdit*>(w)) commit_text_box(v.get(), t);
    }
  }
}

void Bridge::inside_resized(View* v) {
  if (v->updating || v->content == nullptr || v->frame) return;
  int width = static_cast<int>(std::lround(v->content->width() / v->du_x));
  int height = static_cast<int>(std::lround(v->content->height() / v->du_y));
  if (width == v->sent_width && height == v->sent_height) return;
  v->sent_width = width;
  v->sent_height = height;
  UserAction a;
  a.kind = UserAction::kResize;
  a.width = width;
  a.height = height;
  send_user_action(v->id, a);
}

void Bridge::place(View* v, QWidget* w, const ControlState& c) {
  int x = c.x < 0 ? 0 : v->px_x(c.x);
  int y = c.y < 0 ? 0 : v->px_y(c.y);
  QSize natural = w->sizeHint();
  int width = c.width > 0 ? v->px_x(c.width) : natural.width();
  int height = c.height > 0 ? v->px_y(c.height) : natural.height();
  w->setGeometry(x, y, width, height);
}

void Bridge::apply(View* v, const WindowState& s) {
  v->updating = true;
  if (v->frame) {
    apply_frame(v, s);
    v->shown = s;
    v->updating = false;
    return;
  }
  if (v->outer == nullptr) {
    v->updating = false;
    return;
  }
  v->outer->setWindowTitle(latin1(s.title));
  // The program sized the window (not an echo of the user's own resize).
  if (s.width > 0 && s.height > 0 && (s.width != v->shown.width || s.height != v->shown.height) &&
      (s.width != v->sent_width || s.height != v->sent_height)) {
    QSize want(v->px_x(s.width), v->px_y(s.height));
    // The inside's size lags the outer one's until the layout has run.
    if (QLayout* layout = v->outer->layout()) layout->activate();
    v->outer->resize(v->outer->size() + want - v->content->size());
    if (QLayout* layout = v->outer->layout()) layout->activate();
    v->sent_width = s.width;
    v->sent_height = s.height;
  }
  for (const auto& c : s.controls) {
    auto it = v->widgets.find(c.number);
    if (it == v->widgets.end()) continue;
    QWidget* w = it->second;
    const ControlState* old = v->shown.control(c.number);
    bool visible = !c.hidden;
    if (const ControlState* tab = s.control(c.parent); tab && tab->kind == ControlKind::kTab) {
      const ControlState* sheet = s.control(tab->parent);
      visible = visible && sheet != nullptr && sheet->selected == tab->number && !sheet->hidden;
    }
    w->setVisible(visible);
    w->setEnabled(c.enabled);
    w->setToolTip(latin1(c.hint));
    if (c.kind == ControlKind::kList) {
      static_cast<ListControl*>(w)->apply(c, old);
    } else {
      apply_simple_control(s, w, c, old);
    }
    bool moved = old == nullptr || old->x != c.x || old->y != c.y || old->width != c.width ||
                 old->height != c.height;
    // A control without a size of its own follows its text.
    if (moved || c.width <= 0 || c.height <= 0) place(v, w, c);
  }
  if (v->content != nullptr) v->content->setEnabled(v->boxes == 0);
  std::int32_t focus_before = v->shown.focus;
  v->shown = s;
  // After the state is shown: the control getting the focus reads its message from it.
  if (s.focus != 0 && s.focus != focus_before) {
    auto it = v->widgets.find(s.focus);
    if (it != v->widgets.end()) take_focus_by_keyboard(it->second);
  }
  v->updating = false;
}

}  // namespace vx::ui::qt
