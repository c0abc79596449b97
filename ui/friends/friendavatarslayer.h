#pragma once

#include "core/pageevents.h"
#include "core/scheduler.h"
#include "ui/friends/friendactionmenu.h"
#include "ui/friends/friendavatar.h"
#include "ui/friends/friendrules.h"
#include "ui/groups/avatarsyncclient.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nookling {
class SettingsProvider;
}

namespace nookling::ui {
class AvatarDragController;
class FriendLists;
class SpriteLibrary;
} // namespace nookling::ui

namespace nookling::ui::friends {

class FriendMembersSource;
class FriendRow;
class FriendSpriteClock;
class NudgeTonePlayer;

// The rows of friends' cats beside the user's cat, one per shown group (four
// at most). Loads the members of the shown groups, keeps their presence,
// status and avatars current from the page bus and the avatars change feed,
// follows the cat and the window's size, owns the friend menu and the nudged
// marks, and plays the nudge tone.
//
// A full-window child of the scene that takes the pointer only where it
// draws: its mask is the union of what its rows and its menu cover, and it
// hides while there is nothing to draw. Every widget inside it reports the
// click-through region "friend-avatars-layer".
class FriendAvatarsLayer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        Scheduler *scheduler = nullptr;         // null: real timers
        const SpriteLibrary *sprites = nullptr; // null: the built-in sheets
        NudgeTonePlayer *tone = nullptr;        // null: the default audio output
    };

    // Fills `parent` and follows its size. Loads at once when there is a
    // token and a shown group.
    FriendAvatarsLayer(FriendMembersSource &members, FriendLists &lists, PageEvents &events,
                       AvatarSyncClient &feed, SettingsProvider &settings,
                       AvatarDragController &cat, const QString &accessToken, QWidget *parent,
                       Options options);
    ~FriendAvatarsLayer() override;

    // A new token reloads (cancelling a load still running); the same token
    // changes nothing.
    void setAccessToken(const QString &token);
    // Friends' cats hold the first frame of their motion while this is on.
    void setReducedMotion(bool on);

    const QList<FriendRecord> &members() const { return m_members; }
    const QList<RowRecord> &rows() const { return m_rows; }
    QList<FriendRow *> rowWidgets() const;
    // The figure of a membership, if it is drawn.
    FriendAvatar *avatar(const QString &friendKey) const;
    FriendActionMenu *menu() const { return m_menu; }
    const QHash<QString, qint64> &nudgedMarks() const { return m_nudged; }
    // The avatars change feed's channel; empty while there is none.
    QString channelName() const { return m_channelName; }
    // What the layer covers (its mask), in its own coordinates; empty while hidden.
    QRegion shape() const { return isVisibleTo(parentWidget()) ? mask() : QRegion(); }
    // The pixels the rows and the menu draw (at least half opaque), in the parent's
    // coordinates: what a window without a compositor must show. The cats
    // count with every frame of their motions, so it changes only with the
    // rows' content and places and the menu, never with a frame step.
    QRegion paintedRegion() const;

    void openFriendMenu(QPoint pos, const FriendRecord &member);
    void openGroupMenu(QPoint pos, const QString &groupId, const QString &groupName);
    void closeMenu();

signals:
    // The covered area changed without a move, resize, show or hide.
    void shapeChanged();
    // What the layer draws changed (paintedRegion()).
    void drawingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class LoadKind { Trigger, Refresh };
    void load(LoadKind kind);
    void restartLoad();
    // A debounced refresh load, 400 ms after the last call.
    void scheduleRefresh();
    void loaded(LoadKind kind, const QStringList &requested, const PresenceResult &result);
    void setMembers(const QList<FriendRecord> &members);
    void membersChanged();
    void relayout();
    void updateShape();
    void updateChannel();
    void onAvatarRow(const PostgresChange &change);
    void onNudge(const QJsonValue &detail);
    void openMenu(const OpenMenu &menu);
    void act(MenuAction action, const OpenMenu &menu);
    void hideFriend(const FriendRecord &member);

    FriendMembersSource &m_source;
    FriendLists &m_lists;
    PageEvents &m_events;
    AvatarSyncClient &m_feed;
    SettingsProvider &m_settings;
    AvatarDragController &m_cat;
    SchedulerRef m_scheduler;
    const SpriteLibrary &m_library;
    std::unique_ptr<NudgeTonePlayer> m_ownTone;
    NudgeTonePlayer *m_tone;
    std::unique_ptr<FriendSpriteClock> m_clock;
    FriendHandlers m_handlers;

    mutable std::optional<QRegion> m_painted; // empty: measure again

    QString m_token;
    QStringList m_shownGroups; // the list the last triggered load asked for
    QList<FriendRecord> m_members;
    QHash<QString, QJsonObject> m_avatarOverrides;
    QHash<QString, qint64> m_nudged;
    QList<RowRecord> m_rows;
    QHash<QString, FriendRow *> m_rowWidgets;
    QPointer<FriendActionMenu> m_menu;

    // The load of the latest trigger (cancelled by the next one) and the
    // debounced refreshes (never cancelled while the layer lives).
    quint64 m_loadSeq = 0;
    quint64 m_triggerLoadId = 0;
    CancelCall m_triggerCancel;
    std::map<quint64, CancelCall> m_refreshLoads;
    SchedulerTimer m_refreshTimer;
    QSet<int> m_nudgeTimers;
    // Newcomers already asked about and not listed since: one refresh each,
    // so someone the server never lists cannot start a refresh with every
    // presence change.
    QSet<QString> m_newcomersAsked;

    QString m_channelName;
    std::unique_ptr<FeedSubscription> m_channel;
    std::vector<PageEvents::Subscription> m_listeners;
};

} // namespace nookling::ui::friends
