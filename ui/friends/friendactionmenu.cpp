/*
 * Builds a small popup of text items and turns a click into at most one action, followed by a
 * request to close. The constructor does all the layout: it picks the items for a friend or a
 * group, stacks them top down and derives the widget's size from where the stack ends, plus a
 * margin for the shadow. A click runs from the item to trigger(), which checks permission again
 * and then calls the handlers. Items and box paint themselves, so hovering needs only a repaint of
 * one item.
 */
#include "ui/friends/friendactionmenu.h"

#include "ui/panels/boxbutton.h"
#include "ui/panels/palette.h"

#include <QPainter>

#include <cmath>

namespace nookling::ui::friends {

namespace {
constexpr int kItemFontPx = 12;
constexpr int kItemPadV = 8;
constexpr int kItemPadH = 9;
constexpr int kItemRadius = 6;
constexpr int kBorder = 1;
constexpr int kRadius = 8;
// Room around the box for its shadow, which falls mostly downwards.
constexpr int kShadowSide = 10;
constexpr int kShadowTop = 2;
constexpr int kShadowBottom = 18;

const QColor kFill(255, 255, 255, int(std::lround(0.98 * 255)));
const QColor kBorderColour(15, 23, 42, int(std::lround(0.14 * 255)));
const QColor kEnabledText(0x11, 0x18, 0x27);
const QColor kDisabledText(0x9c, 0xa3, 0xaf);
const QColor kHover(15, 23, 42, 14);
} // namespace

FriendMenuItem::FriendMenuItem(const MenuItem &item, QWidget *parent)
    : QAbstractButton(parent), m_action(item.action), m_allowed(item.enabled) {
    setText(item.text);
    setFont(panels::pixelFont(kItemFontPx, 700));
    setFocusPolicy(Qt::NoFocus);
    // Qt still sees an enabled button when the item is not allowed, so the pointer can show the
    // forbidden cursor; trigger() drops the click.
    setCursor(m_allowed ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

// The menu takes only the height from here, 12 + 2 * 8 = 28 px, and gives the item the full inner
// width.
QSize FriendMenuItem::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(text()) + 2 * kItemPadH,
                 kItemFontPx + 2 * kItemPadV);
}

void FriendMenuItem::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover && m_allowed) {
        p.setPen(Qt::NoPen);
        p.setBrush(kHover);
        p.drawRoundedRect(QRectF(rect()), kItemRadius, kItemRadius);
    }
    p.setOpacity(m_allowed ? 1.0 : 0.64);
    p.setPen(m_allowed ? kEnabledText : kDisabledText);
    p.drawText(rect().adjusted(kItemPadH, 0, -kItemPadH, 0), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

void FriendMenuItem::enterEvent(QEnterEvent *event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FriendMenuItem::leaveEvent(QEvent *event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

FriendActionMenu::FriendActionMenu(const OpenMenu &menu, QSize window, Handlers handlers,
                                   QWidget *parent)
    : QWidget(parent), m_menu(menu), m_handlers(std::move(handlers)) {
    // Presses inside the menu (or anything within it) do not close it.
    setProperty("friendActionMenu", true);
    setFocusPolicy(Qt::NoFocus);
    const QList<MenuItem> items =
        menu.kind == OpenMenu::Kind::Friend ? friendMenuItems(menu.member) : groupMenuItems();
    const int inner = menulayout::kWidth - 2 * (kBorder + kPadding);
    int y = kShadowTop + kBorder + kPadding;
    for (const MenuItem &entry : items) {
        auto *item = new FriendMenuItem(entry, this);
        const int h = item->sizeHint().height();
        item->setGeometry(kShadowSide + kBorder + kPadding, y, inner, h);
        y += h + kGap;
        connect(item, &QAbstractButton::clicked, this, [this, item] { trigger(item); });
        m_items << item;
    }
    // y started below the shadow margin and has run one gap past the last item, so both come off.
    // With three items y ends at 7 + 3 * 30 = 97 and the box is 97 - 2 + 4 + 1 - 2 = 98 px high.
    const int boxHeight = y - kGap + kPadding + kBorder - kShadowTop;
    const QPoint at = menuPosition(menu.pos, window);
    // The position is that of the visible box, so the widget starts one shadow margin further left
    // and up; boxGeometry() undoes this shift.
    setGeometry(at.x() - kShadowSide, at.y() - kShadowTop, menulayout::kWidth + 2 * kShadowSide,
                kShadowTop + boxHeight + kShadowBottom);
}

QRect FriendActionMenu::boxGeometry() const {
    return QRect(x() + kShadowSide, y() + kShadowTop, menulayout::kWidth,
                 height() - kShadowTop - kShadowBottom);
}

// Compares the whole label; the first match wins and no match gives nullptr.
FriendMenuItem *FriendActionMenu::item(const QString &text) const {
    for (FriendMenuItem *i : m_items)
        if (i->text() == text)
            return i;
    return nullptr;
}

void FriendActionMenu::trigger(FriendMenuItem *item) {
    if (!item->isAllowed())
        return;
    // The record is the one the menu opened with; its flags are checked again.
    const OpenMenu menu = m_menu;
    // A group's action and Hide need no further check, while Chat and Nudge must pass the rule for
    // the stored friend. A failed check skips the action but still closes the menu.
    const bool allowed = menu.kind == OpenMenu::Kind::Group ||
                         (item->action() == MenuAction::Chat && canChat(menu.member)) ||
                         (item->action() == MenuAction::Nudge && canNudge(menu.member)) ||
                         item->action() == MenuAction::Hide;
    auto handlers = m_handlers; // closing may delete this menu
    if (allowed && handlers.act)
        handlers.act(item->action(), menu);
    if (handlers.close)
        handlers.close();
}

void FriendActionMenu::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(kShadowSide, kShadowTop, menulayout::kWidth,
                     height() - kShadowTop - kShadowBottom);
    // A soft shadow, deepest right under the box.
    p.setPen(Qt::NoPen);
    // The widest ring, i = 8, ends 6 + 4 + 8 = 18 px below the box, which is all of kShadowBottom;
    // a larger ring or offset would be cut off.
    for (int i = 8; i >= 1; --i) {
        p.setBrush(palette::kFriendMenuShadow);
        p.drawRoundedRect(box.translated(0, 6 + i / 2.0).adjusted(-i, -i / 2.0, i, i), kRadius + i,
                          kRadius + i);
    }
    p.setPen(QPen(kBorderColour, kBorder));
    p.setBrush(kFill);
    // Half a pixel inwards, the 1 px pen covers whole pixels and stays inside the box.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
}

} // namespace nookling::ui::friends
