/*
 * Keeps the cat on screen and picks a panel's place from plain numbers in window coordinates; the
 * drag clamp also serves as the fallback when a resized window leaves no work area big enough for
 * the cat.
 */
#include "ui/scene/scenegeometry.h"

#include <algorithm>

namespace nookling::ui {

namespace {
constexpr double kEditorGap = 104; // from the cat's left edge to the editor
constexpr double kEditorWidth = 240;
constexpr double kEditorLeftShift = 248;
constexpr double kPanelGap = 40;
constexpr double kGroupsPanelWidth = 286;
} // namespace

QPointF clampAvatarDrag(QPointF pointer, QPointF offset, QSizeF window, QSizeF avatar) {
    const double x =
        std::max(0.0, std::min(pointer.x() - offset.x(), window.width() - avatar.width()));
    const double y =
        std::max(0.0, std::min(pointer.y() - offset.y(), window.height() - avatar.height()));
    return {x, y};
}

QPointF keepAvatarInside(QPointF pos, QSizeF window, QRectF workArea, QSizeF avatar) {
    const bool fits = pos.x() <= window.width() - avatar.width() &&
                      pos.y() <= window.height() - avatar.height() && pos.x() >= 0 && pos.y() >= 0;
    if (fits)
        return pos;
    const QRectF area = workArea.intersected(QRectF(QPointF(0, 0), window));
    // An empty or too small area would give std::clamp an upper bound below its lower one, which
    // is undefined, so the whole window is used then.
    if (area.width() < avatar.width() || area.height() < avatar.height())
        return clampAvatarDrag(pos, QPointF(), window, avatar);
    return {std::clamp(pos.x(), area.left(), area.right() - avatar.width()),
            std::clamp(pos.y(), area.top(), area.bottom() - avatar.height())};
}

// With the cat at 800 in a 1000 px window the editor goes to 552; 832 + 286 exceeds 1000, so the
// panel opens at 552 - 286 - 40 = 226.
double groupsPanelInitialX(double avatarX, double windowWidth) {
    const double editorLeft = avatarX + kEditorGap + kEditorWidth <= windowWidth
                                  ? avatarX + kEditorGap
                                  : std::max(0.0, avatarX - kEditorLeftShift);
    const double candidate = editorLeft + kEditorWidth + kPanelGap;
    if (candidate + kGroupsPanelWidth <= windowWidth)
        return candidate;
    return std::max(0.0, editorLeft - kGroupsPanelWidth - kPanelGap);
}

} // namespace nookling::ui
