#pragma once

#include "core/pageevents.h"
#include "core/scheduler.h"
#include "ui/chat/chatshadows.h"
#include "ui/chat/chatstate.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace nookling {
class SettingsProvider;
}

namespace nookling::ui {
class SpriteLibrary;
}

namespace nookling::ui::chat {

class ChatWindow;

// All chat state of the signed-in user, and what shows it: the request
// toasts with the notice line beneath them in the top-right corner, and one
// window per open chat. A full-window container: its mask is the union of
// what it shows, so everywhere else the pointer reaches the layers below.
// It fills its parent and follows the parent's size.
class ChatLayer : public QWidget {
    Q_OBJECT
public:
    ChatLayer(PageEvents &events, SettingsProvider &settings, const QString &ownUserId,
              Scheduler *scheduler, QWidget *parent, const SpriteLibrary *sprites = nullptr);
    ~ChatLayer() override;

    const ChatState &state() const { return m_state; }

    // The operations of the toasts and windows.
    void accept(const QString &requestId);
    void decline(const QString &requestId);
    void withdraw(const QString &requestId);
    void closeSession(const QString &sessionId);

    // For tests and the scene.
    QWidget *toastStack() const { return m_toastStack; }
    // The windows' and toasts' shadows: a sibling to be stacked just beneath
    // this layer (null without a parent).
    ChatShadows *shadows() const { return m_shadows; }
    QString noticeText() const;
    QList<ChatWindow *> windows() const;
    ChatWindow *window(const QString &sessionId) const;

signals:
    // The mask changed (something appeared, moved, resized or went away).
    void shapeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(const ChatAction &action);
    void dispatchEmit(const SocketEmit &request);
    void sync();
    void rebuildToasts();
    void updateShape();
    void updateShadows();
    void watch(QWidget *child);

    PageEvents &m_events;
    SettingsProvider &m_settings;
    QString m_ownUserId;
    SchedulerRef m_scheduler;
    const SpriteLibrary *m_sprites;
    ChatState m_state;
    std::vector<PageEvents::Subscription> m_subscriptions;
    QList<int> m_noticeTimers;

    QWidget *m_toastStack = nullptr;
    QPointer<ChatShadows> m_shadows;
    // What each toast and window draws (rounded corners and the gaps between
    // toasts are not theirs), measured once per size.
    struct DrawnShape {
        QSize size;
        QRegion local;
    };
    QHash<const QWidget *, DrawnShape> m_drawn;
    QRegion drawnRegion(QWidget *w);
    bool m_shaping = false;
    QVBoxLayout *m_toastLayout = nullptr;
    QList<QJsonObject> m_shownIncoming;
    QList<QJsonObject> m_shownPending;
    std::optional<QString> m_shownNotice;
    bool m_toastsBuilt = false;
    QHash<QString, QPointer<ChatWindow>> m_windows;
    bool m_inSync = false;
};

} // namespace nookling::ui::chat
