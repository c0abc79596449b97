#pragma once

#include "ui/friends/friendavatar.h"
#include "ui/friends/friendrules.h"

#include <QAbstractButton>
#include <QHash>
#include <QWidget>

namespace nookling::ui::friends {

// A row's heading: the group's name in a small dark pill, cut with an
// ellipsis at 120 px. A click or a context menu opens the group's menu.
class FriendRowLabel : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 120;
    static constexpr int kAbove = layout::kLabelAbove; // its top lies this far above the row's

    FriendRowLabel(const FriendHandlers &handlers, QWidget *parent);

    void setGroup(const QString &groupId, const QString &groupName);
    QString groupName() const { return text(); }
    // The name as drawn.
    QString shownText() const;
    QSize sizeHint() const override;
    // The pixels the pill draws at least half opaque, measured once per name and size.
    QRegion drawnRegion();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void drawPill(QPainter &p) const;

    const FriendHandlers &m_handlers;
    DevicePicture m_picture;
    QString m_groupId;
    QPoint m_pressGlobal;
    QRegion m_drawn;
    QString m_drawnText;
    QSize m_drawnSize; // empty: not measured
};

// One shown group: its label above and a figure per visible member, 76 px
// apart. The row itself takes no pointer input: its mask is the union of
// what its label and figures cover. Figures are kept per membership across
// updates, so a friend's cat does not restart when another friend changes.
class FriendRow : public QWidget {
    Q_OBJECT
public:
    FriendRow(FriendSpriteClock &clock, const SpriteLibrary &library,
              const FriendHandlers &handlers, QWidget *parent);

    // Lays the row out at its record's position (in the parent's coordinates).
    void setRow(const RowRecord &row, const QHash<QString, qint64> &nudged);
    const RowRecord &row() const { return m_row; }
    FriendRowLabel *label() const { return m_label; }
    // The figures in the row's order.
    QList<FriendAvatar *> avatars() const;
    FriendAvatar *avatar(const QString &friendKey) const { return m_avatars.value(friendKey); }
    // What the label and the figures draw at least half opaque (row
    // coordinates); it changes only with their content and places.
    QRegion drawnRegion();

private:
    FriendSpriteClock &m_clock;
    const SpriteLibrary &m_library;
    const FriendHandlers &m_handlers;
    RowRecord m_row;
    FriendRowLabel *m_label;
    QHash<QString, FriendAvatar *> m_avatars;
};

} // namespace nookling::ui::friends
