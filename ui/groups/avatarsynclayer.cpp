/*
 * Loads the user's server rows and then keeps the local store and those rows in step. A store
 * change restarts a delay timer, and when it runs out the current text or look is sent. Rows from
 * the change feed travel the other way and are dispatched into the store. Both directions meet in
 * the records of what the server last held: they are updated before a remote row is dispatched, so
 * the store change that follows finds nothing left to push. m_state mirrors the store and is what
 * the pushes and comparisons read.
 */
#include "ui/groups/avatarsynclayer.h"

#include "core/avatar/avatarcatalog.h"
#include "core/avatar/avatarstore.h"
#include "core/logcategories.h"

namespace nookling::ui {

namespace {
const QString kStatusTable = QStringLiteral("status");
const QString kAvatarsTable = QStringLiteral("avatars");

// Empties the member before running the call, so code reached from the cancellation already sees
// no call in flight. An empty call is left alone.
void cancel(CancelCall &call) {
    if (call) {
        CancelCall c = std::move(call);
        call = nullptr;
        c();
    }
}
} // namespace

// Both reads share one Pending block, which the callbacks and the returned function keep alive
// after this function returns.
CancelCall loadInitialAvatarState(AvatarSyncClient &client, const QString &userId,
                                  std::function<void(const std::optional<InitialAvatarLoad> &,
                                                     const std::optional<ServiceError> &)>
                                      done) {
    struct Pending {
        std::optional<RowResult> status;
        std::optional<RowResult> avatar;
        CancelCall cancelStatus;
        CancelCall cancelAvatar;
        bool cancelled = false;
    };
    auto pending = std::make_shared<Pending>();
    // Runs after each answer and gets past the first check only once both are in, so the order of
    // arrival does not matter. An error also waits for the other read: if the avatar read fails
    // first, done still runs only after the status read answers, and a status error then takes
    // precedence.
    auto settle = [pending, done] {
        if (pending->cancelled || !pending->status || !pending->avatar)
            return;
        if (pending->status->error || pending->avatar->error) {
            done(std::nullopt,
                 pending->status->error ? pending->status->error : pending->avatar->error);
            return;
        }
        done(initialLoadFromRows(pending->status->row, pending->avatar->row), std::nullopt);
    };
    pending->cancelStatus = client.readRow(
        kStatusTable, QStringLiteral("message,mood,motion,is_afk,updated_at"),
        {{QStringLiteral("user_id"), userId}}, [pending, settle](const RowResult &r) {
            pending->status = r;
            settle();
        });
    pending->cancelAvatar = client.readRow(
        kAvatarsTable, QStringLiteral("slot_index,expression,hair_id,weapon_id,layer_visibility"),
        {{QStringLiteral("user_id"), userId}, {QStringLiteral("slot_index"), QStringLiteral("0")}},
        [pending, settle](const RowResult &r) {
            pending->avatar = r;
            settle();
        });
    return [pending] {
        // The flag is set before the reads are cancelled, so an answer delivered during
        // cancellation stops in settle.
        pending->cancelled = true;
        if (pending->cancelStatus)
            pending->cancelStatus();
        if (pending->cancelAvatar)
            pending->cancelAvatar();
    };
}

// The avatar record starts as the store's own look, so construction schedules no avatar push. A
// status push is scheduled when the initial server status is absent or differs from the current
// text. The timers are built from m_scheduler, which must therefore stay declared ahead of them.
AvatarSyncLayer::AvatarSyncLayer(AvatarStore &store, AvatarSyncClient &client, QString userId,
                                 QString accessToken, std::optional<QString> initialStatusUpdatedAt,
                                 std::optional<ServerStatus> initialServerStatus, QObject *parent,
                                 Scheduler *scheduler)
    : QObject(parent), m_store(store), m_client(client), m_userId(std::move(userId)),
      m_token(std::move(accessToken)), m_state(store.state()),
      m_lastStatusTime(std::move(initialStatusUpdatedAt)),
      m_lastServerStatus(std::move(initialServerStatus)),
      m_lastPushedAvatar(avatarRecordOf(store.state())), m_scheduler(scheduler),
      m_statusTimer(*m_scheduler), m_avatarTimer(*m_scheduler) {
    connect(&m_store, &AvatarStore::stateChanged, this, &AvatarSyncLayer::onStateChanged);
    subscribe();
    restartStatusPush();
    restartAvatarPush();
}

// The feed and both calls hold callbacks that capture this, so they are ended before the members
// go away.
AvatarSyncLayer::~AvatarSyncLayer() {
    m_feed.reset();
    cancel(m_statusCall);
    cancel(m_avatarCall);
}

void AvatarSyncLayer::setSession(const QString &userId, const QString &accessToken) {
    m_userId = userId;
    m_token = accessToken;
    subscribe();
    restartStatusPush();
    restartAvatarPush();
}

// The old subscription goes first because the channel name depends only on the user id: a token
// refresh for the same user opens the same name again. Without a user id there is no feed.
void AvatarSyncLayer::subscribe() {
    m_feed.reset();
    if (m_userId.isEmpty())
        return;
    const QString filter = QStringLiteral("user_id=eq.") + m_userId;
    PostgresBinding status;
    status.table = kStatusTable;
    status.filter = filter;
    PostgresBinding avatars;
    avatars.table = kAvatarsTable;
    avatars.filter = filter;
    m_feed = m_client.subscribe(
        QStringLiteral("avatar-sync:") + m_userId, {status, avatars},
        [this](const PostgresChange &change) { onChange(change); },
        [](SubscribeStatus s, const QString &error) {
            if (!error.isEmpty())
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSyncLayer] Realtime subscribe error: %1").arg(error);
            if (s == SubscribeStatus::ChannelError)
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSyncLayer] Realtime channel error");
        });
}

void AvatarSyncLayer::onStateChanged(const AvatarState &state) {
    const AvatarState before = m_state;
    // Stored before the restarts below, which compare and send m_state rather than the argument.
    m_state = state;
    if (state.statusText != before.statusText)
        restartStatusPush();
    if (avatarRecordOf(state) != avatarRecordOf(before))
        restartAvatarPush();
}

void AvatarSyncLayer::onChange(const PostgresChange &change) {
    if (change.eventType == QLatin1String("DELETE"))
        return;
    if (change.table == kStatusTable)
        onStatusRow(change);
    else if (change.table == kAvatarsTable)
        onAvatarRow(change);
}

void AvatarSyncLayer::onStatusRow(const PostgresChange &change) {
    const QJsonObject row = change.newRecord;
    const QJsonValue at = row.value(QLatin1String("updated_at"));
    // Drops the echo of our own push (its time is already known) and any
    // row that arrives out of order.
    if (!isNewerTime(at, m_lastStatusTime))
        return;
    // Time and status are recorded even while the user is editing; only the dispatch is skipped
    // then, so a remote row does not replace text being typed. Recording before the dispatch also
    // stops a bounce: if the row says "Lunch", the store takes "Lunch", and restartStatusPush()
    // finds it equal to the record. A message that is not a string counts as the current text.
    m_lastStatusTime = at.toString();
    const QJsonValue message = row.value(QLatin1String("message"));
    m_lastServerStatus = statusOfText(message.isString() ? message.toString() : m_state.statusText);
    if (m_state.isEditing)
        return;
    const QJsonValue mood = row.value(QLatin1String("mood"));
    // Our own push, back before its answer recorded its time (a push in
    // flight always carries the current text): the text is ours already and
    // its mood is the "neutral" every push carries, not the user's choice.
    if (m_statusCall && message.isString() &&
        ServerStatus{message.toString(), mood.toString()} == statusOfText(m_state.statusText))
        return;
    // Fields are filled only from usable values, so a row with an unknown mood still delivers its
    // message.
    actions::ApplyRemoteSnapshot snapshot;
    if (message.isString())
        snapshot.statusText = message.toString();
    if (isValidMood(mood))
        snapshot.expression = mood.toString();
    m_store.dispatch(snapshot);
    // The text itself stays out of the log file: it is the user's own words.
    qCInfo(log::lcAvatar).noquote()
        << QStringLiteral("[AvatarSyncLayer] remote status applied (%1 characters)")
               .arg(m_store.state().statusText.size());
}

void AvatarSyncLayer::onAvatarRow(const PostgresChange &change) {
    const QJsonObject row = change.newRecord;
    const QJsonValue slot = row.value(QLatin1String("slot_index"));
    // Only slot 0 is followed, the same slot the initial load reads. A missing or non-numeric slot
    // is dropped too.
    if (!slot.isDouble() || slot.toDouble() != 0)
        return;
    const LayerVisibilityPatch layers =
        layerVisibilityFromRow(row.value(QLatin1String("layer_visibility")));
    const QJsonValue hair = row.value(QLatin1String("hair_id"));
    const QJsonValue weapon = row.value(QLatin1String("weapon_id"));
    // An id that fails validation falls back to the local one, so a bad value in the row changes
    // nothing.
    const QString hairId = isValidHairId(hair) ? hair.toString() : m_state.hairId;
    const QString weaponId = isValidWeaponId(weapon) ? weapon.toString() : m_state.weaponId;
    // Recorded first, so the dispatch below does not bounce back as a push.
    m_lastPushedAvatar = {hairId, weaponId, layers.overlay(m_state.layerVisibility)};
    actions::ApplyRemoteSnapshot snapshot;
    snapshot.hairId = hairId;
    snapshot.weaponId = weaponId;
    snapshot.layerVisibility = layers;
    m_store.dispatch(snapshot);
}

// Turning it on stops the timers and cancels calls in flight; turning it off compares again and
// starts a fresh delay if something differs. The feed stays subscribed throughout, so remote rows
// are still applied. Repeating the same value returns early and does not restart a running delay.
void AvatarSyncLayer::setHeld(bool held) {
    if (m_held == held)
        return;
    m_held = held;
    restartStatusPush();
    restartAvatarPush();
}

// Each call starts the wait over: edits at 0, 300 and 600 ms lead to one push at 1100 ms.
// Cancelling the call in flight as well keeps the rule onStatusRow() relies on, that a running
// push carries the current text.
void AvatarSyncLayer::restartStatusPush() {
    m_statusTimer.stop();
    cancel(m_statusCall);
    if (m_held || m_userId.isEmpty() || m_token.isEmpty())
        return;
    // Text changed and then changed back within the delay ends here with nothing sent. With no
    // known server status the push goes ahead.
    if (m_lastServerStatus && *m_lastServerStatus == statusOfText(m_state.statusText))
        return;
    m_statusTimer.start(kPushDelayMs, [this] { pushStatus(); });
}

void AvatarSyncLayer::restartAvatarPush() {
    m_avatarTimer.stop();
    cancel(m_avatarCall);
    // The token is only checked for presence here; setSession() restarts both pushes when it
    // changes.
    if (m_held || m_userId.isEmpty() || m_token.isEmpty())
        return;
    if (m_lastPushedAvatar == avatarRecordOf(m_state))
        return;
    m_avatarTimer.start(kPushDelayMs, [this] { pushAvatar(); });
}

void AvatarSyncLayer::pushStatus() {
    const ServerStatus record = statusOfText(m_state.statusText);
    // The callback keeps its own copy of the record, so a success notes what was sent.
    m_statusCall =
        m_client.postStatus(record.message, record.mood, [this, record](const PresenceResult &r) {
            // Cleared first, so a later restart does not cancel a finished call and onStatusRow()
            // no longer treats a push as running.
            m_statusCall = nullptr;
            if (r.ok) {
                m_lastServerStatus = record;
                // Keeping the server's time makes the feed's copy of this write no newer than the
                // record, so it is dropped. If the answer has no time, the earlier one stays.
                const QJsonValue at = r.value.toObject().value(QLatin1String("updated_at"));
                if (at.isString())
                    m_lastStatusTime = at.toString();
                return;
            }
            // A 503 is logged by its number; status 0, or a 2xx answer that is still not ok, is
            // logged by its error text. The records stay as they were and no retry is set here:
            // the next restart compares again and sends if needed.
            if (r.status != 0 && (r.status < 200 || r.status >= 300))
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSyncLayer] status sync failed: %1").arg(r.status);
            else
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSyncLayer] status sync error: %1").arg(r.error);
        });
}

void AvatarSyncLayer::pushAvatar() {
    const AvatarRecord record = avatarRecordOf(m_state);
    m_avatarCall = m_client.putAvatar(
        record.hairId, record.weaponId, record.layerVisibility.toJson(),
        [this, record](const PresenceResult &r) {
            m_avatarCall = nullptr;
            if (r.ok) {
                // Set only on success, so after a failure the look still differs from the record
                // and the next restart schedules it again.
                m_lastPushedAvatar = record;
                return;
            }
            if (r.status != 0 && (r.status < 200 || r.status >= 300))
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSyncLayer] avatar sync failed: %1").arg(r.status);
            else
                qCCritical(log::lcAvatar).noquote()
                    << QStringLiteral("[AvatarSyncLayer] avatar sync error: %1").arg(r.error);
        });
}

} // namespace nookling::ui
