/*
 * Turns page events and button presses into ChatAction values, runs them through reduce() and
 * shows the resulting ChatState as toasts and windows. Both sources end in apply(), which stores
 * the new state, lets sync() bring the widgets in line with it, and only then writes the logs and
 * dispatches the emits. sync() ends in updateShape(), which cuts the layer's mask to what is drawn
 * and passes the shadow casters to the sibling ChatShadows. Moves and resizes of watched children
 * come back through eventFilter() to updateShape(); m_inSync and m_shaping keep that path from
 * running inside itself.
 */
#include "ui/chat/chatlayer.h"

#include "core/logcategories.h"
#include "core/settings/notificationpreferences.h"
#include "ui/chat/chatwidgets.h"
#include "ui/chat/chatwindow.h"
#include "ui/panels/palette.h"
#include "ui/presence/presencerules.h"

#include <QBitmap>
#include <QEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace nookling::ui::chat {

namespace {
// Gap to the layer's top and right edges. In a layer 1000 px wide the stack starts at x = 1000 -
// 18 - 244 = 738.
constexpr int kStackMargin = 18;
constexpr int kStackWidth = 244;
} // namespace

ChatLayer::ChatLayer(PageEvents &events, SettingsProvider &settings, const QString &ownUserId,
                     Scheduler *scheduler, QWidget *parent, const SpriteLibrary *sprites)
    : QWidget(parent), m_events(events), m_settings(settings), m_ownUserId(ownUserId),
      m_scheduler(scheduler), m_sprites(sprites) {
    setObjectName(QStringLiteral("chat-layer"));
    setProperty("nooklingRegion", QStringLiteral("chat-layer"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Without a parent there is nothing to fill or follow, and m_shadows stays null, which the
    // later code checks for.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        m_shadows = new ChatShadows(parent);
        m_shadows->setGeometry(parent->rect());
        m_shadows->stackUnder(this);
    }

    m_toastStack = new QWidget(this);
    m_toastStack->setObjectName(QStringLiteral("chat-toast-stack"));
    m_toastStack->setProperty("nooklingRegion", QStringLiteral("chat-toast-stack"));
    m_toastStack->setAttribute(Qt::WA_TranslucentBackground);
    m_toastStack->setFixedWidth(kStackWidth);
    m_toastLayout = new QVBoxLayout(m_toastStack);
    m_toastLayout->setContentsMargins(0, 0, 0, 0);
    m_toastLayout->setSpacing(8);
    watch(m_toastStack);
    m_toastStack->hide();

    for (const QString &name : listenedEvents()) {
        // The optional is always set here, because listenedEvents() and actionForEvent() read the
        // same table.
        const ChatAction::Type type = *actionForEvent(name);
        m_subscriptions.push_back(m_events.listen(name, [this, type](const QJsonValue &detail) {
            apply({type, detail});
        }));
    }
    // Nothing is shown yet, so the shape is empty and the layer starts out hidden.
    updateShape();
}

ChatLayer::~ChatLayer() {
    // The timer callbacks capture `this`. A timer that ran out has taken its id off the list, so
    // what is left here has not fired yet.
    for (int id : std::as_const(m_noticeTimers))
        m_scheduler->stop(id);
    m_subscriptions.clear();
    // The windows' timers run on our scheduler, which may be our own: they go
    // first, not after our members as QWidget would have it.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // The shadows are a child of our parent, not of this layer, so they must be deleted by hand.
    // The QPointer is null if the parent deleted them first.
    delete m_shadows.data();
}

// The reducer emits only while a request with this id is still incoming, so a second press on the
// same toast sends nothing.
void ChatLayer::accept(const QString &requestId) {
    apply({ChatAction::Type::Accept, requestId});
}

void ChatLayer::decline(const QString &requestId) {
    apply({ChatAction::Type::Decline, requestId});
}

void ChatLayer::withdraw(const QString &requestId) {
    apply({ChatAction::Type::Withdraw, requestId});
}

// Removes the session at once without waiting for the service. A SessionClosed event that follows
// for the same id finds nothing to remove.
void ChatLayer::closeSession(const QString &sessionId) {
    apply({ChatAction::Type::Close, sessionId});
}

QString ChatLayer::noticeText() const {
    return m_state.notice.value_or(QString());
}

QList<ChatWindow *> ChatLayer::windows() const {
    QList<ChatWindow *> out;
    for (const SessionState &st : m_state.sessions)
        if (ChatWindow *w = m_windows.value(st.sessionId()))
            out << w;
    return out;
}

// The order matters: the state is stored and shown before the emits go out, so if a dispatched
// event leads back into apply(), that inner call starts from the finished state. Accepting "r1",
// for instance, first drops it from the incoming list, then rebuilds the toasts, then sends the
// accept.
void ChatLayer::apply(const ChatAction &action) {
    // Read anew for every action, so a changed preference holds from the next action on.
    const NotificationPreferences &prefs = m_settings.preferences();
    ChatOutcome out = reduce(m_state, action,
                             ChatContext{m_ownUserId, prefs.chatStatusToasts, prefs.nudgeToasts});
    m_state = std::move(out.state);
    if (out.noticeShown) {
        // Each notice has its own timer, and whichever runs out first takes
        // down whatever notice is up then.
        const int id = m_scheduler->newTimerId();
        m_noticeTimers << id;
        m_scheduler->start(id, kNoticeMs, [this, id] {
            // Keeps the list down to the timers still running, which the destructor stops.
            m_noticeTimers.removeOne(id);
            apply({ChatAction::Type::ClearNotice, {}});
        });
    }
    sync();
    for (const LogLine &line : std::as_const(out.logs)) {
        const QString text = line.text + u' ' + ui::payloadLogText(line.payload);
        if (line.warning)
            qCWarning(log::lcChat).noquote() << text;
        else
            qCInfo(log::lcChat).noquote() << text;
    }
    for (const SocketEmit &e : std::as_const(out.emits))
        dispatchEmit(e);
}

void ChatLayer::dispatchEmit(const SocketEmit &request) {
    m_events.dispatch(ui::kSocketEmitEvent,
                      QJsonObject{{QStringLiteral("eventName"), request.eventName},
                                  {QStringLiteral("payload"), request.payload}});
}

// While m_inSync is set, the show, hide and move events caused here do not reach updateShape(); it
// runs once at the end instead.
void ChatLayer::sync() {
    m_inSync = true;
    // Typing changes and new messages leave these three untouched, so the toasts are not torn down
    // for them. m_toastsBuilt forces the first build, when empty lists would compare as equal.
    if (!m_toastsBuilt || m_shownIncoming != m_state.incoming ||
        m_shownPending != m_state.pending || m_shownNotice != m_state.notice)
        rebuildToasts();

    // Windows: one per session, stacked in session order above the toasts.
    QSet<QString> live;
    QList<QWidget *> ordered;
    for (int i = 0; i < m_state.sessions.size(); ++i) {
        const SessionState &st = m_state.sessions[i];
        const QString id = st.sessionId();
        live.insert(id);
        const QString selfId = sessionSelfId(st.session, m_ownUserId);
        // Adds an empty entry for a new session. `w` is a reference into the hash, so nothing may
        // be inserted into m_windows while it is in use.
        QPointer<ChatWindow> &w = m_windows[id];
        if (w) {
            w->setSessionState(st, selfId);
        } else {
            ChatWindow::Callbacks callbacks;
            callbacks.emitSocket = [this](const SocketEmit &e) { dispatchEmit(e); };
            callbacks.onClose = [this, id] { closeSession(id); };
            w = new ChatWindow(st, i, selfId, *m_scheduler, m_sprites, std::move(callbacks), this);
            watch(w);
            w->show();
        }
        ordered << w;
    }
    // Raising a window that is not yet on top repaints all of it, so the
    // windows are restacked only when their order changed, not at every
    // message.
    QList<QWidget *> stacked;
    // Qt keeps sibling widgets in children() from bottom to top, so this gives the present
    // stacking order. Windows waiting for deletion are still children, but they are not in
    // `ordered`.
    for (QObject *child : children())
        if (auto *cw = qobject_cast<ChatWindow *>(child); cw && ordered.contains(cw))
            stacked << cw;
    // Testing the first window is enough: if the order is already right, it is the lowest one.
    const bool aboveToasts =
        ordered.isEmpty() || children().indexOf(m_toastStack) < children().indexOf(ordered.first());
    if (stacked != ordered || !aboveToasts)
        for (QWidget *w : ordered)
            w->raise();
    // Drops the entries whose session is gone. erase() returns the next entry, so only the kept
    // ones advance the iterator themselves.
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (live.contains(it.key()) && it.value()) {
            ++it;
            continue;
        }
        if (ChatWindow *w = it.value()) {
            // It may be the window whose button is being handled right now.
            w->hide();
            // Being hidden, it is left out of the mask and the shadows until the event loop
            // deletes it.
            w->deleteLater();
        }
        it = m_windows.erase(it);
    }
    m_inSync = false;
    updateShape();
}

// Builds the whole stack anew: incoming requests, then pending ones, then the notice. The m_shown
// copies record what it was built from, for the comparison in sync().
void ChatLayer::rebuildToasts() {
    m_toastsBuilt = true;
    m_shownIncoming = m_state.incoming;
    m_shownPending = m_state.pending;
    m_shownNotice = m_state.notice;
    // takeAt() hands the layout item over to us but not the widget, so the two are disposed of
    // separately.
    while (QLayoutItem *item = m_toastLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // It may be the toast whose button is being handled right now.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto isGroup = [](const QJsonObject &r) {
        return r.value(QStringLiteral("kind")).toString() == QStringLiteral("group");
    };
    for (const QJsonObject &r : std::as_const(m_state.incoming)) {
        // The id is copied into the callbacks, since the state's lists change while the toast
        // lives.
        const QString id = r.value(QStringLiteral("request_id")).toString();
        const QString from = displayName(r.value(QStringLiteral("from")));
        const bool group = isGroup(r);
        // Dismissing an incoming toast declines the request; it does not merely hide it.
        auto *toast = new RequestToast(
            group ? QStringLiteral("Group chat invite") : from,
            group ? QStringLiteral("%1 invited you.").arg(from) : QStringLiteral("wants to chat."),
            {{QStringLiteral("Accept"), true, [this, id] { accept(id); }},
             {QStringLiteral("Decline"), false, [this, id] { decline(id); }}},
            QStringLiteral("Dismiss chat request"), [this, id] { decline(id); }, m_toastStack);
        toast->setObjectName(QStringLiteral("chat-request-toast"));
        toast->setProperty("requestId", id);
        m_toastLayout->addWidget(toast);
    }
    for (const QJsonObject &r : std::as_const(m_state.pending)) {
        const QString id = r.value(QStringLiteral("request_id")).toString();
        const QString to = displayName(r.value(QStringLiteral("to")));
        // Dismissing a pending toast withdraws the request, just as its button does.
        auto *toast = new RequestToast(
            to,
            isGroup(r) ? QStringLiteral("Waiting for %1 to join group chat.").arg(to)
                       : QStringLiteral("chat request pending."),
            {{QStringLiteral("Withdraw"), false, [this, id] { withdraw(id); }}},
            QStringLiteral("Dismiss pending chat request"), [this, id] { withdraw(id); },
            m_toastStack);
        toast->setObjectName(QStringLiteral("pending-request-toast"));
        toast->setProperty("requestId", id);
        m_toastLayout->addWidget(toast);
    }
    if (m_state.notice) {
        auto *box = new ToastBox(m_toastStack);
        box->setObjectName(QStringLiteral("chat-notice"));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(10, 10, 34, 10);
        auto *label = new QLabel(*m_state.notice, box);
        label->setWordWrap(true);
        label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(palette::kGrey700.name()));
        column->addWidget(label);
        m_toastLayout->addWidget(box);
    }
    // Old toasts remain children of the stack until their deferred deletion. They are no longer in
    // the layout, so indexOf() gives -1 and they stay hidden.
    for (QWidget *w : m_toastStack->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (m_toastLayout->indexOf(w) >= 0) {
            w->setFixedWidth(kStackWidth);
            w->show(); // counted by the layout even while the layer is hidden
        }
    // Sized by hand: a hidden layer's layouts do not run.
    const int height = m_toastLayout->hasHeightForWidth()
                           ? m_toastLayout->heightForWidth(kStackWidth)
                           : m_toastLayout->sizeHint().height();
    m_toastStack->resize(kStackWidth, height);
    m_toastStack->move(width() - kStackMargin - kStackWidth, kStackMargin);
    m_toastStack->setVisible(m_toastLayout->count() > 0);
}

// Used for the stack and the windows, not for single toasts, whose changes reach the mask through
// sync().
void ChatLayer::watch(QWidget *child) {
    child->installEventFilter(this);
}

// Renders the widget once and keeps the pixels that are not transparent as its region. The result
// is reused as long as the size stays the same, so an outline that changes without a resize would
// not be noticed.
QRegion ChatLayer::drawnRegion(QWidget *w) {
    auto it = m_drawn.find(w);
    if (it == m_drawn.end()) {
        // The key is a bare pointer. Without this, a later widget at the same address would
        // inherit the old region.
        connect(w, &QObject::destroyed, this, [this, w] { m_drawn.remove(w); });
        it = m_drawn.insert(w, {});
    }
    if (it->size != w->size() || it->local.isEmpty()) {
        it->size = w->size();
        const QImage image = w->grab().toImage();
        it->local = image.hasAlphaChannel() ? QRegion(QBitmap::fromImage(image.createAlphaMask()))
                                            : QRegion(w->rect());
        if (it->local.isEmpty()) // not drawn yet: take its box until it is
            return QRegion(w->rect());
    }
    return it->local;
}

void ChatLayer::updateShape() {
    // Measuring a child sends it pending move and resize events, which come
    // back here.
    if (m_inSync || m_shaping)
        return;
    // Also keeps m_drawn from growing while drawnRegion() holds an iterator into it across grab().
    const QScopedValueRollback shaping(m_shaping, true);
    QRegion shape;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // isHidden() tells whether the child itself was hidden. isVisible() would be false for
        // every child of a hidden layer, which then could not come back.
        if (child->isHidden())
            continue;
        // The stack adds only its toasts, so the pointer passes through the gaps between them.
        if (child != m_toastStack) {
            shape += drawnRegion(child).translated(child->pos());
            continue;
        }
        // A toast's position is relative to the stack, so both offsets count: a stack at (738, 18)
        // with a toast at (0, 68) gives (738, 86).
        for (QWidget *toast : child->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (!toast->isHidden())
                shape += drawnRegion(toast).translated(child->pos() + toast->pos());
    }
    if (shape.isEmpty()) {
        // An empty mask would mean no mask at all: the whole window.
        hide();
    } else {
        // The mask is set first, so the layer does not appear with the shape it had before.
        setMask(shape);
        show();
    }
    // Must follow hide() or show(), because it reads isHidden() of the layer.
    updateShadows();
    emit shapeChanged();
}

void ChatLayer::updateShadows() {
    if (!m_shadows)
        return;
    // The layer lies over its parent's whole area: its coordinates are the
    // shadows' too.
    using Look = ChatShadows::Caster::Look;
    // Toasts come first, then windows from bottom to top, which is also the order their shadows
    // are painted in.
    QList<ChatShadows::Caster> casters;
    if (!m_toastStack->isHidden())
        for (QWidget *toast :
             m_toastStack->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (!toast->isHidden())
                casters << ChatShadows::Caster{toast->geometry().translated(m_toastStack->pos()),
                                               Look::Toast};
    for (QObject *child : children())
        if (auto *w = qobject_cast<ChatWindow *>(child); w && !w->isHidden())
            casters << ChatShadows::Caster{w->geometry().translated(pos()), Look::Window};
    // A hidden layer casts nothing, so the list is emptied rather than left as it was.
    m_shadows->setCasters(isHidden() ? QList<ChatShadows::Caster>{} : casters);
}

bool ChatLayer::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            if (m_shadows)
                m_shadows->setGeometry(parentWidget()->rect());
            // The stack keeps its distance from the right edge. When a shown stack moves, its Move
            // event comes back here and refreshes the mask.
            m_toastStack->move(width() - kStackMargin - kStackWidth, kStackMargin);
        }
        // The parent is only observed; it still handles the event itself.
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        updateShape();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Null when no window is open for this session.
ChatWindow *ChatLayer::window(const QString &sessionId) const {
    return m_windows.value(sessionId);
}

} // namespace nookling::ui::chat
