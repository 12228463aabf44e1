/*
 * Places the visible, non-minimized MDI children of a frame's area, in viewport pixels. child_step
 * measures how far one child must sit from another lying over it so that its title bar and visible
 * tab rows stay in sight. next_child_place and cascade_children use that step as their offset.
 * tile_children instead computes a grid from the viewport size and the biggest child minimum.
 */
#include "runtime/ui/qt/arrange.h"

#include <QList>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>
#include <QWidget>
#include <algorithm>

namespace vx::ui::qt {

namespace {

// Creation order, so a cascade keeps the order in which the children opened.
QList<QMdiSubWindow*> arranged(QMdiArea* area) {
  QList<QMdiSubWindow*> out;
  for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder))
    if (sub->isVisible() && !sub->isMinimized()) out << sub;
  return out;
}

QSize least(const QMdiSubWindow* sub) {
  // Floored at 1x1 so the sizes tile_children divides by are never zero.
  return sub->minimumSize().expandedTo(QSize(1, 1));
}

}  // namespace

QPoint child_step(const QMdiSubWindow* child) {
  QWidget* inside = child->widget();
  // The inner widget's offset inside the child frame is the title bar height; 24 is used when the
  // child has no widget.
  int title = inside != nullptr ? inside->mapTo(child, QPoint(0, 0)).y() : 24;
  int y = title;
  for (const QTabBar* tabs : child->findChildren<QTabBar*>()) {
    if (!tabs->isVisible()) continue;
    y = std::max(y, tabs->mapTo(child, QPoint(0, tabs->height())).y());
  }
  // Both parts are at least 8, so each step moves. Example: title 22 and a tab row ending at 50
  // give (22, 50).
  return {std::max(8, title), std::max(8, y)};
}

QPoint next_child_place(QMdiArea* area, const QMdiSubWindow* newcomer) {
  const QMdiSubWindow* last = nullptr;
  for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder))
    if (sub != newcomer && sub->isVisible() && !sub->isMinimized()) last = sub;
  // The first child opens at the area's top left.
  if (last == nullptr) return {0, 0};
  QPoint at = last->pos() + child_step(last);
  QSize room = area->viewport()->size();
  // Each axis wraps to 0 on its own, so a newcomer may keep its x offset while its y restarts.
  if (at.x() + newcomer->width() > room.width()) at.setX(0);
  if (at.y() + newcomer->height() > room.height()) at.setY(0);
  return at;
}

void tile_children(QMdiArea* area) {
  QList<QMdiSubWindow*> subs = arranged(area);
  if (subs.isEmpty()) return;
  // The active child (the one the user works in) takes the first tile, in sight;
  // tiles past the view are reached by scrolling.
  if (QMdiSubWindow* active = area->activeSubWindow(); active != nullptr && subs.removeOne(active))
    subs.prepend(active);
  QSize room = area->viewport()->size();
  QSize biggest(1, 1);
  for (QMdiSubWindow* sub : subs) biggest = biggest.expandedTo(least(sub));
  const int n = static_cast<int>(subs.size());
  // The most columns whose tiles hold every child whole; else one child a tile, rows as
  // many as needed.
  int columns = 0;
  // Tries one row first, then fewer columns; the first fit wins. Example: 5 children, view
  // 800x600, biggest 300x200. Widths for c=5, 4 and 3 are too narrow; at c=2 there are 3 rows and
  // 400x200 tiles, which fit.
  for (int c = n; c >= 1 && columns == 0; --c) {
    int rows = (n + c - 1) / c;
    if (room.width() / c >= biggest.width() && room.height() / rows >= biggest.height())
      columns = c;
  }
  QSize tile = biggest;
  if (columns == 0) {
    // Tiles stay the biggest child's size, as many across as fit (1..n), and rows run past the
    // view.
    columns = std::max(1, std::min(n, room.width() / biggest.width()));
  } else {
    int rows = (n + columns - 1) / columns;
    tile = QSize(room.width() / columns, room.height() / rows);
  }
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* sub = subs[i];
    // A maximized child would ignore the geometry set next.
    if (sub->isMaximized()) sub->showNormal();
    sub->setGeometry((i % columns) * tile.width(), (i / columns) * tile.height(), tile.width(),
                     tile.height());
  }
}

void cascade_children(QMdiArea* area) {
  QList<QMdiSubWindow*> subs = arranged(area);
  QSize room = area->viewport()->size();
  QPoint at(0, 0);
  for (QMdiSubWindow* sub : subs) {
    if (sub->isMaximized()) sub->showNormal();
    QSize size = sub->size().expandedTo(least(sub));
    // Wraps only from a nonzero offset, so a child bigger than the area stays at the edge instead
    // of being reset every time.
    if (at.y() > 0 && at.y() + size.height() > room.height()) at.setY(0);
    if (at.x() > 0 && at.x() + size.width() > room.width()) at.setX(0);
    sub->setGeometry(QRect(at, size));
    at += child_step(sub);
  }
  // The last child placed, which lies on top, becomes the active one.
  if (!subs.isEmpty()) area->setActiveSubWindow(subs.last());
}

}  // namespace vx::ui::qt
