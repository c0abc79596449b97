#include "host/overlaywindow.h"

#include <QCloseEvent>

namespace nookling::host {

OverlayWindow::OverlayWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("overlay"));
    setWindowTitle(QStringLiteral("Nookling"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // Tooltips must show although the overlay is rarely the active window.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAutoFillBackground(false);
    setGeometry(kConfiguredGeometry);
}

void OverlayWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    hide();
}

} // namespace nookling::host
