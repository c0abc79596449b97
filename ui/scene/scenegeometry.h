#pragma once

#include <QPointF>
#include <QSizeF>

namespace nookling::ui {

constexpr double kAvatarSize = 96;

// Where a drag puts the cat: pointer minus the press offset, kept inside the
// window (0 .. size - 96 on each axis; 0 when the window is narrower).
QPointF clampAvatarDrag(QPointF pointer, QPointF offset, QSizeF window,
                        QSizeF avatar = QSizeF(kAvatarSize, kAvatarSize));

// Left edge at which the groups panel opens: beside the editor's assumed
// place (right of the cat when it fits, else left of it), to the editor's
// right when the panel fits there, else to its left.
double groupsPanelInitialX(double avatarX, double windowWidth);

} // namespace nookling::ui
