#pragma once

#include <QRegion>

class QWidget;

namespace nookling::host {

// Where a click on `root` lands on an interactive region, in root coordinates:
// the points at which the deepest widget (as QWidget::childAt finds it:
// visible, not mouse-transparent, inside its rectangle and mask, the upper
// sibling first) is or lies inside a widget with a non-empty
// "nooklingRegion" property. The root itself is not examined. This is the
// area the click-through hit-test answers "hit" for, at every point at once.
QRegion interactiveRegion(const QWidget *root);

} // namespace nookling::host
