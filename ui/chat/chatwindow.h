#pragma once

#include "core/scheduler.h"
#include "ui/chat/chatstate.h"
#include "ui/sprites/devicepicture.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace nookling::ui {
class SpriteLibrary;
}

namespace nookling::ui::chat {

class ElidedLabel;
class FeedRow;

// One open chat: title bar (moves the window), the participants' stage, the
// message feed and the composer, with a corner grip that resizes it. It acts
// only through the two callbacks: socket emits and closing.
class ChatWindow : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const SocketEmit &)> emitSocket;
        std::function<void()> onClose; // after chat:close went out
    };

    // Placed for `offsetIndex` inside the parent's area; the position stays
    // where the user leaves it.
    ChatWindow(const SessionState &state, int offsetIndex, const QString &selfUserId,
               Scheduler &scheduler, const SpriteLibrary *sprites, Callbacks callbacks,
               QWidget *parent);
    ~ChatWindow() override;

    void setSessionState(const SessionState &state, const QString &selfUserId);
    QString sessionId() const { return m_state.sessionId(); }

    // For tests and the layer's hit shape.
    QWidget *titleBar() const { return m_titleBar; }
    QWidget *grip() const { return m_grip; }
    QPlainTextEdit *input() const { return m_input; }
    QPushButton *closeButton() const { return m_close; }
    QString counterText() const;
    QString stageText() const;
    QList<FeedRow *> feedRows() const;
    QWidget *stage() const { return m_stage; }
    QWidget *feedArea() const;
    QWidget *composer() const { return m_composer; }
    // What the window draws itself at `size`: the border and the rounded
    // corners; its bands cover the rest.
    static QRegion frameRing(const QSize &size);

    void send();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The four bands, top to bottom.
    QWidget *buildTitleBar();
    QWidget *buildStage();
    QWidget *buildFeed();
    QWidget *buildComposer();
    void rebuildStage();
    void rebuildFeed();
    void onTextChanged();
    void scrollToBottomSoon();
    void stepFeedScroll();
    // How much of the feed no window above this one hides (0 to 1).
    double feedVisibleShare() const;
    void releaseHiddenRowPictures();
    void beginMove(const QPointF &globalPos);
    void beginResize(const QPointF &globalPos);

    SessionState m_state;
    QString m_selfUserId;
    WindowView m_view;
    Scheduler &m_scheduler;
    const SpriteLibrary *m_sprites;
    Callbacks m_callbacks;
    SchedulerTimer m_typingTimer;
    SchedulerTimer m_scrollTimer;
    DevicePicture m_frame;
    int m_scrollFrom = 0;
    qint64 m_scrollStartMs = 0;

    QWidget *m_titleBar = nullptr;
    ElidedLabel *m_title = nullptr;
    QPushButton *m_close = nullptr;
    QWidget *m_stage = nullptr;
    QWidget *m_composer = nullptr;
    QScrollArea *m_feedScroll = nullptr;
    QWidget *m_feed = nullptr;
    QVBoxLayout *m_feedLayout = nullptr;
    QPlainTextEdit *m_input = nullptr;
    QLabel *m_counter = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_grip = nullptr;
    QString m_stageKey; // what the stage was last built from
    int m_shownMessages = -1;
    bool m_shownTyping = false;
    bool m_stickToBottom = false;
    bool m_gliding = false; // inside a frame of the feed's glide

    enum class Gesture { None, Move, Resize };
    Gesture m_gesture = Gesture::None;
    QPointF m_pressGlobal;
    QPoint m_startPos;
    QSize m_startSize;
};

} // namespace nookling::ui::chat
