// Placing the frame's child windows so that every one stays reachable.
//
// A child's "step" is what must stay in sight of it when another lies over it offset by
// that step: its title bar and, where it has tab sheets, their tab rows.
//  - next_child_place: where a newcomer without a place of its own opens: one step
//    right and down from the child opened last, back to the area's edge where it would
//    leave the area.
//  - tile_children: a grid of as many columns as lets every child keep at least its
//    defined size; when not even one column of the area's height holds them, one child
//    a tile in as many rows as needed (the area scrolls), each tile as big as the
//    biggest child. Minimized children stay where they are.
//  - cascade_children: each child at its own size, a step right and down from the one
//    before, starting again at the top where it would leave the area.
#ifndef VX_RUNTIME_UI_QT_ARRANGE_H_
#define VX_RUNTIME_UI_QT_ARRANGE_H_

#include <QPoint>

class QMdiArea;
class QMdiSubWindow;

namespace vx::ui::qt {

QPoint child_step(const QMdiSubWindow* child);
QPoint next_child_place(QMdiArea* area, const QMdiSubWindow* newcomer);
void tile_children(QMdiArea* area);
void cascade_children(QMdiArea* area);

}  // namespace vx::ui::qt

#endif  // VX_RUNTIME_UI_QT_ARRANGE_H_
