#pragma once

#include "core/pageevents.h"
#include "ui/groups/groupsclient.h"
#include "ui/groups/groupsstate.h"
#include "ui/presence/presencerules.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace nookling::ui {
class FriendLists;
namespace panels {
class PanelDragController;
}
} // namespace nookling::ui

namespace nookling::ui::groups {

class AccountBlock;
class GroupForm;
class GroupList;
class GroupRow;
class GroupsHeader;
class GroupsTabs;
class ManageSection;
class MemberRow;
class StyledBox;

struct GroupsPanelUser {
    QString id;
    QString email;
};

// The floating panel where the signed-in user manages groups: lists them,
// creates and joins, renames and invites (owner), sets the nickname, leaves
// or deletes, picks up to four groups for the desktop and their order, orders
// a group's members and hides single friends. The state and its rules are
// GroupsState and reduce(); the panel makes the server calls through
// `client`, keeps the shared `lists` and its sections in step with the state,
// and follows changes of `lists` made elsewhere. Movable by its title.
class GroupsPanel : public QWidget {
    Q_OBJECT
public:
    using Tab = GroupsTab;
    using LoadState = groups::LoadState;
    using Confirm = groups::Confirm;
    using DragKind = groups::DragKind;

    // Without `initialPosition` the panel opens at its default place near the
    // parent's top right corner.
    GroupsPanel(GroupsClient &client, FriendLists &lists, PageEvents &events, GroupsPanelUser user,
                std::optional<QPoint> initialPosition, QWidget *parent);
    ~GroupsPanel() override;

    // The access token came, went or changed: without one the panel shows
    // nothing and makes no call; with one it loads the list again.
    void sessionChanged();

    QPoint position() const;
    const GroupsState &state() const { return m_state; }
    Tab tab() const { return m_state.tab; }
    LoadState loadState() const { return m_state.load; }
    std::optional<QString> selectedGroupId() const { return m_state.selected; }
    const std::optional<GroupDetail> &detail() const { return m_state.detail; }
    const QList<GroupSummary> &groups() const { return m_state.groups; }
    std::optional<QString> notice() const { return m_state.notice; }
    Confirm pendingConfirm() const { return m_state.confirm; }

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
    void buildSections();
    void connectSections();
    void connectManage();

    // The one way the state changes: reduce, then store the records that
    // changed, fill the fields, announce and show.
    GroupsOutcome apply(const GroupsAction &action);
    GroupsAction action(GroupsAction::Type type, const QString &id = {}) const;
    GroupsRecords records() const;

    // Loading. After a list load the selected group's detail is loaded when
    // the selection changed, or always with `reloadDetail`; `then` runs after both.
    void loadList(const QString &preferred, bool reloadDetail, std::function<void()> then = {});
    void loadDetail(const QString &groupId, std::function<void()> then = {});
    GroupsClient::Done guarded(std::function<void(const PresenceResult &)> fn);

    // Actions that talk to the server.
    void createGroup();
    void joinGroup();
    void renameGroup();
    void createInvite();
    void copyInviteCode();
    void saveNickname();
    void confirmLeave();
    void fail(const PresenceResult &result, const QString &fallback);

    // Dragging.
    void beginPointerDrag(DragKind kind, const QString &id);
    void pointerDragMove(const QPoint &globalPos);
    void endDrag();
    void startNativeDrag(DragKind kind, const QString &id, QWidget *source);
    // The row under `panelPos` and its vertical extent in panel coordinates.
    QWidget *rowAt(const QPoint &panelPos, DragKind kind, QRect *rowRect) const;
    void dragOver(DragKind kind, const QString &source, const QPoint &panelPos, bool live);

    void render();
    void updateHeight();
    // The content's height, at most the window's less the bottom gap.
    int fittingHeight() const;

    GroupsClient &m_client;
    FriendLists &m_lists;
    PageEvents &m_events;
    GroupsPanelUser m_user;
    PageEvents::Subscription m_groupUpdated;
    bool m_active = false;
    bool m_hiddenForSession = false;
    GroupsState m_state;
    bool m_pointerDrag = false;
    bool m_applying = false; // writing the records of a change
    bool m_remeasurePending = false;

    panels::PanelDragController *m_drag = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    GroupsHeader *m_header = nullptr;
    GroupsTabs *m_tabs = nullptr;
    GroupForm *m_createForm = nullptr;
    GroupForm *m_joinForm = nullptr;
    StyledBox *m_empty = nullptr;
    GroupList *m_list = nullptr;
    ManageSection *m_manage = nullptr;
    QLabel *m_noticeLine = nullptr;
    QLabel *m_errorLine = nullptr;
};

} // namespace nookling::ui::groups
