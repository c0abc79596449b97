#pragma once

#include "ui/groups/groupsstate.h"
#include "ui/groups/groupswidgets.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The groups panel's sections, top to bottom. Each shows its part of the
// panel's state and passes on what the user did; none keeps state of its own
// beyond the texts typed into its fields.
namespace nookling::ui::groups {

class GroupRow;
class MemberRow;

// The title (the panel's drag handle), the group count, Refresh, Sign out, x.
class GroupsHeader : public QWidget {
    Q_OBJECT
public:
    explicit GroupsHeader(QWidget *parent = nullptr);
    QWidget *title() const;
    void showState(const GroupsState &state);

signals:
    void refreshRequested();
    void signOutRequested();
    void closeRequested();

private:
    QLabel *m_title = nullptr;
    QLabel *m_count = nullptr;
};

// "Signed in as", the account label and the short id (hovering: the full id).
class AccountBlock : public StyledBox {
    Q_OBJECT
public:
    AccountBlock(const QString &userId, const QString &email, QWidget *parent = nullptr);
};

// Manage, Create, Join in equal columns.
class GroupsTabs : public QWidget {
    Q_OBJECT
public:
    explicit GroupsTabs(QWidget *parent = nullptr);
    void showState(const GroupsState &state);

signals:
    void tabSelected(nookling::ui::groups::GroupsTab tab);

private:
    QList<GroupsButton *> m_tabs;
};

// The create or the join form: a caption, the name (or code) field, the
// nickname field and the button; Enter in a field also sends.
class GroupForm : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Create, Join };
    GroupForm(Kind kind, QWidget *parent = nullptr);
    // The trimmed texts; the code as sent (upper case).
    QString firstText() const;
    QString nickname() const;
    void clear();

signals:
    void submitted();

private:
    Kind m_kind;
    QLineEdit *m_first = nullptr;
    QLineEdit *m_nickname = nullptr;
};

// The group list's toggle and, while open, the scrolling list of group rows
// in the ordered-groups order.
class GroupList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 116;

    explicit GroupList(QWidget *parent = nullptr);
    void showState(const GroupsState &state, const GroupsRecords &records);
    GroupRow *row(const QString &groupId) const { return m_rows.value(groupId); }
    QStringList rowOrder() const;

signals:
    void toggleRequested();
    void selectRequested(const QString &groupId);
    void shownToggleRequested(const QString &groupId);
    void dragStarted(const QString &groupId);
    void nativeDragStarted(const QString &groupId, QWidget *row);

private:
    GroupRow *rowFor(const QString &groupId);

    GroupsButton *m_toggle = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_count = nullptr;
    QVBoxLayout *m_rowLayout = nullptr;
    QHash<QString, GroupRow *> m_rows;
};

// The selected group: its name and members line, renaming, Invite and Leave
// or Delete, the confirmation, my nickname, the members and the invite code.
class ManageSection : public QWidget {
    Q_OBJECT
public:
    ManageSection(const QString &myUserId, QWidget *parent = nullptr);
    void showState(const GroupsState &state, const GroupsRecords &records);
    QString renameText() const;
    QString nicknameText() const;
    void setRenameText(const QString &text);
    void setNicknameText(const QString &text);
    MemberRow *memberRow(const QString &userId) const { return m_memberRows.value(userId); }
    QStringList memberRowOrder() const;

signals:
    void renameToggled();
    void renameRequested();
    void inviteRequested();
    void leaveRequested();
    void leaveCancelled();
    void leaveConfirmed();
    void nicknameRequested();
    void inviteCodeClicked();
    void memberDragStarted(const QString &userId);
    void hideToggleRequested(const QString &userId);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildTitle(QVBoxLayout *section);
    void buildButtons(QVBoxLayout *section);
    void buildConfirm(QVBoxLayout *section);
    void buildNickname(QVBoxLayout *section);
    void buildInvite(QVBoxLayout *section);
    void showConfirm(const GroupsState &state, bool owner);
    void showMembers(const GroupsState &state, const GroupsRecords &records);

    QString m_me;
    ElidedLabel *m_name = nullptr;
    QLabel *m_line = nullptr;
    QWidget *m_renameRow = nullptr;
    QLineEdit *m_renameField = nullptr;
    GroupsButton *m_renameButton = nullptr;
    GroupsButton *m_inviteButton = nullptr;
    GroupsButton *m_leaveButton = nullptr;
    StyledBox *m_confirmBox = nullptr;
    QLabel *m_confirmTitle = nullptr;
    QLabel *m_confirmText = nullptr;
    GroupsButton *m_confirmButton = nullptr;
    QWidget *m_nickBlock = nullptr;
    QLineEdit *m_nickField = nullptr;
    QVBoxLayout *m_memberLayout = nullptr;
    QHash<QString, MemberRow *> m_memberRows;
    QWidget *m_inviteBlock = nullptr;
    GroupsButton *m_inviteCode = nullptr;
};

// A vertical layout on `owner` with the given spacing and margins.
QVBoxLayout *groupsColumn(QWidget *owner, int spacing, QMargins margins = {});
// A frameless, transparent scroll area that scrolls only vertically.
QScrollArea *plainScrollArea(QWidget *parent);
// A layout's height at `width`.
int layoutHeight(class QLayout *layout, int width);

} // namespace nookling::ui::groups
