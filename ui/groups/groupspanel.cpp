/*
 * Turns clicks, drags, server answers and page events into GroupsAction values and feeds them to
 * apply(), the one place here that assigns m_state. apply() runs reduce(), writes the changed
 * records back to the shared lists and calls render(), which pushes state and records into the
 * sections. Server requests go out from the handlers, and their answers come back through
 * guarded() as further actions, often followed by a reload of the list and then of the selected
 * group's detail. Drags run in two ways, as pointer drags watched by an application-wide event
 * filter or as native QDrag operations, and both meet in dragOver() and endDrag().
 */
#include "ui/groups/groupspanel.h"

#include "core/logcategories.h"
#include "core/pageevents.h"
#include "ui/groups/grouprow.h"
#include "ui/groups/groupssections.h"
#include "ui/groups/groupswidgets.h"
#include "ui/groups/memberrow.h"
#include "ui/panels/palette.h"
#include "ui/panels/paneldragcontroller.h"
#include "ui/scene/friendlists.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace nookling::ui::groups {

namespace {

using Type = GroupsAction::Type;
constexpr int kPanelBottomGap = 40; // the panel stays this far above the window's bottom

// The panel's width is fixed, so a long message has to wrap and add height instead;
// fittingHeight() then measures that height.
QLabel *noticeLabel(const QString &text, QWidget *parent) {
    QLabel *label = makeLabel(text, 11, palette::kGrey600, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The order of the steps matters: the sections must exist before their signals are connected and
// before the drag controller can attach to the title, and render() needs both the sections and the
// content layout. sessionChanged() comes last because it may hide the panel or send the first
// request.
GroupsPanel::GroupsPanel(GroupsClient &client, FriendLists &lists, PageEvents &events,
                         GroupsPanelUser user, std::optional<QPoint> initialPosition,
                         QWidget *parent)
    : QWidget(parent), m_client(client), m_lists(lists), m_events(events), m_user(std::move(user)) {
    setProperty("nooklingRegion", QStringLiteral("groups-panel"));
    // Without this attribute Qt shows tooltips only while the window is active.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Only the width is fixed for good; updateHeight() sets a new fixed height after each render
    // and each resize of the parent.
    setFixedWidth(kPanelWidth);
    setAcceptDrops(true);
    palette::applyPanelPalette(this);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 8);
    shadow->setColor(palette::withOpacity(Qt::black, 0.22));
    setGraphicsEffect(shadow);
    buildSections();
    connectSections();

    // Without a parent the default place is worked out for a width of 0. A given position is used
    // as it is.
    const QPoint start = initialPosition.value_or(
        defaultPanelPosition(parentWidget() ? parentWidget()->width() : 0));
    m_drag =
        new panels::PanelDragController(start, kPanelWidth, panels::kDefaultMinVisibleHeight, this);
    m_drag->attach(m_header->title());
    connect(m_drag, &panels::PanelDragController::positionChanged, this,
            [this](QPoint p) { move(p); });
    move(start);
    // The panel's height is capped by the parent's, so eventFilter() watches the parent for
    // resizes. The filter on the application is a separate one and is there only during a pointer
    // drag.
    if (parentWidget())
        parentWidget()->installEventFilter(this);

    // The shared records also change elsewhere (the friend menu hides a
    // friend, the scene keeps the shown groups): the rows follow them.
    // The panel's own writes show once the whole change is in.
    auto follow = [this] {
        // While apply() writes several records one after another, a render from here would mix new
        // records with ones not written yet. apply() renders once itself when the writes are done.
        if (!m_applying)
            render();
    };
    connect(&m_lists, &FriendLists::visibleGroupIdsChanged, this, follow);
    connect(&m_lists, &FriendLists::memberOrdersChanged, this, follow);
    connect(&m_lists, &FriendLists::hiddenFriendKeysChanged, this, follow);
    // The event only names a group; reduce() decides whether that calls for a reload and whether
    // the detail has to come too. A detail without a usable "group_id" gives an empty id, since
    // the JSON conversions fall back to empty values.
    m_groupUpdated = m_events.listen(kGroupUpdatedEvent, [this](const QJsonValue &detail) {
        const GroupsOutcome out = apply(action(
            Type::GroupUpdated, detail.toObject().value(QLatin1String("group_id")).toString()));
        if (out.reloadList)
            loadList({}, out.reloadDetail);
    });

    // Puts the empty starting state on screen before any answer is in. With a token,
    // sessionChanged() then starts the first load, which renders again.
    render();
    sessionChanged();
}

GroupsPanel::~GroupsPanel() {
    // The filter sits on the application only between beginPointerDrag() and endDrag(), so it
    // needs taking off here just when the panel goes away in the middle of a drag.
    if (m_pointerDrag)
        qApp->removeEventFilter(this);
}

void GroupsPanel::buildSections() {
    // The whole panel scrolls when it is taller than the window allows.
    auto *outer = groupsColumn(this, 0, QMargins(1, 1, 1, 1));
    auto *scroll = plainScrollArea(this);
    // Made without a parent because the scroll area takes ownership in setWidget() below.
    m_content = new QWidget;
    m_column = groupsColumn(m_content, 8, QMargins(10, 10, 10, 10));
    m_header = new GroupsHeader(m_content);
    m_tabs = new GroupsTabs(m_content);
    m_createForm = new GroupForm(GroupForm::Kind::Create, m_content);
    m_joinForm = new GroupForm(GroupForm::Kind::Join, m_content);
    m_empty = new StyledBox({QColor(), palette::kGrey300, 1, 7, true}, m_content);
    m_empty->setObjectName(QStringLiteral("emptyBox"));
    auto *emptyLines = groupsColumn(m_empty, 2, QMargins(11, 11, 11, 11));
    emptyLines->addWidget(
        makeLabel(QStringLiteral("No groups yet"), 12, palette::kGrey500, m_empty, 700));
    QLabel *hint = makeLabel(QStringLiteral("Create a group or join one with an invite code."), 12,
                             palette::kGrey500, m_empty);
    hint->setWordWrap(true);
    emptyLines->addWidget(hint);
    m_list = new GroupList(m_content);
    m_manage = new ManageSection(m_user.id, m_content);
    m_noticeLine = noticeLabel(QString(), m_content);
    m_noticeLine->setObjectName(QStringLiteral("notice"));
    m_errorLine = noticeLabel(QStringLiteral("Could not load groups"), m_content);
    // The order of this list is the order on screen from top to bottom. All the sections are added
    // once and stay in the layout; render() shows or hides the forms, the empty box and the two
    // message lines, and a hidden widget takes no room.
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_header, new AccountBlock(m_user.id, m_user.email, m_content), m_tabs, m_createForm,
             m_joinForm, m_empty, m_list, m_manage, m_noticeLine, m_errorLine})
        m_column->addWidget(w);
    // Room to spare (while the panel's height catches up) goes below, not between lines.
    m_column->addStretch(1);
    // setWidget() also turns on the content's background fill, so the fill can only be switched
    // off after this call.
    scroll->setWidget(m_content);
    // The scroll area would fill the content with the window colour over the
    // panel's rounded card.
    m_content->setAutoFillBackground(false);
    outer->addWidget(scroll);
}

void GroupsPanel::connectSections() {
    // A refresh asks for the detail as well, even if the selection stays the same. The header's
    // sign-out and close requests are only passed on as the panel's own signals.
    connect(m_header, &GroupsHeader::refreshRequested, this, [this] {
        apply(action(Type::SetNotice));
        loadList({}, true);
    });
    connect(m_header, &GroupsHeader::signOutRequested, this, &GroupsPanel::signOutRequested);
    connect(m_header, &GroupsHeader::closeRequested, this, &GroupsPanel::closeRequested);
    connect(m_tabs, &GroupsTabs::tabSelected, this, [this](GroupsTab tab) {
        GroupsAction a = action(Type::SelectTab);
        a.tab = tab;
        apply(a);
    });
    connect(m_createForm, &GroupForm::submitted, this, &GroupsPanel::createGroup);
    connect(m_joinForm, &GroupForm::submitted, this, &GroupsPanel::joinGroup);
    connect(m_list, &GroupList::toggleRequested, this, [this] { apply(action(Type::ToggleList)); });
    connect(m_list, &GroupList::selectRequested, this, [this](const QString &id) {
        // Selecting changes the state at once, and a request follows only when the outcome names a
        // group whose detail is wanted.
        const GroupsOutcome out = apply(action(Type::SelectGroup, id));
        if (out.loadDetail)
            loadDetail(*out.loadDetail);
    });
    connect(m_list, &GroupList::shownToggleRequested, this,
            [this](const QString &id) { apply(action(Type::ToggleShown, id)); });
    connect(m_list, &GroupList::dragStarted, this,
            [this](const QString &id) { beginPointerDrag(DragKind::Group, id); });
    connect(m_list, &GroupList::nativeDragStarted, this,
            [this](const QString &id, QWidget *row) { startNativeDrag(DragKind::Group, id, row); });
    connectManage();
}

void GroupsPanel::connectManage() {
    connect(m_manage, &ManageSection::renameToggled, this,
            [this] { apply(action(Type::ToggleRenaming)); });
    connect(m_manage, &ManageSection::renameRequested, this, &GroupsPanel::renameGroup);
    connect(m_manage, &ManageSection::inviteRequested, this, &GroupsPanel::createInvite);
    connect(m_manage, &ManageSection::leaveRequested, this,
            [this] { apply(action(Type::AskLeave)); });
    connect(m_manage, &ManageSection::leaveCancelled, this,
            [this] { apply(action(Type::CancelLeave)); });
    connect(m_manage, &ManageSection::leaveConfirmed, this, &GroupsPanel::confirmLeave);
    connect(m_manage, &ManageSection::nicknameRequested, this, &GroupsPanel::saveNickname);
    connect(m_manage, &ManageSection::inviteCodeClicked, this, &GroupsPanel::copyInviteCode);
    connect(m_manage, &ManageSection::memberDragStarted, this,
            [this](const QString &id) { beginPointerDrag(DragKind::Member, id); });
    connect(m_manage, &ManageSection::hideToggleRequested, this,
            [this](const QString &id) { apply(action(Type::ToggleHidden, id)); });
}

// --- the state -------------------------------------------------------------------

GroupsAction GroupsPanel::action(GroupsAction::Type type, const QString &id) const {
    GroupsAction a{type};
    a.id = id;
    return a;
}

// A snapshot in the field order of GroupsRecords: shown groups, member orders, hidden friends. The
// lists own these records; the panel keeps no copy, so changes made elsewhere are picked up at the
// next call.
GroupsRecords GroupsPanel::records() const {
    return {m_lists.visibleGroupIds(), m_lists.memberOrders(), m_lists.hiddenFriendKeys()};
}

// Returns the outcome because it makes no server call itself: loadDetail, reloadList and
// reloadDetail are left for the caller to act on. The snapshot taken first serves both as input to
// reduce() and as the baseline that shows which records changed.
GroupsOutcome GroupsPanel::apply(const GroupsAction &a) {
    const GroupsRecords before = records();
    GroupsOutcome out = reduce(m_state, before, a, GroupsContext{m_user.id});
    m_state = out.state;
    if (out.logError)
        qCCritical(log::lcGroups).noquote() << *out.logError;
    // The two text fields are filled only when the outcome carries a text. Filling them on each
    // render would overwrite what the user is typing whenever something else changes.
    if (out.renameText)
        m_manage->setRenameText(*out.renameText);
    if (out.nicknameText)
        m_manage->setNicknameText(*out.nicknameText);
    // Each record is written only when it changed: every write is stored
    // and heard by the friends layer.
    m_applying = true;
    if (out.records.shown != before.shown)
        m_lists.setVisibleGroupIds(out.records.shown);
    if (out.records.memberOrders != before.memberOrders)
        m_lists.setMemberOrders(out.records.memberOrders);
    if (out.records.hidden != before.hidden)
        m_lists.setHiddenFriendKeys(out.records.hidden);
    m_applying = false;
    render();
    // Announced last, so that listeners who look at the panel or the lists find the new state, the
    // stored records and the updated rows already in place.
    if (out.announce)
        m_events.dispatch(kGroupsChangedEvent);
    return out;
}

// --- accessors -------------------------------------------------------------------

QPoint GroupsPanel::position() const {
    return m_drag->position();
}

QWidget *GroupsPanel::titleWidget() const {
    return m_header->title();
}

GroupRow *GroupsPanel::groupRow(const QString &groupId) const {
    return m_list->row(groupId);
}

MemberRow *GroupsPanel::memberRow(const QString &userId) const {
    return m_manage->memberRow(userId);
}

QStringList GroupsPanel::groupRowOrder() const {
    return m_list->rowOrder();
}

QStringList GroupsPanel::memberRowOrder() const {
    return m_manage->memberRowOrder();
}

void GroupsPanel::setVisible(bool visible) {
    // A request to show the panel becomes a request to hide it while m_active is false. show()
    // ends up here too, as it calls the virtual setVisible(true).
    QWidget::setVisible(visible && m_active);
}

// --- loading ---------------------------------------------------------------------

void GroupsPanel::sessionChanged() {
    // m_hiddenForSession remembers that a missing token hid the panel. If the token merely changes
    // while the panel was hidden through setVisible(false), the flag is unset, so the list is
    // loaded again but the panel stays hidden.
    m_active = m_client.hasSession();
    if (!m_active) {
        m_hiddenForSession = true;
        // Calls the base class directly, as the token has just been checked here and the override
        // would only test m_active again.
        QWidget::setVisible(false);
        return;
    }
    if (m_hiddenForSession) {
        m_hiddenForSession = false;
        QWidget::setVisible(true);
    }
    loadList({}, false);
}

// The callbacks given to this function capture a plain `this`, which is valid only because the
// QPointer is tested first; it turns null when the panel is destroyed. A new server call that
// bypasses this wrapper would run its callback on a deleted panel.
GroupsClient::Done GroupsPanel::guarded(std::function<void(const PresenceResult &)> fn) {
    // Answers that arrive after the panel closed are dropped.
    return [self = QPointer<GroupsPanel>(this), fn = std::move(fn)](const PresenceResult &r) {
        if (self)
            fn(r);
    };
}

void GroupsPanel::loadList(const QString &preferred, bool reloadDetail,
                           std::function<void()> then) {
    // Without a token nothing is loaded and `then` does not run either, so a caller must not rely
    // on it for work that has to happen in any case.
    if (!m_client.hasSession())
        return;
    apply(action(Type::LoadStarted));
    m_client.listGroups(guarded([this, preferred, reloadDetail, then](const PresenceResult &r) {
        GroupsAction a = action(Type::ListLoaded, preferred);
        a.reloadDetail = reloadDetail;
        // An empty list in the action stands for two failures: the call failed, or it succeeded
        // with a body that could not be read. The text set next tells them apart, with the
        // server's error for the first and a fixed sentence for the second.
        a.list = r.ok ? groupListFromJson(r.value) : std::nullopt;
        a.text = r.ok ? QStringLiteral("the answer is not a list") : r.error;
        const GroupsOutcome out = apply(a);
        // `then` runs exactly once for each answer: handed on to run after the detail when one is
        // wanted, or called right here when not. A failed list load also reaches it.
        if (out.loadDetail)
            loadDetail(*out.loadDetail, then);
        else if (then)
            then();
    }));
}

void GroupsPanel::loadDetail(const QString &groupId, std::function<void()> then) {
    // The group id goes along with the answer, because the selection may have moved to another
    // group while the request was under way. `then` runs after a failed answer as well.
    m_client.groupDetail(groupId, guarded([this, groupId, then](const PresenceResult &r) {
                             GroupsAction a = action(Type::DetailLoaded, groupId);
                             a.detail = r.ok ? GroupDetail::fromJson(r.value) : std::nullopt;
                             a.text = r.ok ? QStringLiteral("the answer is not a group detail")
                                           : r.error;
                             apply(a);
                             if (then)
                                 then();
                         }));
}

// --- actions ---------------------------------------------------------------------

void GroupsPanel::fail(const PresenceResult &result, const QString &fallback) {
    // Also reached by answers that are ok but lack the expected content, so the caller's own
    // wording travels next to the error text.
    GroupsAction a = action(Type::Failed);
    a.text = result.error;
    a.fallback = fallback;
    apply(a);
}

// Runs in stages: the answer is applied as Created, the list is loaded with the new group as the
// preferred selection, and only then is the form cleared and FormDone applied. When the creation
// fails the chain stops before that, so the typed text stays for another try.
void GroupsPanel::createGroup() {
    const QString name = m_createForm->firstText();
    if (name.isEmpty())
        return;
    apply(action(Type::SetNotice));
    m_client.createGroup(name, m_createForm->nickname(), guarded([this](const PresenceResult &r) {
                             GroupsAction a = action(Type::Created);
                             a.summary = r.ok ? GroupSummary::fromJson(r.value) : std::nullopt;
                             // One test covers both a failed call and an unreadable answer, since
                             // the summary is left empty in either case.
                             if (!a.summary)
                                 return fail(r, QStringLiteral("Create failed"));
                             apply(a);
                             loadList(a.summary->id, true, [this] {
                                 m_createForm->clear();
                                 apply(action(Type::FormDone));
                             });
                         }));
}

// Follows the same stages as createGroup(), except that the server wraps the joined group in a
// "group" object instead of sending it as the whole answer.
void GroupsPanel::joinGroup() {
    const QString code = m_joinForm->firstText();
    if (code.isEmpty())
        return;
    apply(action(Type::SetNotice));
    m_client.joinGroup(code, m_joinForm->nickname(), guarded([this](const PresenceResult &r) {
                           GroupsAction a = action(Type::Joined);
                           a.summary = r.ok ? GroupSummary::fromJson(
                                                  r.value.toObject().value(QStringLiteral("group")))
                                            : std::nullopt;
                           if (!a.summary)
                               return fail(r, QStringLiteral("Join failed"));
                           apply(a);
                           loadList(a.summary->id, true, [this] {
                               m_joinForm->clear();
                               apply(action(Type::FormDone));
                           });
                       }));
}

void GroupsPanel::renameGroup() {
    // No reload follows a rename: the answer is the group itself, and it goes into the state both
    // as a parsed summary and as the raw object.
    const QString name = m_manage->renameText();
    if (!m_state.detail || name.isEmpty())
        return;
    apply(action(Type::SetNotice));
    m_client.renameGroup(m_state.detail->group.id, name, guarded([this](const PresenceResult &r) {
                             GroupsAction a = action(Type::Renamed);
                             a.summary = r.ok ? GroupSummary::fromJson(r.value) : std::nullopt;
                             if (!a.summary)
                                 return fail(r, QStringLiteral("Rename failed"));
                             a.answer = r.value.toObject();
                             apply(a);
                         }));
}

void GroupsPanel::createInvite() {
    if (!m_state.detail)
        return;
    // Copied now, because m_state.detail may be replaced or gone by the time the answer arrives,
    // and the code must be stored with the group it was made for.
    const QString groupId = m_state.detail->group.id;
    apply(action(Type::SetNotice));
    m_client.createInvite(groupId, guarded([this, groupId](const PresenceResult &r) {
                              // Needs no checks on the way down: toObject() on anything but an
                              // object gives an empty one, and a missing key gives an undefined
                              // value. Whatever level is absent, isString() below is false and the
                              // call counts as failed.
                              const QJsonValue code = r.value.toObject()
                                                          .value(QStringLiteral("invite"))
                                                          .toObject()
                                                          .value(QStringLiteral("code"));
                              if (!r.ok || !code.isString())
                                  return fail(r, QStringLiteral("Invite failed"));
                              GroupsAction a = action(Type::InviteMade, groupId);
                              a.text = code.toString();
                              apply(a);
                          }));
}

void GroupsPanel::copyInviteCode() {
    if (!m_state.detail || !m_state.detail->inviteCode)
        return;
    const QString code = *m_state.detail->inviteCode;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard)
        clipboard->setText(code);
    // The clipboard may refuse the write; reading it back tells.
    const bool copied = clipboard && clipboard->text() == code;
    GroupsAction a = action(Type::SetNotice);
    a.text = copied ? QStringLiteral("Invite code copied") : QStringLiteral("Copy failed");
    apply(a);
}

void GroupsPanel::saveNickname() {
    const QString nickname = m_manage->nicknameText();
    if (!m_state.detail || nickname.isEmpty())
        return;
    // Kept for the answer, so that the detail loaded afterwards belongs to the group whose
    // nickname was set, even if another one is selected by then.
    const QString groupId = m_state.detail->group.id;
    apply(action(Type::SetNotice));
    m_client.setNickname(groupId, nickname, guarded([this, groupId](const PresenceResult &r) {
                             if (!r.ok)
                                 return fail(r, QStringLiteral("Nickname update failed"));
                             // The notice waits for the detail, so the new name and the message
                             // appear together. It is shown even if this reload fails, as the
                             // nickname itself was already accepted.
                             loadDetail(groupId, [this] {
                                 GroupsAction a = action(Type::SetNotice);
                                 a.text = QStringLiteral("Nickname updated");
                                 apply(a);
                             });
                         }));
}

void GroupsPanel::confirmLeave() {
    if (!m_state.detail)
        return;
    // Both the id and the leave kind are fixed before the request goes out and do not change with
    // the selection while it runs.
    const QString groupId = m_state.detail->group.id;
    // Decided again from the detail now, not from when the confirmation opened.
    const bool deleteGroup = leaveKind(*m_state.detail, m_user.id) == LeaveKind::Delete;
    apply(action(Type::SetNotice));
    m_client.leaveGroup(groupId, deleteGroup, guarded([this, groupId](const PresenceResult &r) {
                            if (!r.ok)
                                return fail(r, QStringLiteral("Leave failed"));
                            apply(action(Type::Left, groupId));
                            // The announcement waits until the list, and the detail of whichever
                            // group is selected then, have been loaded, so listeners hear of the
                            // change after the panel has caught up.
                            loadList({}, true, [this] { apply(action(Type::Announce)); });
                        }));
}

// --- dragging --------------------------------------------------------------------

void GroupsPanel::beginPointerDrag(DragKind kind, const QString &id) {
    GroupsAction a = action(Type::BeginDrag, id);
    a.dragKind = kind;
    // The filter goes on the application because the pointer may move over, and be released on,
    // widgets other than the handle where the press began. The flag keeps installing and removing
    // it in pairs.
    if (!m_pointerDrag) {
        m_pointerDrag = true;
        qApp->installEventFilter(this);
    }
    apply(a);
}

void GroupsPanel::endDrag() {
    // May be called more than once for the same drag, for instance by dropEvent() and again when
    // exec() returns in startNativeDrag(). Each part runs only if there is something left to undo.
    if (m_pointerDrag) {
        m_pointerDrag = false;
        qApp->removeEventFilter(this);
    }
    if (m_state.dragged || m_state.lastOver)
        apply(action(Type::EndDrag));
}

QWidget *GroupsPanel::rowAt(const QPoint &panelPos, DragKind kind, QRect *rowRect) const {
    const char *property = kind == DragKind::Group ? "visibleGroupId" : "memberUserId";
    // childAt() gives the deepest widget, such as a label or button inside a row, so the search
    // climbs until a widget carries the property for this kind. A member row is therefore no match
    // for a dragged group, and a point between rows or outside the panel yields nothing.
    for (QWidget *w = childAt(panelPos); w && w != this; w = w->parentWidget()) {
        if (w->property(property).isValid()) {
            if (rowRect)
                *rowRect = QRect(w->mapTo(this, QPoint(0, 0)), w->size());
            return w;
        }
    }
    return nullptr;
}

void GroupsPanel::dragOver(DragKind kind, const QString &source, const QPoint &panelPos,
                           bool live) {
    QRect rowRect;
    QWidget *row = rowAt(panelPos, kind, &rowRect);
    if (!row)
        return;
    GroupsAction a = action(Type::DragOverRow, source);
    a.dragKind = kind;
    a.target =
        row->property(kind == DragKind::Group ? "visibleGroupId" : "memberUserId").toString();
    // The rectangle from rowAt() is in panel coordinates like the pointer position, so the two can
    // be compared even when the content is scrolled.
    a.position = dropPositionAt(panelPos.y(), rowRect.top(), rowRect.height());
    // True for each move of a pointer drag, which reorders as it goes; false for a native drag,
    // which gets here once, at the drop.
    a.live = live;
    apply(a);
}

void GroupsPanel::pointerDragMove(const QPoint &globalPos) {
    if (!m_state.dragged)
        return;
    // A copy, because endDrag() and dragOver() go through apply(), which replaces m_state while
    // the kind and id are still in use.
    const Dragged dragged = *m_state.dragged;
    const QPoint p = mapFromGlobal(globalPos);
    // Only members leave the panel this way. A group dragged outside falls through to dragOver(),
    // finds no row there and changes nothing until the pointer comes back.
    if (dragged.kind == DragKind::Member && !rect().contains(p)) {
        // A friend pulled out of the panel goes on as a native drag, which
        // other programs (and the panel itself) may take.
        if (MemberRow *row = m_manage->memberRow(dragged.id)) {
            // The pointer drag has to end first: that takes the filter off the application, so the
            // native drag's events are not handled a second time as pointer moves.
            // startNativeDrag() then marks the same row as dragged again.
            endDrag();
            startNativeDrag(DragKind::Member, dragged.id, row);
        }
        return;
    }
    dragOver(dragged.kind, dragged.id, p, true);
}

void GroupsPanel::startNativeDrag(DragKind kind, const QString &id, QWidget *source) {
    GroupsAction begin = action(Type::BeginDrag, id);
    begin.dragKind = kind;
    apply(begin);
    // exec() below returns only when the drag is over and lets other events run meanwhile, so the
    // panel may be deleted before it comes back. The guard keeps endDrag() from touching a deleted
    // panel.
    QPointer<GroupsPanel> self(this);
    auto *drag = new QDrag(source);
    auto *mime = new QMimeData;
    // The bare id is the whole payload. dragMoveEvent() and dropEvent() read it back as text and
    // work out the kind by asking acceptsDrop() for each.
    mime->setText(id);
    drag->setMimeData(mime);
    drag->setPixmap(source->grab());
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (self)
        endDrag(); // the drag ended, dropped or not
}

void GroupsPanel::dragEnterEvent(QDragEnterEvent *event) {
    // A plain-text drag may be dropped on a row of its kind: a shown group's id
    // onto another shown group, a friend's user id onto a member of the shown group.
    const QMimeData *mime = event->mimeData();
    // Entering is judged loosely, on there being some text, because Qt sends no move events to a
    // widget that refused the enter. The strict test follows at each move.
    if (!mime || !mime->hasText() || mime->text().isEmpty())
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void GroupsPanel::dragMoveEvent(QDragMoveEvent *event) {
    const QString id = event->mimeData()->text();
    const QPoint p = event->position().toPoint();
    const GroupsRecords r = records();
    // Both halves must hold: the id has to be droppable as this kind, and a row of the same kind
    // has to lie under the pointer. A group's id held over a member row is refused.
    const bool overGroup = acceptsDrop(m_state, r, DragKind::Group, id, m_user.id) &&
                           rowAt(p, DragKind::Group, nullptr);
    const bool overMember = acceptsDrop(m_state, r, DragKind::Member, id, m_user.id) &&
                            rowAt(p, DragKind::Member, nullptr);
    if (!overGroup && !overMember)
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void GroupsPanel::dropEvent(QDropEvent *event) {
    const QString id = event->mimeData()->text();
    const QPoint p = event->position().toPoint();
    const GroupsRecords r = records();
    // The group test comes first, so an id accepted as both kinds would be handled as a group.
    // dragOver() looks up the row again and does nothing if there is none at this point.
    if (acceptsDrop(m_state, r, DragKind::Group, id, m_user.id))
        dragOver(DragKind::Group, id, p, false);
    else if (acceptsDrop(m_state, r, DragKind::Member, id, m_user.id))
        dragOver(DragKind::Member, id, p, false);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Comes after the reorder, while the state still knows what is being dragged.
    endDrag();
}

bool GroupsPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // Returning false lets the parent handle its own resize as usual.
        updateHeight();
        return false;
    }
    // While a row is dragged by the pointer, moves anywhere in the window
    // reorder and the next release anywhere ends the drag. One event passes
    // several receivers on its way up; the handling is the same each time.
    if (m_pointerDrag && watched->isWidgetType()) {
        if (event->type() == QEvent::MouseMove)
            pointerDragMove(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        else if (event->type() == QEvent::MouseButtonRelease)
            endDrag();
    }
    return QWidget::eventFilter(watched, event);
}

// --- showing the state -----------------------------------------------------------

void GroupsPanel::render() {
    // Shows everything anew from state and records and changes neither, so it can be called at any
    // time, by apply() as well as by the handlers that follow the shared lists.
    const GroupsRecords r = records();
    m_header->showState(m_state);
    m_tabs->showState(m_state);
    m_createForm->setVisible(m_state.tab == GroupsTab::Create);
    m_joinForm->setVisible(m_state.tab == GroupsTab::Join);
    m_empty->setVisible(m_state.groups.isEmpty());
    m_list->showState(m_state, r);
    m_manage->showState(m_state, r);
    m_noticeLine->setVisible(m_state.notice.has_value());
    m_noticeLine->setText(m_state.notice.value_or(QString()));
    m_errorLine->setVisible(m_state.load == LoadState::Error);
    updateHeight();
    update();
}

void GroupsPanel::updateHeight() {
    // Layouts settle over later turns of the event loop; measuring now needs
    // every cached size of the content dropped first. The sizes the sections
    // keep of their parts catch up only with those turns, so the panel is
    // measured once more after them.
    for (QLayout *layout : m_content->findChildren<QLayout *>())
        layout->invalidate();
    // Several renders in one turn of the event loop share a single later measurement. The flag is
    // cleared as the timer fires, so the next change can ask for another.
    if (!m_remeasurePending) {
        m_remeasurePending = true;
        // With `this` as the context object, Qt drops the call if the panel is destroyed before
        // the timer fires.
        QTimer::singleShot(0, this, [this] {
            m_remeasurePending = false;
            for (QLayout *layout : m_content->findChildren<QLayout *>())
                layout->invalidate();
            setFixedHeight(fittingHeight());
        });
    }
    setFixedHeight(fittingHeight());
}

int GroupsPanel::fittingHeight() const {
    // The outer layout keeps 1 pixel free on each side for the border: 2 come off the width the
    // content is laid out in, and 2 are added back to its height.
    const int contentHeight = layoutHeight(m_column, kPanelWidth - 2) + 2;
    if (!parentWidget())
        return contentHeight;
    // In a parent 600 high the limit is 560: content of 300 gives a panel of 300, and content of
    // 700 gives 560 with the rest reached by scrolling. In a parent lower than the gap, say 30,
    // the inner maximum keeps the result at 0 instead of -10.
    return std::min(contentHeight, std::max(0, parentWidget()->height() - kPanelBottomGap));
}

void GroupsPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::kPanelBorder, 1));
    p.setBrush(palette::kPanelFill);
    // A 1-pixel pen is centred on its path, so the half-pixel inset makes the border fill exactly
    // the outermost pixels. At a width of 300 the path runs from 0.5 to 299.5 and the line covers
    // 0 to 1 and 299 to 300.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

} // namespace nookling::ui::groups
