/*
 * Turns one action into the next state, the next records and a list of follow-up work. reduce
 * copies what the caller passed into an outcome and offers the action to three handlers in turn,
 * which write into that copy alone. Nothing is loaded, stored or logged here: loadDetail,
 * reloadList, announce and logError are requests the caller reads from the outcome. A requested
 * detail comes back as a later DetailLoaded action, so the selection can be ahead of the detail in
 * between.
 */
#include "ui/groups/groupsstate.h"

namespace nookling::ui::groups {

namespace {

using Type = GroupsAction::Type;

// Strings in an action are not optional, so an empty one stands for "none given": no preferred
// group in ListLoaded, no notice in SetNotice.
std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A failed load keeps the groups and the selection as they were and changes only the load state
// and the log line. With reloadDetail set, the selected detail is still requested after a failure.
void listLoaded(GroupsOutcome &out, const GroupsAction &a) {
    GroupsState &s = out.state;
    const std::optional<QString> previous = s.selected;
    if (!a.list) {
        out.logError = QStringLiteral("[GroupsPanel] failed to load groups: ") + a.text;
        s.load = LoadState::Error;
    } else {
        s.groups = *a.list;
        const QStringList ids = groupIds(s.groups);
        s.selected = selectionAfterLoad(ids, nonEmpty(a.id), s.selected);
        out.records.shown = shownAfterLoad(out.records.shown, ids);
        if (s.groups.isEmpty())
            s.tab = GroupsTab::Create;
        s.load = LoadState::Idle;
    }
    // With "a" selected before and after and no reloadDetail, the detail on display stays. A
    // change from "a" to "b" requests "b", and a selection that became empty drops the detail.
    if (!a.reloadDetail && s.selected == previous)
        return;
    if (s.selected)
        out.loadDetail = s.selected;
    else
        s.detail.reset();
}

void detailLoaded(GroupsOutcome &out, const GroupsAction &a, const GroupsContext &c) {
    // An empty selection also differs from any id, so a late answer is dropped then too. The check
    // comes before the failure branch, so a late error is neither logged nor allowed to clear the
    // current detail.
    GroupsState &s = out.state;
    // A detail that arrives after another group was selected is not shown.
    if (s.selected != a.id)
        return;
    if (!a.detail) {
        out.logError = QStringLiteral("[GroupsPanel] failed to load group detail: ") + a.text;
        s.detail.reset();
        return;
    }
    const GroupDetail &d = *a.detail;
    // An open confirmation was chosen from the previous detail by AskLeave, so it closes when a
    // new one arrives.
    s.confirm = Confirm::None;
    s.detail = d;
    s.groups = withDetailCounts(s.groups, d, c.myUserId);
    out.renameText = d.group.name;
    const GroupMember *me = d.member(c.myUserId);
    // If the user is not among the members, the text is empty rather than none, so it still counts
    // as a text for the field.
    out.nicknameText = me ? me->displayName : QString();
    // Needs s.detail set above: storedMemberOrder looks up the detail's group first.
    out.records.memberOrders.insert(
        d.group.id, cleanedMemberOrder(storedMemberOrder(s, out.records), d.members));
}

void joinedOrCreated(GroupsOutcome &out, const GroupsAction &a) {
    if (!a.summary)
        return;
    GroupsState &s = out.state;
    s.groups = a.type == Type::Created ? withCreatedGroup(s.groups, *a.summary)
                                       : withJoinedGroup(s.groups, *a.summary);
    // Only the selection moves here. The detail is left alone and may belong to another group
    // until the next one arrives.
    s.selected = a.summary->id;
    out.records.shown = shownWithRoom(out.records.shown, a.summary->id);
}

void left(GroupsOutcome &out, const QString &groupId) {
    GroupsState &s = out.state;
    // The groups, selection and shown list all come from one result computed on the old lists, so
    // they are replaced together.
    const LeaveOutcome after = afterLeave(s.groups, out.records.shown, groupId);
    s.groups = after.groups;
    s.selected = after.selected;
    out.records.shown = after.shown;
    s.detail.reset();
    s.confirm = Confirm::None;
}

void shownToggled(GroupsOutcome &out, const QString &groupId) {
    const ToggleOutcome t = toggleShown(out.records.shown, groupId);
    out.records.shown = t.shown;
    // Any other notice value leaves the current notice standing.
    if (t.notice == ToggleOutcome::Notice::Clear)
        out.state.notice.reset();
    else if (t.notice == ToggleOutcome::Notice::ShownLimit)
        out.state.notice = kShownLimitNotice;
}

void memberMoved(GroupsOutcome &out, const QString &source, const QString &target) {
    const GroupsState &s = out.state;
    if (!s.detail || source == target)
        return;
    // The move starts from the order on display, not directly from the stored one, so it matches
    // the rows the user sees.
    QStringList ordered;
    for (const GroupMember &m : shownMembers(s, out.records))
        ordered << m.userId;
    if (ordered.contains(source) && ordered.contains(target))
        out.records.memberOrders.insert(s.detail->group.id, movedMember(ordered, source, target));
    out.announce = true;
}

void hiddenToggled(GroupsOutcome &out, const QString &userId, const GroupsContext &c) {
    if (!out.state.detail || userId == c.myUserId)
        return;
    out.records.hidden = toggledHidden(out.records.hidden, out.state.detail->group.id, userId);
    out.announce = true;
}

void draggedOver(GroupsOutcome &out, const GroupsAction &a) {
    if (a.target == a.id)
        return;
    if (a.dragKind == DragKind::Group && !out.records.shown.contains(a.target))
        return; // hidden groups are no drop targets
    const DragOver over{a.dragKind, a.id, a.target, a.position};
    // Live drags can report the same hover repeatedly. Dragging g1 over g2 with Before moves it
    // once, the same report again is ignored, and After on g2 counts as new. Without this check
    // each repeat would move and announce again.
    if (a.live && out.state.lastOver == over)
        return;
    out.state.lastOver = over;
    // Member moves do not use the position; memberMoved takes only source and target.
    if (a.dragKind == DragKind::Member) {
        memberMoved(out, a.id, a.target);
        return;
    }
    out.records.shown = movedGroup(out.records.shown, a.id, a.target, a.position);
    out.announce = true;
}

// The operations on the panel's own looks and texts.
bool viewAction(GroupsOutcome &out, const GroupsAction &a, const GroupsContext &c) {
    GroupsState &s = out.state;
    switch (a.type) {
    case Type::SelectTab:
        s.tab = a.tab;
        return true;
    case Type::ToggleRenaming:
        s.renaming = !s.renaming;
        return true;
    case Type::ToggleList:
        s.listOpen = !s.listOpen;
        return true;
    case Type::AskLeave:
        // Without a detail there is no way to tell Delete from Leave, so the confirmation stays as
        // it is.
        if (s.detail)
            s.confirm = leaveKind(*s.detail, c.myUserId) == LeaveKind::Delete ? Confirm::Delete
                                                                              : Confirm::Leave;
        return true;
    case Type::CancelLeave:
        s.confirm = Confirm::None;
        return true;
    case Type::SetNotice:
        s.notice = nonEmpty(a.text);
        return true;
    case Type::Failed:
        s.notice = a.text.isEmpty() ? a.fallback : a.text;
        return true;
    case Type::SelectGroup:
        s.tab = GroupsTab::Manage;
        s.renaming = false;
        // Choosing the group already selected only returns to the Manage tab and ends renaming,
        // with no second load.
        if (s.selected != a.id) {
            s.selected = a.id;
            out.loadDetail = a.id;
        }
        return true;
    default:
        return false;
    }
}

// The answers of the server's calls and the server's word.
bool serverAction(GroupsOutcome &out, const GroupsAction &a, const GroupsContext &c) {
    GroupsState &s = out.state;
    switch (a.type) {
    case Type::LoadStarted:
        s.load = LoadState::Loading;
        return true;
    case Type::ListLoaded:
        listLoaded(out, a);
        return true;
    case Type::DetailLoaded:
        detailLoaded(out, a, c);
        return true;
    case Type::Created:
    case Type::Joined:
        joinedOrCreated(out, a);
        return true;
    case Type::Renamed:
        // The list is updated from the raw answer, the detail only from a parsed summary of the
        // same group.
        s.groups = withRenamedGroup(s.groups, a.answer);
        if (a.summary && s.detail && s.detail->group.id == a.summary->id)
            s.detail->group = *a.summary;
        s.renaming = false;
        return true;
    case Type::InviteMade:
        // A code that arrives after the detail changed to another group is dropped.
        if (s.detail && s.detail->group.id == a.id)
            s.detail->inviteCode = a.text;
        return true;
    case Type::Left:
        left(out, a.id);
        return true;
    case Type::Announce:
        out.announce = true;
        return true;
    case Type::FormDone:
        s.tab = GroupsTab::Manage;
        out.announce = true;
        return true;
    case Type::GroupUpdated:
        // Someone renamed one of my groups, joined or left it, or took
        // another nickname there: names and counts come with the list.
        if (findGroup(s.groups, a.id)) {
            // Groups not in the list are ignored. The state itself stays unchanged until the
            // reloaded list arrives.
            out.reloadList = true;
            out.reloadDetail = s.selected == a.id;
        }
        return true;
    default:
        return false;
    }
}

// The desktop choices: shown groups, their order, member orders, hidden friends.
void recordsAction(GroupsOutcome &out, const GroupsAction &a, const GroupsContext &c) {
    GroupsState &s = out.state;
    switch (a.type) {
    case Type::ToggleShown:
        shownToggled(out, a.id);
        break;
    case Type::MoveGroup:
        if (a.id == a.target)
            break;
        out.records.shown = movedGroup(out.records.shown, a.id, a.target, a.position);
        out.announce = true;
        break;
    case Type::MoveMember:
        memberMoved(out, a.id, a.target);
        break;
    case Type::ToggleHidden:
        hiddenToggled(out, a.id, c);
        break;
    case Type::BeginDrag:
        s.dragged = Dragged{a.dragKind, a.id};
        // Clears the last hover so that a new drag starting with the same hover is not taken for a
        // repeat.
        s.lastOver.reset();
        break;
    case Type::DragOverRow:
        draggedOver(out, a);
        break;
    case Type::EndDrag:
        s.dragged.reset();
        s.lastOver.reset();
        break;
    default:
        break;
    }
}

} // namespace

GroupsOutcome reduce(const GroupsState &state, const GroupsRecords &records,
                     const GroupsAction &action, const GroupsContext &context) {
    GroupsOutcome out{state, records};
    // The first handler that returns true ends the search, so a type handled earlier never reaches
    // a later one. A type none of them knows returns the copy unchanged.
    if (!viewAction(out, action, context) && !serverAction(out, action, context))
        recordsAction(out, action, context);
    return out;
}

std::optional<QStringList> storedMemberOrder(const GroupsState &state,
                                             const GroupsRecords &records) {
    if (!state.detail && !state.selected)
        return std::nullopt;
    // The detail's group wins because, while another group's detail is loading, the members on
    // display are still the old group's.
    const QString id = state.detail ? state.detail->group.id : *state.selected;
    // Keeps "nothing stored" apart from a stored empty order, which value() alone would not.
    if (!records.memberOrders.contains(id))
        return std::nullopt;
    return records.memberOrders.value(id);
}

QList<GroupMember> shownMembers(const GroupsState &state, const GroupsRecords &records) {
    if (!state.detail)
        return {};
    return orderedMembers(state.detail->members, storedMemberOrder(state, records));
}

bool acceptsDrop(const GroupsState &state, const GroupsRecords &records, DragKind kind,
                 const QString &id, const QString &myUserId) {
    if (kind == DragKind::Group)
        return records.shown.contains(id);
    // Without a detail no member is accepted, and neither is the user's own id.
    return state.detail && state.detail->member(id) && id != myUserId;
}

} // namespace nookling::ui::groups
