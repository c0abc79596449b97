#pragma once

#include "ui/friends/friendrules.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace nookling::ui::friends {

// The menu the layer has open: on a friend (with the record as it was when
// the menu opened) or on a group label.
struct OpenMenu {
    enum class Kind { Friend, Group };
    Kind kind = Kind::Friend;
    QPoint pos; // where it was asked for, in the layer's coordinates
    FriendRecord member;
    QString groupId;
    QString groupName;
};

// One item: bold text on a transparent button; a disabled one is grey and
// faded and does nothing.
class FriendMenuItem : public QAbstractButton {
    Q_OBJECT
public:
    FriendMenuItem(const MenuItem &item, QWidget *parent);
    MenuAction action() const { return m_action; }
    bool isAllowed() const { return m_allowed; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    MenuAction m_action;
    bool m_allowed;
    bool m_hover = false;
};

// A friend's menu ("Chat", "Nudge", "Hide") or a group's ("Group chat"),
// kept inside the window. Each item dispatches its event through `act` and
// then asks to close.
class FriendActionMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 4;
    static constexpr int kGap = 2;

    struct Handlers {
        std::function<void(MenuAction, const OpenMenu &)> act;
        std::function<void()> close;
    };

    FriendActionMenu(const OpenMenu &menu, QSize window, Handlers handlers, QWidget *parent);

    const OpenMenu &menu() const { return m_menu; }
    // The menu's box without its shadow, in the parent's coordinates.
    QRect boxGeometry() const;
    QList<FriendMenuItem *> items() const { return m_items; }
    FriendMenuItem *item(const QString &text) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void trigger(FriendMenuItem *item);

    OpenMenu m_menu;
    Handlers m_handlers;
    QList<FriendMenuItem *> m_items;
};

} // namespace nookling::ui::friends
