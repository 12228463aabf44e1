// The application frame: menu bar, toolbar, status bar and the MDI area that holds the
// other windows; the standard actions its menus carry out (arranging the children,
// the clipboard, printer set-up, help).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

#include "runtime/ui/icons.h"
#include "runtime/ui/qt/arrange.h"
#include "runtime/ui/qt/bridge.h"

namespace vx::ui::qt {
namespace {

// What the user typed and has not left yet goes to its window before the frame acts:
// Exit must see it to ask about it, and a toolbar press acts on the value shown.
void commit_all_edits() {
  if (g_bridge != nullptr) g_bridge->commit_edits();
}

class FrameWindow : public ClosedByItsThread<QMainWindow> {
 public:
  using ClosedByItsThread<QMainWindow>::ClosedByItsThread;

 protected:
  void closeEvent(QCloseEvent* e) override {
    commit_all_edits();
    ClosedByItsThread<QMainWindow>::closeEvent(e);
  }
};

}  // namespace

void Bridge::build_frame(View* v, const WindowState& s) {
  v->main = new FrameWindow(s.id);
  v->outer = v->main;
  v->mdi = new QMdiArea(v->main);
  v->mdi->setBackground(QBrush(QColor(128, 128, 128)));
  // A child bigger than what the frame shows can still be reached.
  v->mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  v->mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  v->main->setCentralWidget(v->mdi);
  v->content = v->mdi;
  // The focused control's message; menu and toolbar tips cover it while shown.
  v->status = new QLabel(v->main);
  v->status->setObjectName(QStringLiteral("control_message"));
  v->main->statusBar()->addWidget(v->status, 1);
  v->main->statusBar()->show();
  std::uint64_t id = s.id;
  // Menus of the menu bar (parent 0), their items in order.
  std::map<std::int32_t, QMenu*> menus;
  for (const auto& c : s.controls) {
    if (c.kind == ControlKind::kMenu) {
      QMenu* parent_menu = c.parent != 0 && menus.count(c.parent) ? menus[c.parent] : nullptr;
      QMenu* m = parent_menu != nullptr ? parent_menu->addMenu(latin1(c.text))
                                        : v->main->menuBar()->addMenu(latin1(c.text));
      m->menuAction()->setStatusTip(latin1(c.message));
      menus[c.number] = m;
      v->actions[c.number] = m->menuAction();
    } else if (c.kind == ControlKind::kItem && menus.count(c.parent)) {
      QAction* a = menus[c.parent]->addAction(latin1(c.text));
      a->setStatusTip(latin1(c.message));
      std::int32_t n = c.number;
      QObject::connect(a, &QAction::triggered, [id, n] {
        commit_all_edits();
        send(id, UserAction::kPress, n);
      });
      v->actions[c.number] = a;
    } else if (c.kind == ControlKind::kSeparator && menus.count(c.parent)) {
      menus[c.parent]->addSeparator();
    }
  }
  // The menu with the Tile item lists the open child windows after its own items; one
  // chosen becomes the active child.
  for (const auto& c : s.controls) {
    if (c.kind != ControlKind::kItem || c.std_action != kActionTile || !menus.count(c.parent)) {
      continue;
    }
    QMenu* window_menu = menus[c.parent];
    QMdiArea* mdi = v->mdi;
    QObject::connect(window_menu, &QMenu::aboutToShow, [window_menu, mdi] {
      for (QAction* a : window_menu->actions())
        if (a->property("vx_child").toBool()) delete a;
      QList<QMdiSubWindow*> children = mdi->subWindowList();
      if (!children.isEmpty()) window_menu->addSeparator()->setProperty("vx_child", true);
      int n = 0;
      for (QMdiSubWindow* sub : children) {
        QAction* a = window_menu->addAction(QStringLiteral("&%1 %2").arg(++n).arg(
            sub->widget()->windowTitle().isEmpty() ? sub->windowTitle()
                                                   : sub->widget()->windowTitle()));
        a->setProperty("vx_child", true);
        a->setCheckable(true);
        a->setChecked(sub == mdi->activeSubWindow());
        QObject::connect(a, &QAction::triggered, [mdi, sub] { mdi->setActiveSubWindow(sub); });
      }
    });
    break;
  }
  // Ctrl+F6 and Ctrl+Shift+F6 step through the children. (Ctrl+F4 is the MDI child's
  // own Close, which asks the window's thread; a second shortcut would make it ambiguous.)
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6), v->main);
  QObject::connect(next, &QShortcut::activated, [mdi = v->mdi] { mdi->activateNextSubWindow(); });
  auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6), v->main);
  QObject::connect(previous, &QShortcut::activated,
                   [mdi = v->mdi] { mdi->activatePreviousSubWindow(); });
  QToolBar* bar = nullptr;
  for (const auto& c : s.controls) {
    if (c.kind != ControlKind::kToolButton) continue;
    if (bar == nullptr) {
      bar = v->main->addToolBar(QStringLiteral("Toolbar"));
      bar->setObjectName(QStringLiteral("toolbar"));
      bar->setIconSize(QSize(32, 32));
      bar->setMovable(false);
    }
    QIcon icon;
    if (const char* const* xpm = find_icon(c.icon)) icon = QIcon(QPixmap(xpm));
    QAction* a = bar->addAction(icon, latin1(c.hint));
    a->setToolTip(latin1(c.hint));
    a->setStatusTip(latin1(c.hint));
    std::int32_t n = c.number;
    QObject::connect(a, &QAction::triggered, [id, n] {
      commit_all_edits();
      send(id, UserAction::kPress, n);
    });
    v->actions[c.number] = a;
  }
  QObject::connect(v->mdi, &QMdiArea::subWindowActivated, [this](QMdiSubWindow* sub) {
    // Activation of nothing (the application lost the focus) keeps the active child.
    if (sub == nullptr) return;
    for (auto& [cid, c] : views_) {
      if (c->outer == sub) set_active_window(cid);
    }
  });
  // Big enough for the application's browse and form side by side with the menus and
  // toolbar, but never bigger than the screen.
  int w = s.width > 0 ? v->px_x(s.width) : 1180;
  int h = s.height > 0 ? v->px_y(s.height) : 800;
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect avail = screen->availableGeometry();
    if (s.width <= 0) w = std::min(w, std::max(640, avail.width()));
    if (s.height <= 0) h = std::min(h, std::max(480, avail.height()));
  }
  v->main->resize(w, h);
}

void apply_frame(View* v, const WindowState& s) {
  v->main->setWindowTitle(latin1(s.title));
  for (const auto& c : s.controls) {
    auto it = v->actions.find(c.number);
    if (it == v->actions.end() || c.number == 0) continue;
    it->second->setEnabled(c.enabled);
    it->second->setVisible(!c.hidden);
  }
}

void Bridge::show_help(int action, const std::string& topic) {
  if (help_ == nullptr) {
    View* fr = frame();
    help_ = new QDialog(fr != nullptr ? fr->main : nullptr);
    help_->setObjectName(QStringLiteral("help"));
    help_->resize(520, 420);
    auto* layout = new QVBoxLayout(help_);
    auto* search = new QLineEdit(help_);
    search->setObjectName(QStringLiteral("help_search"));
    search->setPlaceholderText(QStringLiteral("Search for..."));
    auto* page = new QTextBrowser(help_);
    page->setObjectName(QStringLiteral("help_page"));
    layout->addWidget(search);
    layout->addWidget(page);
    QObject::connect(search, &QLineEdit::returnPressed, [search, page] {
      if (!page->find(search->text())) {
        page->moveCursor(QTextCursor::Start);
        page->find(search->text());
      }
    });
  }
  auto* page = help_->findChild<QTextBrowser*>(QStringLiteral("help_page"));
  auto* search = help_->findChild<QLineEdit*>(QStringLiteral("help_search"));
  std::string title = help_title();
  help_->setWindowTitle(title.empty() ? QStringLiteral("Help") : latin1(title));
  if (action == kActionHelpOnHelp) {
    page->setHtml(QStringLiteral(
        "<h2>How to use Help</h2><p>The help page describes the application's menus, "
        "toolbar and windows. Type a word into the field above the page and press Enter to "
        "find it; press Enter again for the next place.</p>"));
  } else {
    // The window's own topic where it has one; else the whole page.
    std::string html = topic.empty() ? "" : help_topic_page(topic);
    if (html.empty()) html = help_page();
    page->setHtml(html.empty() ? QStringLiteral("<p>No help is available.</p>") : latin1(html));
  }
  help_->show();
  help_->raise();
  if (action == kActionHelpSearch) search->setFocus();
}

void Bridge::standard_action(std::uint64_t id, int action) {
  View* fr = frame();
  QMdiArea* mdi = fr != nullptr ? fr->mdi : nullptr;
  switch (action) {
    case kActionTile:
      if (mdi) tile_children(mdi);
      break;
    case kActionCascade:
      if (mdi) cascade_children(mdi);
      break;
    case kActionArrange:
      if (mdi) {
        int x = 0;
        for (QMdiSubWindow* sub : mdi->subWindowList()) {
          if (!sub->isMinimized()) continue;
          sub->move(x, mdi->viewport()->height() - sub->height());
          x += sub->width();
        }
      }
      break;
    case kActionCut:
    case kActionCopy:
    case kActionPaste: {
      QWidget* f = QApplication::focusWidget();
      if (auto* e = qobject_cast<QLineEdit*>(f)) {
        if (action == kActionCut) e->cut();
        if (action == kActionCopy) e->copy();
        if (action == kActionPaste) e->paste();
      } else if (auto* t = qobject_cast<QPlainTextEdit*>(f)) {
        if (action == kActionCut) t->cut();
        if (action == kActionCopy) t->copy();
        if (action == kActionPaste) t->paste();
      } else if (auto* list = qobject_cast<QTableView*>(f)) {
        QModelIndex current = list->currentIndex();
        if (action == kActionCopy && current.isValid()) {
          QStringList cells;
          for (int k = 0; k < list->model()->columnCount(); ++k) {
            // Cells are padded to their pictures' widths; the copy carries the values.
            cells << list->model()->index(current.row(), k).data().toString().trimmed();
          }
          QApplication::clipboard()->setText(cells.join('\t'));
        }
      }
      break;
    }
    case kActionPrintSetup: {
      static QPrinter* printer = new QPrinter();
      auto* d = new QPageSetupDialog(printer, fr != nullptr ? fr->main : nullptr);
      d->setObjectName(QStringLiteral("print_setup"));
      d->setAttribute(Qt::WA_DeleteOnClose);
      d->show();
      break;
    }
    case kActionHelpContents:
    case kActionHelpSearch:
    case kActionHelpOnHelp: {
      View* asking = view(id);
      show_help(action, asking != nullptr ? asking->shown.help_topic : "");
      break;
    }
    default:
      break;
  }
}

}  // namespace vx::ui::qt
