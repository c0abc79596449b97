/*
 * Mounts the chat layer and, given a source of members, the friends layer on the scene at once,
 * and makes or removes the two panels as the scene's open flags change. The flags live in the
 * scene: a panel's close request goes there, and the scene's signal comes back to the setter here
 * that removes the panel. Layers and panels are children of the scene but use objects owned here,
 * so QPointers track them and the destructor deletes what is left while those objects still exist.
 */
#include "ui/page/signedinpanels.h"

#include "ui/account/authprovider.h"
#include "ui/panels/settingspanel.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/catplacekeeper.h"
#include "ui/scene/overlayscene.h"

#include <QScreen>

namespace nookling::ui {

SignedInPanels::SignedInPanels(OverlayScene &scene, AvatarStore &store, SettingsProvider &settings,
                               AuthProvider &auth, PageServices services, QObject *parent)
    : QObject(parent), m_scene(scene), m_store(store), m_settings(settings), m_auth(auth),
      m_services(std::move(services)) {
    // The friends layer starts with this token, so onAuthChanged() has something to pass on only
    // when the provider's token differs from it.
    m_token = m_auth.accessToken();
    if (m_services.friendMembers) {
        m_friendMembers = m_services.friendMembers();
        friends::FriendAvatarsLayer::Options options;
        options.scheduler = m_services.scheduler;
        m_friendsLayer = new friends::FriendAvatarsLayer(
            *m_friendMembers, m_scene.friendLists(), m_scene.pageEvents(), m_services.sync,
            m_settings, m_scene.drag(), m_token, &m_scene, options);
        // Without a compositor the window shows what the rows draw, pixel
        // for pixel (its mask covers whole boxes, which would show black).
        friends::FriendAvatarsLayer *layer = m_friendsLayer;
        m_scene.addLayer(m_friendsLayer, stacking::kFriendAvatarsLayer,
                         [layer] { return layer->paintedRegion(); });
        connect(m_friendsLayer, &friends::FriendAvatarsLayer::drawingChanged, &m_scene,
                &OverlayScene::refreshPaintedRegion);
    }
    // The user id can be fixed for the layer's lifetime, because AvatarSession tears this object
    // down when the user changes.
    m_chatLayer = new chat::ChatLayer(m_scene.pageEvents(), m_settings, m_auth.userId(),
                                      m_services.scheduler, &m_scene);
    // The shadows go just beneath the layer. Without a compositor the window
    // shows only what is drawn solid, so they add nothing to the drawn region.
    m_scene.addLayer(m_chatLayer->shadows(), stacking::kChatLayer, [] { return QRegion(); });
    m_scene.addLayer(m_chatLayer, stacking::kChatLayer);
    connect(m_chatLayer, &chat::ChatLayer::shapeChanged, &m_scene,
            &OverlayScene::refreshPaintedRegion);
    connect(&m_scene, &OverlayScene::settingsOpenChanged, this, &SignedInPanels::setSettingsOpen);
    connect(&m_scene, &OverlayScene::groupsOpenChanged, this, &SignedInPanels::setGroupsOpen);
    connect(&m_auth, &AuthProvider::changed, this, &SignedInPanels::onAuthChanged);
    // The flags may have been set before the connections above existed, so their current state is
    // applied once.
    setSettingsOpen(m_scene.isSettingsOpen());
    setGroupsOpen(m_scene.isGroupsOpen());
    mountSwitches();
}

void SignedInPanels::mountSwitches() {
    applyReducedMotion();
    connect(&m_settings, &SettingsProvider::switchesChanged, this,
            &SignedInPanels::applyReducedMotion);
    CatPlaceKeeper::Screen screen;
    OverlayScene *scene = &m_scene;
    // Worked out on each call, since the window can move to another screen; the key is empty while
    // there is no window or screen.
    screen.key = [scene] {
        const QScreen *s = scene->window() ? scene->window()->screen() : nullptr;
        return s ? catPlaceKey(s->name(), s->size()) : QString();
    };
    screen.area = [scene] { return QSizeF(scene->size()); };
    m_catPlace = new CatPlaceKeeper(m_scene.drag(), m_services.localStore, m_settings,
                                    std::move(screen), this);
    m_catPlace->restore();
}

// Reads the provider instead of the signal's argument, so mountSwitches() can call it directly for
// the starting state.
void SignedInPanels::applyReducedMotion() {
    const bool reduced = m_settings.reducedMotion();
    m_scene.setReducedMotion(reduced);
    if (m_friendsLayer)
        m_friendsLayer->setReducedMotion(reduced);
}

// The scene may have deleted some of these already; their QPointers are then null and the delete
// does nothing. The others must go now, because the groups panel uses m_groupsClient and the
// friends layer uses m_friendMembers, members that are destroyed right after this body.
SignedInPanels::~SignedInPanels() {
    delete m_settingsPanel.data();
    delete m_groupsPanel.data();
    delete m_friendsLayer.data();
    delete m_chatLayer.data();
}

void SignedInPanels::onAuthChanged() {
    const QString token = m_auth.accessToken();
    // The provider also signals changes that leave the token as it was; those stop here.
    if (token == m_token)
        return;
    m_token = token;
    if (m_friendsLayer)
        m_friendsLayer->setAccessToken(token);
    // No token is passed: the check given to the groups client reads the provider whenever it is
    // asked.
    if (m_groupsPanel)
        m_groupsPanel->sessionChanged();
}

void SignedInPanels::setGroupsOpen(bool open) {
    if (!open) {
        if (m_groupsPanel) {
            // The request to close may come out of the panel's own signal, so the panel is only
            // hidden now and deleted later from the event loop. Clearing the pointer at once lets
            // a reopening before then build a new panel.
            m_groupsPanel->hide();
            m_groupsPanel->deleteLater();
            m_groupsPanel = nullptr;
        }
        return;
    }
    if (m_groupsPanel || !m_services.groupsClient)
        return;
    AuthProvider *auth = &m_auth;
    // Made on the first opening and reused by later ones, so closing a panel does not take the
    // client away from it before its deferred deletion.
    if (!m_groupsClient)
        m_groupsClient = m_services.groupsClient([auth] { return !auth->accessToken().isEmpty(); });
    groups::GroupsPanelUser user;
    if (m_auth.session()) {
        user.id = m_auth.session()->userId();
        user.email = m_auth.session()->email();
    }
    // The drag controller's y is cut to a whole pixel: 120.7 gives 120.
    const QPoint place(m_scene.groupsPanelInitialX(), int(m_scene.drag().pos().y()));
    m_groupsPanel = new groups::GroupsPanel(*m_groupsClient, m_scene.friendLists(),
                                            m_scene.pageEvents(), user, place, &m_scene);
    connect(m_groupsPanel, &groups::GroupsPanel::closeRequested, &m_scene,
            [scene = &m_scene] { scene->setGroupsOpen(false); });
    // The outcome is dropped here, unlike in the settings panel, which is told whether signing out
    // worked.
    connect(m_groupsPanel, &groups::GroupsPanel::signOutRequested, this,
            [auth] { auth->signOut([](const std::optional<ServiceError> &) {}); });
    m_scene.addLayer(m_groupsPanel, stacking::kGroupsPanel, paintedByAlpha(m_groupsPanel));
    m_groupsPanel->show();
}

void SignedInPanels::setSettingsOpen(bool open) {
    if (!open) {
        if (m_settingsPanel) {
            // Closing may come from the panel's own button handler.
            m_settingsPanel->hide();
            m_settingsPanel->deleteLater();
            m_settingsPanel = nullptr;
        }
        return;
    }
    if (m_settingsPanel)
        return;

    panels::SettingsPanel::Account account;
    // Email and id are read once per opening, and stay at their defaults without a session. The
    // token can change while the panel is open, so hasAccessToken asks the provider each time.
    if (m_auth.session()) {
        account.email = m_auth.session()->email();
        account.userId = m_auth.session()->userId();
    }
    AuthProvider *auth = &m_auth;
    account.hasAccessToken = [auth] { return !auth->accessToken().isEmpty(); };
    account.deleteAccount = m_services.deleteAccount
                                ? m_services.deleteAccount
                                : [](std::function<void(bool)> done) { done(false); };
    // A successful sign-out removes the scene and this object with it: the
    // callback holds nothing of ours.
    account.signOut = [auth](std::function<void(bool)> done) {
        // An empty optional means no error, so it reaches the panel as true.
        auth->signOut([done](const std::optional<ServiceError> &error) { done(!error); });
    };

    m_settingsPanel = new panels::SettingsPanel(m_store, m_settings, std::move(account),
                                                m_scene.settingsPosition(), &m_scene);
    connect(m_settingsPanel, &panels::SettingsPanel::closeRequested, &m_scene,
            &OverlayScene::closeSettings);
    m_scene.addLayer(m_settingsPanel, stacking::kSettingsPanel, paintedByAlpha(m_settingsPanel));
    m_settingsPanel->show();
}

} // namespace nookling::ui
