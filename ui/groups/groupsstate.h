#pragma once

#include "ui/groups/groupsrules.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The groups panel's state and the one function that changes it, so the
// panel's widgets only show the state and pass on what the user and the
// server did. QtCore only: tested without a display or a server.
namespace nookling::ui::groups {

enum class GroupsTab { Manage, Create, Join };
enum class LoadState { Idle, Loading, Error };
enum class Confirm { None, Delete, Leave };
enum class DragKind { Group, Member };

// The three shared records the panel edits (the scene owns and stores them).
struct GroupsRecords {
    QStringList shown; // visibleGroupIds
    MemberOrders memberOrders;
    QStringList hidden; // hiddenFriendKeys
    bool operator==(const GroupsRecords &) const = default;
};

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
    bool operator==(const Dragged &) const = default;
};

struct GroupsState {
    QList<GroupSummary> groups;
    std::optional<QString> selected;
    std::optional<GroupDetail> detail;
    LoadState load = LoadState::Idle;
    GroupsTab tab = GroupsTab::Manage;
    bool renaming = false;
    bool listOpen = true;
    Confirm confirm = Confirm::None;
    std::optional<QString> notice;
    std::optional<Dragged> dragged;
    std::optional<DragOver> lastOver;

    bool operator==(const GroupsState &) const = default;
};

// Everything that changes the state: the user's operations, the answers of
// the server's calls (as their parsed records; none for a failure) and the
// server's word that one of the user's groups changed.
struct GroupsAction {
    enum class Type {
        SelectTab,      // tab
        ToggleRenaming, //
        ToggleList,     //
        AskLeave,       // opens the confirmation fitting the detail
        CancelLeave,    //
        SetNotice,      // text (none clears)
        Failed,         // text: the error, fallback: the action's own text
        LoadStarted,    //
        ListLoaded,     // list (none: failed), text: the error, id: the preferred group,
                        // reloadDetail: load the selected detail even if unchanged
        DetailLoaded,   // id, detail (none: failed), text: the error
        SelectGroup,    // id
        Created,        // summary
        Joined,         // summary
        Renamed,        // answer
        InviteMade,     // id, text: the code
        Left,           // id
        Announce,       // a follow-up load of leave settled
        FormDone,       // a follow-up load of create or join settled: back to manage
        ToggleShown,    // id
        MoveGroup,      // id: source, target, position
        MoveMember,     // id: source, target
        ToggleHidden,   // id: the member's user id
        BeginDrag,      // dragKind, id
        DragOverRow,    // dragKind, id: source, target, position, live
        EndDrag,        //
        GroupUpdated,   // id: the group the server says changed
    };
    Type type;
    QString id;
    QString text;
    QString fallback;
    QString target;
    GroupsTab tab = GroupsTab::Manage;
    DragKind dragKind = DragKind::Group;
    DropPosition position = DropPosition::Before;
    bool live = false;
    bool reloadDetail = false;
    std::optional<QList<GroupSummary>> list;
    std::optional<GroupDetail> detail;
    std::optional<GroupSummary> summary;
    QJsonObject answer;
};

struct GroupsContext {
    QString myUserId;
};

// What the panel does after a change besides showing the new state.
struct GroupsOutcome {
    GroupsState state;
    GroupsRecords records;
    // Dispatch nookling:groups-changed.
    bool announce = false;
    // Load this group's detail now (the list load chose it).
    std::optional<QString> loadDetail;
    // Load the list again; with `reloadDetail`, the selected detail after it.
    bool reloadList = false;
    bool reloadDetail = false;
    // The rename and nickname fields take these texts (after a detail load).
    std::optional<QString> renameText;
    std::optional<QString> nicknameText;
    // An error line for the log ("[GroupsPanel] ..."), when one is due.
    std::optional<QString> logError;
};

GroupsOutcome reduce(const GroupsState &state, const GroupsRecords &records,
                     const GroupsAction &action, const GroupsContext &context);

// The stored member order of the group the manage section is about: the
// detail's group, else the selected one; none when nothing is stored.
std::optional<QStringList> storedMemberOrder(const GroupsState &state,
                                             const GroupsRecords &records);
// The detail's members in the order the panel shows them.
QList<GroupMember> shownMembers(const GroupsState &state, const GroupsRecords &records);
// Whether a plain-text drag of `id` may be dropped on a row of `kind`.
bool acceptsDrop(const GroupsState &state, const GroupsRecords &records, DragKind kind,
                 const QString &id, const QString &myUserId);

} // namespace nookling::ui::groups
