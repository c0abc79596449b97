/*
 * Follows the auth provider's user: a new id ends whatever is mounted and starts a load, whose
 * answer mounts the records, the network layers, the scene and the panels. m_userId ties the steps
 * together: it tells a token refresh from a change of user and marks a late load result as stale.
 * An empty id leaves nothing mounted. The drawn region is announced on mounting, on scene paints
 * and on unmounting, but not from the destructor.
 */
#include "ui/page/avatarsession.h"

#include "core/avatar/avatarstore.h"
#include "core/logcategories.h"
#include "core/settings/notificationpreferences.h"
#include "ui/account/authprovider.h"
#include "ui/groups/avatarsynclayer.h"
#include "ui/page/signedinpanels.h"
#include "ui/presence/presencesocketlayer.h"
#include "ui/scene/overlayscenehost.h"

namespace nookling::ui {

AvatarSession::AvatarSession(AuthProvider &auth, PageServices services, QWidget *parent,
                             SceneFactory sceneFactory)
    : QWidget(parent), m_auth(auth), m_services(services), m_sceneFactory(std::move(sceneFactory)) {
    setObjectName(QStringLiteral("avatar-session"));
    if (!m_sceneFactory) {
        m_sceneFactory = [services](AvatarStore &store, QWidget *p) {
            OverlaySceneHost::Options options;
            options.scheduler = services.scheduler;
            return new OverlaySceneHost(store, services.host, services.localStore, services.events,
                                        p, std::move(options));
        };
    }
    connect(&m_auth, &AuthProvider::changed, this, &AvatarSession::onAuthChanged);
    // The signal tells only of later changes, so a session that already exists is picked up here.
    onAuthChanged();
}

AvatarSession::~AvatarSession() {
    // No announcement from here: whoever listens to drawnRegionChanged may be
    // the parent that is deleting us, already past its own destructor.
    teardown();
}

void AvatarSession::onAuthChanged() {
    const QString userId = m_auth.userId();
    if (userId.isEmpty()) {
        unmount();
        m_userId.clear();
        return;
    }
    // While the load is still running there is no sync layer or socket to tell; mount() reads the
    // token current at that time, so a refresh in between is not lost.
    if (userId == m_userId) {
        // Same user, new token: the scene, its panels and the records stay.
        if (m_sync)
            m_sync->setSession(userId, m_auth.accessToken());
        if (m_socket)
            m_socket->setAccessToken(m_auth.accessToken());
        return;
    }
    // Set before load(), which copies it into the callback for the comparison there.
    m_userId = userId;
    load();
}

void AvatarSession::load() {
    unmount();
    const QString userId = m_userId;
    QPointer<AvatarSession> self(this);
    m_loading = loadInitialAvatarState(
        m_services.sync, userId,
        [self, userId](const std::optional<InitialAvatarLoad> &result,
                       const std::optional<ServiceError> &error) {
            // A result for an earlier user, or after we went away, is dropped.
            if (!self || self->m_userId != userId)
                return;
            // The request is over, so teardown() must not find a cancel function for it.
            self->m_loading = nullptr;
            if (error) {
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSession] failed to load avatar state: %1")
                           .arg(error->message.isEmpty() ? error->code : error->message);
                // After a failed load the scene still comes up, from a default-constructed record.
                self->mount(InitialAvatarLoad{});
                return;
            }
            self->mount(*result);
        });
}

void AvatarSession::unmount() {
    if (teardown())
        emit drawnRegionChanged(QRegion());
}

bool AvatarSession::teardown() {
    if (m_loading) {
        // Emptied before the cancel function runs, so a teardown() reached from inside it would
        // not call it twice.
        CancelCall c = std::move(m_loading);
        m_loading = nullptr;
        c();
    }
    const bool wasShown = m_scene != nullptr;
    // The scene's last paints are nobody's business once it goes.
    if (m_scene)
        disconnect(m_scene, nullptr, this, nullptr);
    // The reverse of the order in mount(), since later objects borrow earlier ones by reference.
    // These are Qt children too, but the base class would delete them only after the m_settings
    // and m_store members were gone.
    delete m_panels;
    m_panels = nullptr;
    delete m_scene;
    m_scene = nullptr;
    // Closes the presence socket from this side: friends see "offline".
    delete m_socket;
    m_socket = nullptr;
    delete m_sync;
    m_sync = nullptr;
    m_settings.reset();
    m_store.reset();
    return wasShown;
}

void AvatarSession::mount(const InitialAvatarLoad &load) {
    m_store = std::make_unique<AvatarStore>(load.initial, m_services.localStore);
    m_settings = std::make_unique<SettingsProvider>(m_services.localStore, &m_services.host);
    m_sync = new AvatarSyncLayer(*m_store, m_services.sync, m_userId, m_auth.accessToken(),
                                 load.statusUpdatedAt, load.lastServerStatus, this,
                                 m_services.scheduler);
    if (m_services.presenceSocket) {
        m_socket = new PresenceSocketLayer(*m_store, m_services.events, m_services.presenceSocket,
                                           this, m_services.scheduler);
        // The handshake carries the token, so the switch goes first: once the socket has a token
        // it already knows whether to appear offline.
        m_socket->setAppearOffline(m_settings->switches().appearOffline);
        m_socket->setAccessToken(m_auth.accessToken());
    }
    // Appear offline: nothing of the user goes out to friends while it is on.
    m_sync->setHeld(m_settings->switches().appearOffline);
    connect(m_settings.get(), &SettingsProvider::switchesChanged, this,
            [this](const SwitchPreferences &switches) {
                if (m_socket)
                    m_socket->setAppearOffline(switches.appearOffline);
                if (m_sync)
                    m_sync->setHeld(switches.appearOffline);
            });
    m_scene = m_sceneFactory(*m_store, this);
    m_panels =
        new SignedInPanels(*m_scene->scene(), *m_store, *m_settings, m_auth, m_services, this);
    connect(m_scene, &OverlaySceneHost::paintedRegionChanged, this,
            [this] { emit drawnRegionChanged(drawnRegion()); });
    m_scene->show();
    emit sceneMounted(m_scene);
    // The region signal was connected only after the scene and panels were built, so what they
    // cover by now is announced once by hand.
    emit drawnRegionChanged(drawnRegion());
}

QRegion AvatarSession::drawnRegion() const {
    // Shifted into the parent's coordinates: with this widget at (10, 20), a region starting at
    // (0, 0) comes out at (10, 20).
    return m_scene ? m_scene->paintedRegion().translated(pos()) : QRegion();
}

} // namespace nookling::ui
