/*
 * Sets up a widget that neither erases nor fills its background, so uncovered areas stay
 * see-through.
 */
#include "ui/page/overlayroot.h"

namespace nookling::ui {

OverlayRoot::OverlayRoot(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("nookling-root"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

} // namespace nookling::ui
