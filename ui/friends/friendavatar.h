#pragma once

#include "ui/friends/friendrules.h"
#include "ui/sprites/devicepicture.h"

#include <QRegion>
#include <QStaticText>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>

namespace nookling::ui {
class SpriteLibrary;
}

namespace nookling::ui::friends {

class FriendSprite;
class FriendSpriteClock;

// The pixels of `image` (32-bit ARGB) drawn at least half opaque.
QRegion drawnPixels(const QImage &image);

// What a friend's figure asks of the layer.
struct FriendHandlers {
    // Any press on a friend or a row label (the layer closes its menu).
    std::function<void()> pressed;
    // Context menu on a friend, at a point in the layer's coordinates.
    std::function<void(QPoint, const FriendRecord &)> openFriendMenu;
    // Click or context menu on a row label.
    std::function<void(QPoint, const QString &groupId, const QString &groupName)> openGroupMenu;
    // Double click on a friend who can chat.
    std::function<void(const FriendRecord &)> startDirectChat;
};

// One friend: a 68 x 92 figure drawn at 0.92 of its size about its
// bottom-left corner, holding the bubble (status, "AFK" or "야!"), the cat or
// a grey cross when offline, and the name. Faded when away, faded and grey
// when offline. The widget covers everything it paints; its mask is exactly
// that, so the space around the bubble lets the pointer through.
class FriendAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 68;
    static constexpr int kHeight = 92;
    static constexpr qreal kScale = 0.92;

    FriendAvatar(FriendSpriteClock &clock, const SpriteLibrary &library,
                 const FriendHandlers &handlers, QWidget *parent);
    ~FriendAvatar() override;

    // Updates what the figure shows and recomputes its size and mask.
    void setMember(const FriendRecord &member, bool nudged);
    // Places the figure's (unscaled) top-left corner at `topLeft` in the parent.
    void placeFigure(QPoint topLeft);

    const FriendRecord &member() const { return m_member; }
    // Empty when no bubble is drawn.
    QString bubbleText() const { return m_bubble; }
    // The bubble's text as drawn (cut with an ellipsis to its box).
    QString shownBubbleText() const;
    qreal figureOpacity() const;
    bool isGreyscale() const { return m_flags.offline; }
    bool showsCross() const { return m_flags.offline; }
    // The cat's motion; empty when offline (no cat).
    QString spriteMotion() const;
    int spriteFrame() const;
    // The figure's 68 x 92 box, and the cat's 64 px canvas, in widget coordinates.
    QRect figureRect() const;
    QRect spriteRect() const;
    // The pixels the figure draws at least half opaque (widget coordinates),
    // over every frame of the cat's motion: without a compositor the
    // window's shape follows this, which then need not change with each
    // frame. Measured again only when the bubble, the name, the look, the
    // motion or the layout changed.
    QRegion drawnRegion();
    // For checks of the drawing: paints so far and the last painted rectangle.
    int paintCount() const { return m_paintCount; }
    QRect lastPaintRect() const { return m_lastPaint; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void relayout();
    // Paints what of the widget lies in `area` (widget coordinates).
    void paintArea(QPainter &p, const QRect &area) const;
    QString drawnKey() const;
    // Paints the parts of the figure that meet `exposed` (figure coordinates).
    void paintFigure(QPainter &p, const QRectF &exposed) const;
    QRectF bubbleRect() const; // figure coordinates
    void measureBubble();
    QRectF nameRect() const; // figure coordinates
    QRectF mapped(const QRectF &figureRect) const;

    FriendSpriteClock &m_clock;
    const SpriteLibrary &m_library;
    FriendHandlers m_handlers;
    std::unique_ptr<FriendSprite> m_sprite;
    FriendRecord m_member;
    FriendFlags m_flags;
    QString m_bubble;
    QRectF m_bubbleBox;    // figure coordinates; empty without a bubble
    QString m_shownBubble; // cut to the box
    int m_shownBubbleWidth = 0;
    QString m_name;
    QStaticText m_nameText; // the name, laid out once for its six draws a paint
    qreal m_nameWidth = 0;  // the name's advance
    // The bubble (with its soft shadow) and the name, drawn once per text.
    mutable DevicePicture m_bubblePicture;
    mutable DevicePicture m_namePicture;
    QPoint m_figureTopLeft;
    QTransform m_toWidget; // figure coordinates -> widget coordinates
    int m_shownFrame = -1; // while measuring: the frame drawn instead of the current one
    QRegion m_drawn;
    QString m_drawnKey; // what m_drawn was measured for; empty: not measured
    int m_paintCount = 0;
    QRect m_lastPaint;
};

} // namespace nookling::ui::friends
