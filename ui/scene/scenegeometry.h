#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace nookling::ui {

constexpr double kAvatarSize = 96;

// Where a drag puts the cat: pointer minus the press offset, kept inside the
// window (0 .. size - 96 on each axis; 0 when the window is narrower).
QPointF clampAvatarDrag(QPointF pointer, QPointF offset, QSizeF window,
                        QSizeF avatar = QSizeF(kAvatarSize, kAvatarSize));

// Where the cat goes when the window changed size under it: where it is
// while it still fits in the window. Pushed out by the change, it is clamped
// into `workArea` (the window's part clear of the desktop's panels and tray,
// in window coordinates; empty: the whole window), so a screen that shrinks
// under a cat in its corner does not leave it over the taskbar.
QPointF keepAvatarInside(QPointF pos, QSizeF window, QRectF workArea,
                         QSizeF avatar = QSizeF(kAvatarSize, kAvatarSize));

// Left edge at which the groups panel opens: beside the editor's assumed
// place (right of the cat when it fits, else left of it), to the editor's
// right when the panel fits there, else to its left.
double groupsPanelInitialX(double avatarX, double windowWidth);

} // namespace nookling::ui
