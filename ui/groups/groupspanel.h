#pragma once

#include "core/contract/pageeventnames.h"
#include "ui/groups/groupsclient.h"
#include "ui/groups/groupsrules.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace nookling {
class PageEvents;
}

namespace nookling::ui {
class FriendLists;
namespace panels {
class PanelDragController;
}
} // namespace nookling::ui

namespace nookling::ui::groups {

class GroupRow;
class GroupsButton;
class MemberRow;
class StyledBox;
class ElidedLabel;

inline const QString &kGroupsChangedEvent = nookling::contract::pageevent::kGroupsChanged;

struct GroupsPanelUser {
    QString id;
    QString email;
};

// The floating panel where the signed-in user manages groups: lists them,
// creates and joins, renames and invites (owner), sets the nickname, leaves
// or deletes, picks up to four groups for the desktop and their order, orders
// a group's members and hides single friends. Server work goes through
// `client`; the desktop choices are the shared `lists`. Movable by its title.
class GroupsPanel : public QWidget {
    Q_OBJECT
public:
    enum class Tab { Manage, Create, Join };
    enum class LoadState { Idle, Loading, Error };
    enum class Confirm { None, Delete, Leave };
    enum class DragKind { Group, Member };

    static constexpr int kListMaxHeight = 116;

    // Without `initialPosition` the panel opens at its default place near the
    // parent's top right corner.
    GroupsPanel(GroupsClient &client, FriendLists &lists, PageEvents &events, GroupsPanelUser user,
                std::optional<QPoint> initialPosition, QWidget *parent);
    ~GroupsPanel() override;

    // The access token came, went or changed: without one the panel shows
    // nothing and makes no call; with one it loads the list again.
    void sessionChanged();

    QPoint position() const;
    Tab tab() const { return m_tab; }
    LoadState loadState() const { return m_load; }
    std::optional<QString> selectedGroupId() const { return m_selected; }
    const std::optional<GroupDetail> &detail() const { return m_detail; }
    const QList<GroupSummary> &groups() const { return m_groups; }
    std::optional<QString> notice() const { return m_notice; }
    Confirm pendingConfirm() const { return m_confirm; }

    QWidget *titleWidget() const;
    GroupRow *groupRow(const QString &groupId) const;
    MemberRow *memberRow(const QString &userId) const;
    // Rows in their shown order.
    QStringList groupRowOrder() const;
    QStringList memberRowOrder() const;

    // Shows nothing while there is no access token.
    void setVisible(bool visible) override;

signals:
    void closeRequested();
    void signOutRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct DragOver {
        DragKind kind;
        QString source;
        QString target;
        DropPosition position;
        bool operator==(const DragOver &) const = default;
    };
    struct Dragged {
        DragKind kind;
        QString id;
    };

    void buildHeader(QVBoxLayout *column);
    void buildAccount(QVBoxLayout *column);
    void buildTabs(QVBoxLayout *column);
    void buildForms(QVBoxLayout *column);
    void buildList(QVBoxLayout *column);
    void buildManage(QVBoxLayout *column);

    // Loading.
    // After a list load the selected group's detail is loaded (Detail), or
    // only when the selection changed (DetailIfChanged); `then` runs after both.
    enum class AfterList { DetailIfChanged, Detail };
    void loadList(const std::optional<QString> &preferred, AfterList after,
                  std::function<void()> then = {});
    void loadDetail(const QString &groupId, std::function<void()> then = {});
    GroupsClient::Done guarded(std::function<void(const net::PresenceResult &)> fn);
    void selectGroup(const QString &groupId);

    // Actions.
    void refreshAll();
    void createGroup();
    void renameGroup();
    void createInvite();
    void copyInviteCode();
    void saveNickname();
    void joinGroup();
    void confirmLeave();
    void toggleShown(const QString &groupId);
    void moveGroup(const QString &source, const QString &target, DropPosition position);
    void moveMember(const QString &source, const QString &target);
    void toggleHidden(const QString &userId);
    void fail(const net::PresenceResult &result, const QString &fallback);
    void announce();
    void setNotice(const std::optional<QString> &notice);

    // Dragging.
    void beginPointerDrag(DragKind kind, const QString &id);
    void pointerDragMove(const QPoint &globalPos);
    void endDrag();
    void startNativeDrag(DragKind kind, const QString &id, QWidget *source);
    // The row under `panelPos` and its vertical extent in panel coordinates.
    QWidget *rowAt(const QPoint &panelPos, DragKind kind, QRect *rowRect) const;
    void dragOver(DragKind kind, const QString &source, QWidget *row, const QRect &rowRect,
                  int panelY, bool live);

    QStringList orderedMemberIds() const;
    std::optional<QStringList> storedMemberOrder() const;

    // Showing the state.
    void render();
    void renderGroupRows();
    void renderManage();
    void renderMembers();
    void updateHeight();

    GroupsClient &m_client;
    FriendLists &m_lists;
    PageEvents &m_events;
    GroupsPanelUser m_user;
    bool m_active = false;
    bool m_hiddenForSession = false;

    QList<GroupSummary> m_groups;
    std::optional<QString> m_selected;
    std::optional<GroupDetail> m_detail;
    LoadState m_load = LoadState::Idle;
    Tab m_tab = Tab::Manage;
    bool m_renaming = false;
    bool m_listOpen = true;
    Confirm m_confirm = Confirm::None;
    std::optional<QString> m_notice;
    std::optional<Dragged> m_dragged;
    std::optional<DragOver> m_lastOver;
    bool m_pointerDrag = false;
    bool m_nativeDrag = false;

    panels::PanelDragController *m_drag = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;

    QLabel *m_title = nullptr;
    QLabel *m_count = nullptr;
    ElidedLabel *m_accountLabel = nullptr;
    QList<GroupsButton *> m_tabs;
    QWidget *m_createForm = nullptr;
    QLineEdit *m_createName = nullptr;
    QLineEdit *m_createNick = nullptr;
    QWidget *m_joinForm = nullptr;
    QLineEdit *m_joinCode = nullptr;
    QLineEdit *m_joinNick = nullptr;
    StyledBox *m_empty = nullptr;
    GroupsButton *m_listToggle = nullptr;
    QScrollArea *m_listScroll = nullptr;
    QLabel *m_listCount = nullptr;
    QVBoxLayout *m_listRows = nullptr;
    QHash<QString, GroupRow *> m_groupRows;

    QWidget *m_manage = nullptr;
    ElidedLabel *m_groupName = nullptr;
    QLabel *m_groupLine = nullptr;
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
    QVBoxLayout *m_memberRows = nullptr;
    QHash<QString, MemberRow *> m_memberRowsById;
    QWidget *m_inviteBlock = nullptr;
    GroupsButton *m_inviteCode = nullptr;

    QLabel *m_noticeLine = nullptr;
    QLabel *m_errorLine = nullptr;
};

} // namespace nookling::ui::groups
