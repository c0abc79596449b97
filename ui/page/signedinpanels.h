#pragma once

#include "ui/chat/chatlayer.h"
#include "ui/friends/friendavatarslayer.h"
#include "ui/friends/friendmemberssource.h"
#include "ui/groups/groupsclient.h"
#include "ui/groups/groupspanel.h"
#include "ui/page/pageservices.h"
#include "ui/panels/settingspanel.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace nookling {
class AvatarStore;
class SettingsProvider;
} // namespace nookling

namespace nookling::ui {

class AuthProvider;
class CatPlaceKeeper;
class OverlayScene;

// The scene's layers that act on the account: the friends beside the cat
// (mounted at once, told of every new token), the chats and notices, and the
// settings panel and
// the groups panel while the scene has them open (the settings panel at the
// place the scene asked for or its default one, the groups panel beside the
// editor) and closes them through the scene. The groups panel hears of every
// new token.
class SignedInPanels : public QObject {
    Q_OBJECT
public:
    SignedInPanels(OverlayScene &scene, AvatarStore &store, SettingsProvider &settings,
                   AuthProvider &auth, PageServices services, QObject *parent = nullptr);
    ~SignedInPanels() override;

    panels::SettingsPanel *settingsPanel() const { return m_settingsPanel; }
    groups::GroupsPanel *groupsPanel() const { return m_groupsPanel; }
    chat::ChatLayer *chatLayer() const { return m_chatLayer; }

private:
    void setSettingsOpen(bool open);
    void setGroupsOpen(bool open);
    void onAuthChanged();
    // The switches that act on the scene: reduced motion and the cat's place.
    void mountSwitches();
    void applyReducedMotion();

    OverlayScene &m_scene;
    AvatarStore &m_store;
    SettingsProvider &m_settings;
    AuthProvider &m_auth;
    PageServices m_services;
    QPointer<panels::SettingsPanel> m_settingsPanel;
    std::unique_ptr<groups::GroupsClient> m_groupsClient; // outlives the panel
    QPointer<groups::GroupsPanel> m_groupsPanel;
    std::unique_ptr<friends::FriendMembersSource> m_friendMembers; // outlives the layer
    QPointer<friends::FriendAvatarsLayer> m_friendsLayer;
    QPointer<chat::ChatLayer> m_chatLayer;
    QString m_token;
    CatPlaceKeeper *m_catPlace = nullptr;
};

} // namespace nookling::ui
