#include "host/inputregion.h"

#include <QVariant>
#include <QWidget>

namespace nookling::host {

namespace {

bool isRegion(const QWidget *w) {
    return !w->property("nooklingRegion").toString().isEmpty();
}

// The interactive part of `area` (in `w`'s coordinates), where `area` is what
// of `w` a click can still reach.
QRegion interactivePart(const QWidget *w, const QRegion &area, bool inRegion) {
    if (inRegion)
        return area;
    QRegion result;
    QRegion remaining = area;
    const QObjectList &children = w->children();
    // Children are kept in stacking order: the topmost is last.
    for (auto it = children.crbegin(); it != children.crend() && !remaining.isEmpty(); ++it) {
        const auto *child = qobject_cast<const QWidget *>(*it);
        if (!child || child->isWindow() || child->isHidden() ||
            child->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        const QRegion own = child->mask().isEmpty() ? QRegion(child->rect()) : child->mask();
        const QRegion reach = own.translated(child->pos()) & remaining;
        if (reach.isEmpty())
            continue;
        result += interactivePart(child, reach.translated(-child->pos()), isRegion(child))
                      .translated(child->pos());
        remaining -= reach;
    }
    return result;
}

} // namespace

QRegion interactiveRegion(const QWidget *root) {
    if (!root)
        return {};
    return interactivePart(root, QRegion(root->rect()), false);
}

} // namespace nookling::host
