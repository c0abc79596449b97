/*
 * Keeps the rows of friends' figures in step with what feeds them. Page events, the avatars feed
 * and finished loads change m_members, and membersChanged() then lays out the rows and renews the
 * feed channel. relayout() matches row widgets to the shown groups and ends in updateShape(),
 * which rebuilds the mask and shows or hides the layer. Nudges and cat moves enter at relayout()
 * directly, opening or closing the menu at updateShape(). A new trigger load replaces the last
 * one, while refresh loads run side by side. The destructor ends listeners, loads and nudge timers
 * before it deletes the rows.
 */
#include "ui/friends/friendavatarslayer.h"

#include "core/logcategories.h"
#include "core/settings/notificationpreferences.h"
#include "ui/friends/friendmemberssource.h"
#include "ui/friends/friendrow.h"
#include "ui/friends/friendsprite.h"
#include "ui/friends/nudgeplayer.h"
#include "ui/presence/presencerules.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/friendlists.h"
#include "ui/sprites/spritelibrary.h"

#include <QEvent>
#include <QImage>

namespace nookling::ui::friends {

namespace {
const QString kTag = QStringLiteral("[FriendAvatarsLayer] ");
} // namespace

// The initialisers lean on the order in which the fields are declared: m_clock is built on
// m_scheduler, and m_tone may take its pointer from m_ownTone. An audio player is made only when
// the options bring no tone.
FriendAvatarsLayer::FriendAvatarsLayer(FriendMembersSource &members, FriendLists &lists,
                                       PageEvents &events, AvatarSyncClient &feed,
                                       SettingsProvider &settings, AvatarDragController &cat,
                                       const QString &accessToken, QWidget *parent, Options options)
    : QWidget(parent), m_source(members), m_lists(lists), m_events(events), m_feed(feed),
      m_settings(settings), m_cat(cat), m_scheduler(options.scheduler),
      m_library(options.sprites ? *options.sprites : SpriteLibrary::shared()),
      m_ownTone(options.tone ? nullptr : std::make_unique<AudioNudgeTonePlayer>()),
      m_tone(options.tone ? options.tone : m_ownTone.get()),
      m_clock(std::make_unique<FriendSpriteClock>(*m_scheduler)), m_token(accessToken),
      m_refreshTimer(*m_scheduler) {
    setProperty("nooklingRegion", QStringLiteral("friend-avatars-layer"));
    // By default Qt shows tooltips only in the active window; this shows them in an inactive one
    // too.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }

    // Set before restartLoad() can make the first rows, because the figures are given these
    // handlers when they are constructed.
    m_handlers.pressed = [this] { closeMenu(); };
    m_handlers.openFriendMenu = [this](QPoint global, const FriendRecord &member) {
        openFriendMenu(mapFromGlobal(global), member);
    };
    m_handlers.openGroupMenu = [this](QPoint global, const QString &groupId,
                                      const QString &groupName) {
        openGroupMenu(mapFromGlobal(global), groupId, groupName);
    };
    m_handlers.startDirectChat = [this](const FriendRecord &member) {
        m_events.dispatch(kStartDirectChatEvent, directChatDetail(member));
    };

    m_listeners.push_back(
        m_events.listen(kGroupsChangedEvent, [this](const QJsonValue &) { scheduleRefresh(); }));
    // Back on the socket after a gap (or for the first time): what the
    // server pushed meanwhile was missed, so the members are read again.
    m_listeners.push_back(
        m_events.listen(kSocketConnectedEvent, [this](const QJsonValue &) { scheduleRefresh(); }));
    // A shown group was renamed or its members changed: its row's label and
    // names come with the members, so they are loaded again.
    m_listeners.push_back(m_events.listen(kGroupUpdatedEvent, [this](const QJsonValue &detail) {
        // A detail that is not an object, or has no group_id, reads as an empty id here.
        const QString groupId = detail.toObject().value(QLatin1String("group_id")).toString();
        if (m_lists.visibleGroupIds().contains(groupId))
            scheduleRefresh();
    }));
    m_listeners.push_back(m_events.listen(kPresenceChangedEvent, [this](const QJsonValue &detail) {
        if (applyPresenceChange(m_members, detail)) {
            membersChanged();
            // Offline may mean gone from the group: a load drops whoever left.
            if (isOfflineChange(detail))
                scheduleRefresh();
            // A change that applied to a listed member ends here; only one that applied to nobody
            // is tested for a newcomer.
            return;
        }
        // Someone joined a shown group since the last load: load again.
        const std::optional<QString> newcomer =
            newcomerKey(m_members, m_lists.visibleGroupIds(), detail);
        if (newcomer && !m_newcomersAsked.contains(*newcomer)) {
            m_newcomersAsked.insert(*newcomer);
            scheduleRefresh();
        }
    }));
    m_listeners.push_back(m_events.listen(kAvatarChangedEvent, [this](const QJsonValue &detail) {
        if (applyAvatarChange(m_members, m_avatarOverrides, detail))
            membersChanged();
    }));
    m_listeners.push_back(m_events.listen(kNudgeReceivedEvent,
                                          [this](const QJsonValue &detail) { onNudge(detail); }));

    // Compared with the list of the last trigger, so a signal that brings the same ids in the same
    // order starts no new load.
    connect(&m_lists, &FriendLists::visibleGroupIdsChanged, this, [this](const QStringList &ids) {
        if (ids != m_shownGroups)
            restartLoad();
    });
    connect(&m_lists, &FriendLists::memberOrdersChanged, this, [this] { relayout(); });
    connect(&m_lists, &FriendLists::hiddenFriendKeysChanged, this, [this] { relayout(); });
    connect(&m_cat, &AvatarDragController::posChanged, this, [this] { relayout(); });

    setVisible(false); // nothing to draw yet
    // Comes last, because a source that answers at once runs loaded() and relayout() from inside
    // this constructor.
    restartLoad();
}

FriendAvatarsLayer::~FriendAvatarsLayer() {
    // Listeners go first, since their callbacks use the loads, timers and rows taken down below.
    m_listeners.clear();
    if (m_triggerCancel)
        m_triggerCancel();
    for (auto &[id, cancel] : m_refreshLoads)
        if (cancel)
            cancel();
    m_refreshLoads.clear();
    // Each callback captures this, so none may fire once the layer is gone.
    for (int id : std::as_const(m_nudgeTimers))
        m_scheduler->stop(id);
    m_channel.reset();
    // The figures' sprites belong to the clock; let them go first.
    delete m_menu;
    // Left to QWidget's destructor, these children would go only after the layer's own fields, the
    // clock among them, were destroyed.
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
}

void FriendAvatarsLayer::setReducedMotion(bool on) {
    m_clock->setReducedMotion(on);
}

void FriendAvatarsLayer::setAccessToken(const QString &token) {
    if (token == m_token)
        return;
    m_token = token;
    restartLoad();
}

// Goes by m_rows because the hash that holds the widgets has no order.
QList<FriendRow *> FriendAvatarsLayer::rowWidgets() const {
    QList<FriendRow *> out;
    for (const RowRecord &row : m_rows)
        if (FriendRow *w = m_rowWidgets.value(row.groupId))
            out << w;
    return out;
}

FriendAvatar *FriendAvatarsLayer::avatar(const QString &friendKey) const {
    for (FriendRow *row : m_rowWidgets)
        if (FriendAvatar *a = row->avatar(friendKey))
            return a;
    return nullptr;
}

// A new token or another list of shown groups: the running load and the
// pending refresh give way to a load of their own.
void FriendAvatarsLayer::restartLoad() {
    m_refreshTimer.stop();
    // The field is emptied before the call runs, so the same cancel call cannot be used twice.
    if (m_triggerCancel)
        std::exchange(m_triggerCancel, {})();
    // Zero means that no trigger load is running; real ids start at 1, since load() raises
    // m_loadSeq before using it.
    m_triggerLoadId = 0;
    m_shownGroups = m_lists.visibleGroupIds();
    load(LoadKind::Trigger);
    relayout(); // the shown groups pick the rows
}

void FriendAvatarsLayer::scheduleRefresh() {
    // Each call starts the wait again: with calls at 0 and 300 ms and a delay of 400 ms, one load
    // starts at 700 ms.
    m_refreshTimer.start(kRefreshDelayMs, [this] { load(LoadKind::Refresh); });
}

void FriendAvatarsLayer::load(LoadKind kind) {
    const QStringList requested = m_lists.visibleGroupIds();
    // Nothing is asked for without a token or a group; the members loaded earlier stay in
    // m_members.
    if (m_token.isEmpty() || requested.isEmpty())
        return;
    // The load is registered before the request goes out, because the source may answer inside
    // visibleMembers() and the callback relies on the id.
    const quint64 id = ++m_loadSeq;
    if (kind == LoadKind::Trigger)
        m_triggerLoadId = id;
    else
        m_refreshLoads.emplace(id, CancelCall{});
    // The callback keeps the requested groups, as the shown ones may have changed by the time the
    // answer is read.
    CancelCall cancel = m_source.visibleMembers(
        requested, [this, id, kind, requested](const PresenceResult &result) {
            if (kind == LoadKind::Trigger) {
                if (id != m_triggerLoadId)
                    return; // replaced: a source that cannot cancel still answers
                m_triggerLoadId = 0;
                m_triggerCancel = {};
            } else {
                m_refreshLoads.erase(id);
            }
            loaded(kind, requested, result);
        });
    // The answer may have come already (a source that answers at once).
    if (kind == LoadKind::Trigger) {
        // A load that was answered at once has already reset the id; storing its cancel call now
        // would make the next restart cancel a finished request.
        if (m_triggerLoadId == id)
            m_triggerCancel = std::move(cancel);
    } else if (auto it = m_refreshLoads.find(id); it != m_refreshLoads.end()) {
        it->second = std::move(cancel);
    }
}

// A failed or unreadable answer is only logged, so the members and rows already shown stay as they
// are.
void FriendAvatarsLayer::loaded(LoadKind kind, const QStringList &requested,
                                const PresenceResult &result) {
    const QString what = kind == LoadKind::Trigger ? QStringLiteral("failed to load members: ")
                                                   : QStringLiteral("failed to refresh members: ");
    if (!result.ok) {
        qCCritical(log::lcFriends).noquote() << kTag + what + result.error;
        return;
    }
    const auto members = membersFromResponse(result.value, requested, m_avatarOverrides);
    // Only a missing value is an error; a list that is present but empty goes on to setMembers()
    // and replaces the old members.
    if (!members) {
        qCCritical(log::lcFriends).noquote()
            << kTag + what + QStringLiteral("no members in the answer");
        return;
    }
    setMembers(*members);
}

void FriendAvatarsLayer::setMembers(const QList<FriendRecord> &members) {
    m_members = members;
    // Whoever the server lists may leave and join again: ask anew then.
    for (const FriendRecord &member : members)
        m_newcomersAsked.remove(recordKey(member));
    membersChanged();
}

void FriendAvatarsLayer::membersChanged() {
    relayout();
    updateChannel();
}

// Runs when the cat moves as well as for new data, so widgets are reused by group id and keep
// their figures. take() moves a reused row out of the old hash; what remains there belongs to
// groups that no longer have a row and is deleted.
void FriendAvatarsLayer::relayout() {
    m_rows = layoutRows(m_members, m_lists.visibleGroupIds(), m_lists.memberOrders(),
                        m_lists.hiddenFriendKeys(), m_cat.pos(), size());
    QHash<QString, FriendRow *> kept;
    for (const RowRecord &row : std::as_const(m_rows)) {
        FriendRow *w = m_rowWidgets.take(row.groupId);
        if (!w) {
            w = new FriendRow(*m_clock, m_library, m_handlers, this);
            // A child added to a parent that is already visible stays hidden until it is shown.
            w->show();
        }
        w->setRow(row, m_nudged);
        kept.insert(row.groupId, w);
    }
    qDeleteAll(m_rowWidgets);
    m_rowWidgets = kept;
    // A row made just now is stacked above its older siblings, the menu included.
    if (m_menu)
        m_menu->raise();
    updateShape();
}

namespace {

// What the menu draws at least half opaque.
QRegion drawnPixels(QWidget *w) {
    // Without the window background: only what the widget and its children paint.
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, which would otherwise be measured as drawn.
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Qualified because the function of the same name in this unnamed namespace hides the one that
    // takes an image.
    return friends::drawnPixels(image);
}

} // namespace

// Measures on demand and keeps the result in m_painted until updateShape() drops it. Visibility is
// asked before the cache, so a hidden layer gives an empty region even when a measurement is
// stored.
QRegion FriendAvatarsLayer::paintedRegion() const {
    if (!isVisibleTo(parentWidget()))
        return {};
    if (!m_painted) {
        QRegion region;
        for (FriendRow *row : m_rowWidgets)
            if (row->isVisibleTo(this))
                region += row->drawnRegion().translated(row->pos());
        if (m_menu && m_menu->isVisibleTo(this))
            region += drawnPixels(m_menu).translated(m_menu->pos());
        m_painted = region.translated(pos());
    }
    return *m_painted;
}

void FriendAvatarsLayer::updateShape() {
    // Dropped before the signal, so a slot that calls paintedRegion() does not get the old
    // measurement.
    m_painted.reset();
    emit drawingChanged();
    QRegion shape;
    // Without members the row labels alone do not count, and the layer hides unless a menu is
    // open.
    if (!m_members.isEmpty())
        for (FriendRow *row : std::as_const(m_rowWidgets))
            shape += row->mask().translated(row->pos());
    if (m_menu)
        shape += m_menu->geometry();
    // An empty mask would mean "no mask": the whole window would take the
    // pointer. Hide instead.
    if (shape.isEmpty()) {
        setVisible(false);
        return;
    }
    // A relayout may leave the outline as it was; then the mask is not set again and
    // shapeChanged() is not sent.
    const bool maskChanged = shape != mask();
    if (maskChanged)
        setMask(shape);
    // isHidden() reads this widget's own state and not that of its ancestors, so a hidden window
    // does not lead to repeated setVisible(true) calls.
    if (isHidden())
        setVisible(true);
    else if (maskChanged)
        emit shapeChanged();
}

// The channel name is computed from the members and doubles as the test for a change: while it
// stays the same, the running subscription is kept.
void FriendAvatarsLayer::updateChannel() {
    const QString name = avatarChannelName(m_members);
    if (name == m_channelName)
        return;
    // The old subscription ends before the new one starts, so a change is not delivered through
    // both.
    m_channel.reset();
    m_channelName = name;
    if (name.isEmpty())
        return;
    PostgresBinding binding;
    // The asterisk asks for inserts, updates and deletes alike. No row filter is set here, so
    // applyAvatarRow() has to tell whether a change touches a listed member.
    binding.event = QStringLiteral("*");
    binding.schema = QStringLiteral("public");
    binding.table = QStringLiteral("avatars");
    m_channel = m_feed.subscribe(
        name, {binding}, [this](const PostgresChange &change) { onAvatarRow(change); },
        [](SubscribeStatus status, const QString &error) {
            // An error text takes precedence over the status, so one report logs at most one line.
            if (!error.isEmpty())
                qCCritical(log::lcFriends).noquote()
                    << kTag + QStringLiteral("avatar realtime error: ") + error;
            else if (status == SubscribeStatus::ChannelError)
                qCCritical(log::lcFriends).noquote()
                    << kTag + QStringLiteral("avatar realtime channel error");
        });
}

void FriendAvatarsLayer::onAvatarRow(const PostgresChange &change) {
    if (applyAvatarRow(m_members, change.eventType, change.newRecord))
        membersChanged();
}

void FriendAvatarsLayer::onNudge(const QJsonValue &detail) {
    if (!detail.isObject())
        return;
    const QJsonObject d = detail.toObject();
    // Must equal what recordKey() gives for the same member, since the rows look the mark up by
    // that key.
    const QString key = friendKey(
        d.value(QLatin1String("group_id")).toString(),
        d.value(QLatin1String("from")).toObject().value(QLatin1String("user_id")).toString());
    // The rows test only whether the key is present, not the time stored with it.
    m_nudged.insert(key, m_scheduler->monotonicMs());
    if (m_settings.preferences().nudgeSound && m_tone)
        m_tone->play();
    // Every nudge ends its own look; a second one does not lengthen the first.
    const int id = m_scheduler->newTimerId();
    // Remembered so that the destructor can stop a look that is still running.
    m_nudgeTimers.insert(id);
    m_scheduler->start(id, kNudgedLookMs, [this, id, key] {
        m_nudgeTimers.remove(id);
        m_nudged.remove(key);
        relayout();
    });
    relayout();
}

// Takes a point in the layer's coordinates; the handlers set in the constructor convert from
// global ones first.
void FriendAvatarsLayer::openFriendMenu(QPoint pos, const FriendRecord &member) {
    OpenMenu menu;
    menu.kind = OpenMenu::Kind::Friend;
    menu.pos = pos;
    menu.member = member;
    openMenu(menu);
}

void FriendAvatarsLayer::openGroupMenu(QPoint pos, const QString &groupId,
                                       const QString &groupName) {
    OpenMenu menu;
    menu.kind = OpenMenu::Kind::Group;
    menu.pos = pos;
    menu.groupId = groupId;
    menu.groupName = groupName;
    openMenu(menu);
}

// Opening replaces any open menu.
void FriendAvatarsLayer::openMenu(const OpenMenu &menu) {
    closeMenu();
    m_menu = new FriendActionMenu(
        menu, size(),
        {[this](MenuAction action, const OpenMenu &m) { act(action, m); }, [this] { closeMenu(); }},
        this);
    m_menu->show();
    m_menu->raise();
    // Comes after show(), because paintedRegion() counts only a visible menu. Adding the menu's
    // rectangle to the mask is what lets it take the pointer.
    updateShape();
}

void FriendAvatarsLayer::closeMenu() {
    if (!m_menu)
        return;
    // The menu may be inside one of its own item's click handlers.
    FriendActionMenu *menu = m_menu;
    // Cleared before updateShape(), so the menu's rectangle leaves the mask at once although the
    // object lives on until the event loop deletes it.
    m_menu = nullptr;
    menu->hide();
    menu->deleteLater();
    updateShape();
}

// The friend actions read menu.member and the group action reads menu.groupId; openFriendMenu()
// and openGroupMenu() each fill only their own part.
void FriendAvatarsLayer::act(MenuAction action, const OpenMenu &menu) {
    switch (action) {
    case MenuAction::Chat:
        m_events.dispatch(kStartDirectChatEvent, directChatDetail(menu.member));
        break;
    case MenuAction::Nudge:
        m_events.dispatch(kSocketEmitEvent, nudgeEmitDetail(menu.member));
        break;
    case MenuAction::Hide:
        hideFriend(menu.member);
        break;
    case MenuAction::GroupChat:
        m_events.dispatch(kOpenGroupChatEvent, groupChatDetail(menu.groupId));
        break;
    }
}

void FriendAvatarsLayer::hideFriend(const FriendRecord &member) {
    QStringList hidden = m_lists.hiddenFriendKeys();
    const QString key = recordKey(member);
    // A friend already hidden causes no write to the lists.
    if (hidden.contains(key))
        return;
    hidden.append(key);
    m_lists.setHiddenFriendKeys(hidden); // the rows follow through the lists' signal
}

// The event is only observed: the base class returns false, so the parent still handles its own
// resize. The new geometry leads to resizeEvent() and from there to a new layout.
bool FriendAvatarsLayer::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Qt holds back the resize event of a hidden widget until it is shown, so this can run from inside
// the setVisible(true) of updateShape().
void FriendAvatarsLayer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

} // namespace nookling::ui::friends
