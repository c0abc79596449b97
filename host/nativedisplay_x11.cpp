/*
 * Borrows the X11 connection Qt already holds; null before the application exists or on another Qt
 * platform.
 */
#include "host/nativedisplay.h"

#include <QGuiApplication>

namespace nookling::host {

void *nativeDisplay() {
    auto *app = qGuiApp;
    if (!app)
        return nullptr;
    if (auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>())
        return x11->display();
    return nullptr;
}

} // namespace nookling::host
