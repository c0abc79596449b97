// Nookling: a desktop companion. The thin entry point wires the host (window,
// tray, platform) and the services to the user interface.

#include "app/startuptiming.h"
#include "core/deployment.h"
#include "core/localstore.h"
#include "core/logging.h"
#include "core/pageevents.h"
#include "core/profile.h"
#include "core/settings/desktoppreferences.h"
#include "host/desktophost.h"
#include "host/desktophostbridge.h"
#include "host/displayplatform.h"
#include "host/overlaywindow.h"
#include "host/platform/nativedisplay.h"
#include "host/platform/termination.h"
#include "net/presence/presenceapi.h"
#include "net/supabase/supabaseclient.h"
#include "services/presencegroupsclient.h"
#include "services/presencememberssource.h"
#include "services/serviceavatarsyncclient.h"
#include "services/socketiopresenceconnection.h"
#include "services/supabaseauthbackend.h"
#include "ui/page/authgate.h"
#include "ui/page/overlayroot.h"
#include "ui/scene/overlayscene.h"
#include "ui/scene/overlayscenehost.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/avatarcanvas.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

#include <memory>

using namespace nookling;

// The run has three stages: the display platform is chosen, the host starts and its callback
// builds the services and the page, then the event loop runs. Locals are destroyed in reverse
// order of declaration, so the order in which they stand here is also the shutdown order.
int main(int argc, char **argv) {
    // These static setters work without an application object, so the values are already in place
    // when the QApplication constructor runs.
    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationVersion(appVersion());
    QApplication::setDesktopFileName(QString::fromLatin1(kIdentifier));
    // X11 or Xwayland: decided before Qt picks its platform.
    if (const auto status = host::prepareDisplayPlatform(argc, argv))
        return *status;
    // QApplication takes argc by reference and may remove arguments it handles itself. argc and
    // argv must stay valid as long as the object lives.
    QApplication app(argc, argv);
    // The constructor above has read the platform choice, so it can be released only from here on.
    host::releaseDisplayPlatformChoice();
    // Hiding the overlay (Alt+F4) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    log::installFileHandler(logFilePath());

    // What the user interface reads outlives the window that shows it.
    LocalStore localStore(localStorePath());
    PageEvents pageEvents;
    // The services are made only in the instance that keeps running (declared before
    // the host, so the window and its widgets go first; a second
    // launch hands its link over and exits inside start()).
    std::unique_ptr<QNetworkAccessManager> nam;
    // Each of these uses the ones declared above it: the client and the presence calls hold the
    // network manager, the backend and the sync client hold references to the client. Reverse
    // destruction takes the users down before what they use.
    std::unique_ptr<net::SupabaseClient> supabase;
    std::unique_ptr<net::PresenceApi> presence;
    std::unique_ptr<services::SupabaseAuthBackend> authBackend;
    std::unique_ptr<services::ServiceAvatarSyncClient> syncClient;
    host::DesktopHost desktop(platform::createPlatform(platform::nativeDisplay()), profileDir());

    // A returned value means "leave now with this status"; without one the program goes on to the
    // event loop. The callback captures the pointers above by reference and fills them, so they
    // stay null if it never runs.
    const auto exitCode = desktop.start(
        QCoreApplication::arguments(), QDir::currentPath(),
        [&](host::OverlayWindow &window, host::DesktopHostBridge &bridge) {
            // Signed out there is no settings provider: the stored choices apply.
            const DesktopPreferences stored =
                normaliseDesktopPreferences(localStore.get(settings::kDesktopPreferencesKey));
            bridge.setHideBehindFullscreen(stored.hideBehindFullscreen);
            bridge.setPreferredMonitor(stored.monitor);
            const Deployment deployment = Deployment::fromEnvironment();
            const net::SupabaseConfig config{QUrl(deployment.supabaseUrl), deployment.supabaseKey};
            nam = std::make_unique<QNetworkAccessManager>();
            auto *storage =
                net::SupabaseClient::createSessionStorage(config, profileDir(), nam.get());
            supabase = std::make_unique<net::SupabaseClient>(config, nam.get(), storage);
            net::SupabaseClient *client = supabase.get();
            // The token access comes from the client's auth object, so the client has to exist
            // before this line.
            presence = std::make_unique<net::PresenceApi>(deployment.presenceUrl, nam.get(),
                                                          client->auth()->tokenAccess());
            authBackend = std::make_unique<services::SupabaseAuthBackend>(*supabase->auth());
            syncClient = std::make_unique<services::ServiceAvatarSyncClient>(*supabase, *presence);

            auto *layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            // Parented to the window, the root and all widgets below it are deleted by Qt along
            // with the window, so no pointer to them is kept here.
            auto *root = new ui::OverlayRoot(&window);
            layout->addWidget(root);
            auto *rootLayout = new QVBoxLayout(root);
            rootLayout->setContentsMargins(0, 0, 0, 0);
            ui::PageServices services{*authBackend, *syncClient, bridge, localStore, pageEvents};
            services.presenceSocket =
                services::presenceConnectionFactory(QUrl(deployment.presenceUrl));
            // The factories below outlive this callback, so they copy this plain pointer.
            // Capturing the local by reference would leave them with a dangling one.
            net::PresenceApi *presenceApi = presence.get();
            services.deleteAccount = [presenceApi](std::function<void(bool)> done) {
                presenceApi->deleteMe([done](const net::PresenceResult &r) { done(r.ok); });
            };
            // Each call makes a fresh client that belongs to the caller; only the presence calls
            // behind it are shared.
            services.groupsClient = [presenceApi](std::function<bool()> hasSession) {
                return std::make_unique<services::PresenceGroupsClient>(*presenceApi,
                                                                        std::move(hasSession));
            };
            services.friendMembers = [presenceApi] {
                return std::make_unique<services::PresenceMembersSource>(*presenceApi);
            };
            auto *appRoot = new ui::AppRoot(services, root);
            rootLayout->addWidget(appRoot);
            QObject::connect(appRoot, &ui::AppRoot::drawnRegionChanged, &desktop,
                             &host::DesktopHost::setDrawnRegion);
            // With appRoot as the context object the connection ends when appRoot is destroyed.
            QObject::connect(appRoot, &ui::AppRoot::sceneMounted, appRoot,
                             [](ui::OverlaySceneHost *scene) {
                                 app::reportFirstPaint(scene->scene()->avatarCanvas());
                             });
            // Nothing counts as drawn until the page reports its first region.
            desktop.setDrawnRegion(QRegion());
        });
    // On this path the event loop never starts, and the service pointers may still be null.
    if (exitCode)
        return *exitCode;

    // Leaving through the event loop lets exec() return, so the destructors of the locals in main
    // still run.
    platform::installTerminationHandler([] { QCoreApplication::exit(0); });
    const int status = QApplication::exec();
    return status;
}
