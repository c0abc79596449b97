#pragma once

#include "ui/groups/groupsrules.h"
#include "ui/groups/groupswidgets.h"

#include <QAbstractButton>

namespace nookling::ui::groups {

// The "Move" handle of a group row: pressing it starts a pointer drag.
class MoveHandle : public QWidget {
    Q_OBJECT
public:
    explicit MoveHandle(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    void setDraggable(bool draggable);

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_draggable = false;
};

// The group's name on one line (cut with an ellipsis) and its members line.
class GroupNameButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit GroupNameButton(QWidget *parent = nullptr);
    void setLines(const QString &name, const QString &membersLine);
    QString membersLine() const { return m_membersLine; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_membersLine;
};

// One group of the list: handle, name and On/Off toggle. Carries the group id
// in the "visibleGroupId" property, which the drag logic looks for.
class GroupRow : public StyledBox {
    Q_OBJECT
public:
    explicit GroupRow(const QString &groupId, QWidget *parent = nullptr);

    QString groupId() const { return m_groupId; }
    // `place` is the 1-based desktop row of a shown group (0 when hidden).
    void setGroup(const GroupSummary &group, bool selected, int place, bool dragged);
    bool isShown() const { return m_place > 0; }

    MoveHandle *handle() const { return m_handle; }
    GroupNameButton *nameButton() const { return m_name; }
    GroupsButton *toggleButton() const { return m_toggle; }

signals:
    void dragStarted(const QString &groupId);       // press on the handle of a shown group
    void nativeDragStarted(const QString &groupId); // the name pulled away with the button held
    void selectRequested(const QString &groupId);
    void toggleRequested(const QString &groupId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_groupId;
    int m_place = 0;
    MoveHandle *m_handle = nullptr;
    GroupNameButton *m_name = nullptr;
    GroupsButton *m_toggle = nullptr;
    QPoint m_pressPos;
    bool m_pressed = false;
};

// Rows fade while dragged (and hidden members while hidden).
void setRowOpacity(QWidget *row, qreal opacity);

} // namespace nookling::ui::groups
