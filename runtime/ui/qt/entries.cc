/*
 * Builds and refreshes a child window's simple controls. make_simple_control creates the widget
 * for a control's kind, apply_simple_control copies the model's state into it on each update, and
 * the commit functions send what the user typed back as kType. The widget's modified flag ties
 * these together: typing sets it, and a commit or a refresh clears it. A refresh leaves a focused
 * entry with pending typing alone unless the model's own text changed. The View's updating flag
 * keeps refreshes from being reported as user actions.
 */
#include "runtime/ui/qt/entries.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "runtime/picture.h"

namespace vx::ui::qt {
namespace {

// The picture is parsed on every call, and only a kNumber picture counts, so an invalid picture is
// treated as text.
bool numeric(const std::string& picture) {
  Picture p = Picture::parse(picture);
  return p.kind == Picture::Kind::kNumber;
}

// What an entry shows of the model's text: a number without the blanks that right-align
// it in its picture's width (the entry aligns it itself).
QString entry_text(const ControlState& c) {
  QString text = latin1(c.text);
  // A number padded to its picture's width, such as "   42", shows as "42". Text keeps its blanks.
  return numeric(c.picture) ? text.trimmed() : text;
}

// Line ends as the text box edits them.
QString box_text(const std::string& text) {
  QString t = latin1(text);
  // The box reports its text with bare "\n" line ends, so converting here lets
  // apply_simple_control's comparison match when only the line ends differ.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}

QLineEdit* make_entry(View* v, const ControlState& c) {
  auto* e = new QLineEdit(v->content);
  Picture p = Picture::parse(c.picture);
  if (p.kind == Picture::Kind::kNumber) e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The length limit is set only for a valid picture with a positive width. Otherwise the entry
  // keeps Qt's default limit.
  if (p.kind != Picture::Kind::kInvalid && p.width > 0) e->setMaxLength(p.width);
  // editingFinished can fire on Return and again on losing the focus. commit_entry sends only
  // while the entry is modified, so the text goes once.
  QObject::connect(e, &QLineEdit::editingFinished, [v, e] { commit_entry(v, e); });
  return e;
}

QTabWidget* make_sheet(View* v, const WindowState& s, const ControlState& c) {
  auto* tabs = new QTabWidget(v->content);
  // The focus stays with the controls: tabs are chosen by click or Ctrl+Tab, which the
  // window's thread handles.
  tabs->setFocusPolicy(Qt::NoFocus);
  tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
  for (const auto& t : s.controls) {
    // The vx_tab property records each page's tab number, and apply_sheet and the currentChanged
    // handler read it back. Pages follow the order of the tabs in s.controls.
    if (t.kind != ControlKind::kTab || t.parent != c.number) continue;
    auto* page = new QWidget();
    tabs->addTab(page, latin1(t.text));
    page->setProperty("vx_tab", t.number);
  }
  std::uint64_t id = v->id;
  std::int32_t n = c.number;
  QObject::connect(tabs, &QTabWidget::currentChanged, [v, tabs, id, n](int index) {
    // apply_sheet's setCurrentIndex also raises currentChanged, and the updating check keeps that
    // from echoing back as a kSelect. An index of -1 means no page is current.
    if (v->updating || index < 0) return;
    send(id, UserAction::kSelect, n, "", tabs->widget(index)->property("vx_tab").toInt());
  });
  return tabs;
}

void apply_sheet(const WindowState& s, QTabWidget* tabs, const ControlState& c) {
  for (int i = 0; i < tabs->count(); ++i) {
    std::int32_t number = tabs->widget(i)->property("vx_tab").toInt();
    // A page whose tab is not in the model keeps its last visibility, state and text.
    if (const ControlState* tab = s.control(number)) {
      tabs->setTabVisible(i, !tab->hidden);
      tabs->setTabEnabled(i, tab->enabled);
      tabs->setTabText(i, latin1(tab->text));
    }
    // The current page is changed only when it differs from the model's selected tab. This runs
    // during an update, so the change is not sent.
    if (number == c.selected && tabs->currentIndex() != i) tabs->setCurrentIndex(i);
  }
}

}  // namespace

bool commit_entry(View* v, QLineEdit* e) {
  // The flag is cleared before sending, which marks the typing as sent. A later editingFinished
  // without new typing then returns false.
  if (v->updating || !e->isModified()) return false;
  e->setModified(false);
  send(v->id, UserAction::kType, control_of(e), bytes(e->text()));
  return true;
}

bool commit_text_box(View* v, QPlainTextEdit* t) {
  if (v->updating || !t->document()->isModified()) return false;
  t->document()->setModified(false);
  send(v->id, UserAction::kType, control_of(t), bytes(t->toPlainText()));
  return true;
}

// Both casts are tried; any other widget is left as it is.
void drop_edit(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setModified(false);
  if (auto* t = qobject_cast<QPlainTextEdit*>(w)) t->document()->setModified(false);
}

QWidget* make_simple_control(View* v, const WindowState& s, const ControlState& c) {
  std::uint64_t id = v->id;
  std::int32_t n = c.number;
  switch (c.kind) {
    case ControlKind::kPrompt:
    case ControlKind::kString:
      return new QLabel(v->content);
    case ControlKind::kEntry:
      return make_entry(v, c);
    case ControlKind::kTextBox: {
      auto* t = new QPlainTextEdit(v->content);
      // Tab moves to the next control instead of inserting a tab character.
      t->setTabChangesFocus(true);
      return t;
    }
    case ControlKind::kButton: {
      auto* b = new QPushButton(v->content);
      b->setAutoDefault(false);
      QObject::connect(b, &QPushButton::clicked, [id, n] { send(id, UserAction::kPress, n); });
      return b;
    }
    case ControlKind::kCheck: {
      auto* b = new QCheckBox(v->content);
      // clicked fires only for the user's clicks, not for changes made in code.
      QObject::connect(b, &QCheckBox::clicked, [id, n] { send(id, UserAction::kPress, n); });
      return b;
    }
    case ControlKind::kSheet:
      return make_sheet(v, s, c);
    case ControlKind::kLine: {
      auto* f = new QFrame(v->content);
      f->setFrameShape(QFrame::HLine);
      f->setFrameShadow(QFrame::Sunken);
      return f;
    }
    default:
      return nullptr;
  }
}

void apply_simple_control(const WindowState& s, QWidget* w, const ControlState& c,
                          const ControlState* old) {
  // The entry and text-box cases below treat a control as changed when it is being applied for the
  // first time or when its text differs from what was last applied.
  bool model_changed = old == nullptr || old->text != c.text;
  switch (c.kind) {
    case ControlKind::kPrompt:
      static_cast<QLabel*>(w)->setText(plain(c.text));
      break;
    case ControlKind::kString:
      static_cast<QLabel*>(w)->setText(latin1(c.text));
      break;
    case ControlKind::kEntry: {
      auto* e = static_cast<QLineEdit*>(w);
      // Say the user has typed "12" into the focused entry and the model's text is unchanged: the
      // typing stays. If the model's text changes, it replaces the typing and the flag is cleared.
      bool editing = e->hasFocus() && e->isModified();
      if (model_changed || !editing) {
        QString want = entry_text(c);
        // setText is skipped when the text is equal, which keeps the cursor where the user left
        // it.
        if (e->text() != want) e->setText(want);
        e->setModified(false);
      }
      break;
    }
    case ControlKind::kTextBox: {
      auto* t = static_cast<QPlainTextEdit*>(w);
      bool editing = t->hasFocus() && t->document()->isModified();
      if (model_changed || !editing) {
        QString want = box_text(c.text);
        if (t->toPlainText() != want) t->setPlainText(want);
        t->document()->setModified(false);
      }
      break;
    }
    case ControlKind::kButton:
      static_cast<QPushButton*>(w)->setText(latin1(c.text));
      break;
    case ControlKind::kCheck:
      static_cast<QCheckBox*>(w)->setText(latin1(c.text));
      break;
    case ControlKind::kSheet:
      apply_sheet(s, static_cast<QTabWidget*>(w), c);
      break;
    default:
      break;
  }
}

}  // namespace vx::ui::qt
