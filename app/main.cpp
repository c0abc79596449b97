// Nookling: a desktop companion. The thin entry point wires the host (window,
// tray, platform) to the user interface.

#include "app/startuptiming.h"
#include "core/avatar/avatarstore.h"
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
#include "ui/scene/overlayscene.h"
#include "ui/scene/overlayscenehost.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/avatarcanvas.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include <memory>

using namespace nookling;

int main(int argc, char **argv) {
    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationVersion(appVersion());
    QApplication::setDesktopFileName(QString::fromLatin1(kIdentifier));
    QApplication app(argc, argv);
    // Hiding the overlay (Alt+F4) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    log::installFileHandler(logFilePath());

    // What the user interface reads outlives the window that shows it.
    LocalStore localStore(localStorePath());
    PageEvents pageEvents;
    std::unique_ptr<AvatarStore> avatarStore;
    host::DesktopHost desktop(platform::createPlatform(host::nativeDisplay()), profileDir());

    const auto exitCode =
        desktop.start(QCoreApplication::arguments(), QDir::currentPath(),
                      [&](host::OverlayWindow &window, host::DesktopHostBridge &bridge) {
                          auto *layout = new QVBoxLayout(&window);
                          layout->setContentsMargins(0, 0, 0, 0);
                          auto *root = new ui::OverlayRoot(&window);
                          layout->addWidget(root);
                          // Until sign-in exists the scene runs under a store made from an
                          // empty initial record.
                          avatarStore = std::make_unique<AvatarStore>(AvatarInit{}, localStore);
                          auto *scene = new ui::OverlaySceneHost(*avatarStore, bridge, localStore,
                                                                 pageEvents, root);
                          QObject::connect(scene, &ui::OverlaySceneHost::paintedRegionChanged,
                                           &desktop, &host::DesktopHost::setDrawnRegion);
                          desktop.setDrawnRegion(scene->paintedRegion());
                          app::reportFirstPaint(scene->scene()->avatarCanvas());
                      });
    if (exitCode)
        return *exitCode;

    host::installTerminationHandler([] { QCoreApplication::exit(0); });
    return QApplication::exec();
}
