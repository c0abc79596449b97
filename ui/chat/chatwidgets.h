#pragma once

#include "core/scheduler.h"
#include "ui/sprites/devicepicture.h"

#include <QHash>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <memory>

namespace nookling::ui {
class SpriteLibrary;
}

namespace nookling::ui::chat {

// A px font in the default family.
QFont chatFont(int pixelSize, bool bold = false);

// The text buttons of toasts and windows ("Accept", "Decline", "Withdraw",
// "Send"); primary ones are green.
QPushButton *makeChatButton(const QString &text, bool primary, QWidget *parent);

// One line of text cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString &text, const QFont &font, const QColor &colour,
                Qt::Alignment alignment, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_colour;
    Qt::Alignment m_alignment;
};

// Text wrapped at word boundaries (inside words too long for a line) on
// lines of a fixed height, as tall as its lines at the width it gets.
class WrappedLabel : public QWidget {
    Q_OBJECT
public:
    WrappedLabel(const QString &text, const QFont &font, const QColor &colour, int lineHeight,
                 QWidget *parent = nullptr);
    QString text() const { return m_text; }
    // The lines as drawn at the current width.
    QStringList lines() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_colour;
    int m_lineHeight;
};

// A rounded box with a border: toasts and the notice.
class ToastBox : public QWidget {
    Q_OBJECT
public:
    explicit ToastBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A request toast: a bold first line, an explaining second line, buttons,
// and an "x" in the top-right corner.
class RequestToast : public ToastBox {
    Q_OBJECT
public:
    struct Action {
        QString text;
        bool primary = false;
        std::function<void()> run;
    };
    RequestToast(const QString &title, const QString &detail, const QList<Action> &actions,
                 const QString &closeLabel, std::function<void()> onClose,
                 QWidget *parent = nullptr);

    QAbstractButton *closeButton() const { return m_close; }
    QAbstractButton *button(const QString &text) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *m_close = nullptr;
};

// A feed row: a message bubble (with the sender's name above it in group
// chats), a system line, or the typing row. Wraps at word boundaries and
// inside words too long for a line.
class FeedRow : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Other, Self, System, Typing };
    FeedRow(Kind kind, const QString &text, const QString &senderName, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    QString senderName() const { return m_sender; }
    // The lines the bubble's text is laid out on at the current width.
    int lineCount() const;

    // Forgets the kept drawing (the row is far out of view); the next paint
    // makes it again.
    void releasePicture() { m_picture.clear(); }
    bool hasPicture() const { return !m_picture.isEmpty(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void draw(QPainter &p) const;

    struct Layout {
        QRect bubble;
        QRect text;
        QRect name;
        int height = 0;
        int lines = 0;
    };
    Layout layoutFor(int width) const;
    Layout computeLayout(int width) const;
    QFont textFont() const;

    Kind m_kind;
    QString m_text;
    QString m_sender;
    mutable QHash<int, Layout> m_layouts; // by width
    DevicePicture m_picture;
};

// The feed's slim vertical bar: a white track and a flat slate handle. The
// style sheet still lays it out (width, margins, the handle's least length),
// so clicks and drags land where the handle is drawn; the drawing itself is
// two fills, as the bar is painted again at every step of the feed's glide.
class FeedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit FeedScrollBar(QWidget *parent = nullptr);
    QRect handleRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A participant on the stage: the idle cat at 1.5 x and the name below,
// faded when the participant has left.
class ChatAvatar : public QWidget {
    Q_OBJECT
public:
    ChatAvatar(const QJsonObject &person, bool faded, const SpriteLibrary *sprites,
               Scheduler &scheduler, QWidget *parent = nullptr);

    bool isFaded() const { return m_faded; }
    QString name() const { return m_name; }
    int frameIndex() const { return m_frame; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleNextFrame();

    QString m_name;
    bool m_faded;
    const SpriteLibrary *m_sprites;
    SchedulerTimer m_timer;
    Scheduler &m_scheduler;
    int m_frame = 0;
    qint64 m_nextStepMs = 0;
    // The name is shaped and drawn once: the window repaints it whenever a
    // neighbouring window's repaint overlaps it.
    DevicePicture m_namePicture;
};

} // namespace nookling::ui::chat
