/*
 * Hands out Qt's own X11 connection, or null without an application or on another Qt platform.
 */
#include "host/platform/nativedisplay.h"

#include <QGuiApplication>

namespace nookling::platform {

void *nativeDisplay() {
    auto *app = qGuiApp;
    if (!app)
        return nullptr;
    if (auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>())
        return x11->display();
    return nullptr;
}

} // namespace nookling::platform
