// Nookling: a desktop companion. The thin entry point wires the host (window,
// tray, platform) to the user interface.

#include "core/deployment.h"
#include "core/localstore.h"
#include "core/logging.h"
#include "core/pageevents.h"
#include "core/profile.h"
#include "host/desktophost.h"
#include "host/desktophostbridge.h"
#include "host/nativedisplay.h"
#include "host/overlaywindow.h"
#include "host/termination.h"
#include "ui/page/overlayroot.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

using namespace nookling;

int main(int argc, char **argv) {
    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationVersion(appVersion());
    QApplication::setDesktopFileName(QString::fromLatin1(kIdentifier));
    QApplication app(argc, argv);
    // Hiding the overlay (Alt+F4) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    log::installFileHandler(logFilePath());

    host::DesktopHost desktop(platform::createPlatform(host::nativeDisplay()), profileDir());
    LocalStore localStore(localStorePath());
    PageEvents pageEvents;

    const auto exitCode =
        desktop.start(QCoreApplication::arguments(), QDir::currentPath(),
                      [&](host::OverlayWindow &window, host::DesktopHostBridge &) {
                          auto *layout = new QVBoxLayout(&window);
                          layout->setContentsMargins(0, 0, 0, 0);
                          layout->addWidget(new ui::OverlayRoot(&window));
                      });
    if (exitCode)
        return *exitCode;

    host::installTerminationHandler([] { QCoreApplication::exit(0); });
    return QApplication::exec();
}
