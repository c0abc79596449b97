#pragma once

#include "ui/groups/groupsrules.h"
#include "ui/groups/groupswidgets.h"

namespace nookling::ui::groups {

// One member of the selected group: the display name at the left, the role
// (or "Unhide" while hidden) at the right. Carries the user id in the
// "memberUserId" property, which the drag logic looks for. My own row cannot
// be dragged or hidden.
class MemberRow : public StyledBox {
    Q_OBJECT
public:
    explicit MemberRow(const QString &userId, QWidget *parent = nullptr);

    QString userId() const { return m_userId; }
    void setMember(const GroupMember &member, bool mine, bool hidden, bool dragged);
    bool isHidden() const { return m_hidden; }
    QString nameText() const { return m_name->fullText(); }
    QString roleText() const;
    GroupsButton *unhideButton() const { return m_unhide; }

signals:
    void dragStarted(const QString &userId);
    void hideToggleRequested(const QString &userId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString m_userId;
    bool m_mine = false;
    bool m_hidden = false;
    ElidedLabel *m_name = nullptr;
    QLabel *m_role = nullptr;
    GroupsButton *m_unhide = nullptr;
};

} // namespace nookling::ui::groups
