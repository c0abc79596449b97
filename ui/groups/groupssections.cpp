/*
 * Builds the sections of the groups panel and refreshes them from the panel's state and records.
 * Constructors create the widgets and connect their signals once; where a section has showState,
 * that rewrites texts, visibility and rows and can be called again after each change. User input
 * leaves as signals and changes no state here, so the display follows only when showState runs
 * with new values. GroupList and ManageSection keep one row widget per id in a hash, reuse it
 * across refreshes, and drop and reorder rows through the same two helpers. Wording and group
 * order come from the plain functions in groupsrules.
 */
#include "ui/groups/groupssections.h"

#include "ui/groups/grouprow.h"
#include "ui/groups/groupswidgets.h"
#include "ui/groups/memberrow.h"
#include "ui/panels/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace nookling::ui::groups {

using namespace palette;

namespace {

// Word wrap lets a long text, such as a confirm title with a long group name, grow downwards
// instead of widening the panel.
QLabel *wrappedLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent,
                     int weight = -1) {
    QLabel *label = makeLabel(text, pixelSize, colour, parent, weight);
    label->setWordWrap(true);
    return label;
}

// Puts `rows` into `layout` from `offset` on, in this order, moving only
// when the order differs (so a row under the pointer is not re-added needlessly).
void placeRows(QVBoxLayout *layout, int offset, const QList<QWidget *> &rows) {
    // The count is compared first, so itemAt below cannot return null: with an offset of 1 and
    // three rows, the layout must hold exactly four items.
    bool same = layout->count() == offset + rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = layout->itemAt(offset + i)->widget() == rows[i];
    if (same)
        return;
    // Rows that are new and not yet in the layout pass through here too; removing them does
    // nothing.
    for (QWidget *row : rows)
        layout->removeWidget(row);
    // Clears whatever still follows the fixed items. takeAt hands over the layout item, so it must
    // be deleted here; this does not delete the widget it refers to.
    while (layout->count() > offset) {
        QLayoutItem *item = layout->takeAt(offset);
        delete item;
    }
    // addWidget appends, so after the clearing above the rows land from `offset` on, in the given
    // order.
    for (QWidget *row : rows)
        layout->addWidget(row);
    // Applies the new order at once instead of waiting for the next layout event.
    layout->activate();
}

// Drops the rows whose id is not in `present`.
template <typename Row>
void dropRowsNotIn(QHash<QString, Row *> &rows, const QSet<QString> &present, QVBoxLayout *layout) {
    // The iterator advances by hand: erase already returns the next entry, so only the branch that
    // keeps a row may increment it.
    for (auto it = rows.begin(); it != rows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // The row leaves the layout and is hidden now, because deleteLater acts only once control
        // is back in the event loop. The delay also keeps the row valid if this runs while one of
        // its own signals is being delivered.
        layout->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        it = rows.erase(it);
    }
}

GroupsButton *namedButton(const QString &text, GroupsButton::Look look, const char *name,
                          QWidget *parent) {
    auto *button = new GroupsButton(text, look, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// A field and its button side by side.
QLineEdit *fieldRow(QVBoxLayout *column, QWidget *parent, const QString &placeholder, int limit,
                    const char *fieldName, GroupsButton *button) {
    // Created without a parent; addLayout below gives it to `column`. The field's stretch of 1
    // takes the width the button leaves, and `button` should already have the same parent as the
    // field.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QLineEdit *field = makeField(placeholder, limit, parent);
    field->setObjectName(QLatin1String(fieldName));
    row->addWidget(field, 1);
    row->addWidget(button);
    column->addLayout(row);
    return field;
}

} // namespace

QVBoxLayout *groupsColumn(QWidget *owner, int spacing, QMargins margins) {
    // Passing the owner installs the layout on it, so the owner must not have a layout yet. The
    // widget then owns the layout.
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

QScrollArea *plainScrollArea(QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content widget follows the viewport's width, so rows use the full width and no
    // horizontal scroll bar is needed.
    scroll->setWidgetResizable(true);
    // Both the area and its viewport must stop filling their background for whatever lies behind
    // to show through.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Some layouts, such as those with wrapped text, need a width before their height is known; for
// the others the plain size hint is enough. Both results include the layout's margins.
int layoutHeight(QLayout *layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

// --- GroupsHeader ----------------------------------------------------------------

GroupsHeader::GroupsHeader(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The title takes all free width in the row, and the open hand marks it as something to grab.
    // title() hands this label to callers.
    m_title = makeLabel(QStringLiteral("Groups"), 13, kInk, this, 700);
    m_title->setContentsMargins(0, 3, 0, 3);
    m_title->setCursor(Qt::OpenHandCursor);
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_count = makeLabel(QString(), 11, kGrey500, this);
    m_count->setObjectName(QStringLiteral("groupCount"));
    using L = GroupsButton::Look;
    auto *refresh = namedButton(QStringLiteral("Refresh"), L::Header, "refresh", this);
    auto *signOut = namedButton(QStringLiteral("Sign out"), L::Header, "signOut", this);
    auto *close = namedButton(QStringLiteral("x"), L::Close, "close", this);
    // The visible text is only "x", so assistive tools get a name that says what the button does.
    close->setAccessibleName(QStringLiteral("Close groups"));
    connect(refresh, &QAbstractButton::clicked, this, &GroupsHeader::refreshRequested);
    connect(signOut, &QAbstractButton::clicked, this, &GroupsHeader::signOutRequested);
    connect(close, &QAbstractButton::clicked, this, &GroupsHeader::closeRequested);
    row->addWidget(m_title, 1);
    row->addWidget(m_count);
    row->addWidget(refresh);
    row->addWidget(signOut);
    row->addWidget(close);
}

QWidget *GroupsHeader::title() const {
    return m_title;
}

// While a load is running the count gives way to "Loading", even if the state still holds groups.
void GroupsHeader::showState(const GroupsState &state) {
    m_count->setText(groupCountText(state.load == LoadState::Loading, int(state.groups.size())));
}

// --- AccountBlock ----------------------------------------------------------------

AccountBlock::AccountBlock(const QString &userId, const QString &email, QWidget *parent)
    : StyledBox({kGrey50, kGrey200, 1, 7, false}, parent) {
    QWidget *box = this;
    // The box prints only the first 8 characters of the id, so the tooltip carries it in full.
    box->setToolTip(userId);
    // Its lines keep their height when the panel has room to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *lines = groupsColumn(box, 2, QMargins(9, 7, 9, 7));
    lines->addWidget(makeLabel(QStringLiteral("Signed in as"), 11, kGrey600, box));
    auto *account = new ElidedLabel(box);
    account->setFont(panels::pixelFont(12));
    account->setObjectName(QStringLiteral("accountLabel"));
    account->setFullText(accountLabel(email));
    lines->addWidget(account);
    QLabel *shortId = makeLabel(shortUserId(userId), 10, kGrey500, box);
    shortId->setFont(monospaceFont(10));
    lines->addWidget(shortId);
}

// --- GroupsTabs ------------------------------------------------------------------

GroupsTabs::GroupsTabs(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // This order must match the list in showState, because m_tabs is addressed there by position.
    const QList<std::pair<QString, GroupsTab>> tabs = {
        {QStringLiteral("Manage"), GroupsTab::Manage},
        {QStringLiteral("Create"), GroupsTab::Create},
        {QStringLiteral("Join"), GroupsTab::Join}};
    for (const auto &[label, tab] : tabs) {
        auto *button = new GroupsButton(label, GroupsButton::Look::Tab, this);
        button->setObjectName(QStringLiteral("tab") + label);
        // Ignoring the label's own width and giving each button the same stretch makes the three
        // tabs equally wide.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The tab is copied into the lambda, so each button keeps its own value after the loop has
        // ended.
        connect(button, &QAbstractButton::clicked, this,
                [this, tab = tab] { emit tabSelected(tab); });
        row->addWidget(button, 1);
        m_tabs << button;
    }
}

void GroupsTabs::showState(const GroupsState &state) {
    const QList<GroupsTab> tabs = {GroupsTab::Manage, GroupsTab::Create, GroupsTab::Join};
    for (int i = 0; i < tabs.size(); ++i) {
        m_tabs[i]->setLook(tabs[i] == state.tab ? GroupsButton::Look::TabActive
                                                : GroupsButton::Look::Tab);
        // Manage cannot be clicked while there are no groups. This only blocks the button;
        // state.tab is left as it is, so Manage may be active and disabled at once.
        m_tabs[i]->setEnabled(tabs[i] != GroupsTab::Manage || !state.groups.isEmpty());
    }
}

// --- GroupForm -------------------------------------------------------------------

GroupForm::GroupForm(Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind) {
    // One class serves both forms: the kind decides the texts, the object names and whether the
    // first field takes a name or an invite code.
    const bool create = kind == Kind::Create;
    setObjectName(create ? QStringLiteral("createForm") : QStringLiteral("joinForm"));
    auto *column = groupsColumn(this, 6);
    column->addWidget(makeLabel(create ? QStringLiteral("Create a new group")
                                       : QStringLiteral("Join existing group"),
                                11, kGrey500, this));
    m_first = create ? makeField(QStringLiteral("Group name"), kGroupNameLimit, this)
                     : makeCodeField(QStringLiteral("Invite code"), this);
    m_nickname = makeField(QStringLiteral("Your nickname in this group"), kNicknameLimit, this);
    auto *button =
        new GroupsButton(create ? QStringLiteral("Create group") : QStringLiteral("Join group"),
                         GroupsButton::Look::Green, this);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_first->setObjectName(create ? QStringLiteral("createName") : QStringLiteral("joinCode"));
    m_nickname->setObjectName(create ? QStringLiteral("createNickname")
                                     : QStringLiteral("joinNickname"));
    button->setObjectName(create ? QStringLiteral("createButton") : QStringLiteral("joinButton"));
    column->addWidget(m_first);
    column->addWidget(m_nickname);
    column->addWidget(button);
    // The button and Return in either field lead to the same signal. It is emitted even when a
    // field is empty, so the receiver has to check the texts.
    connect(button, &QAbstractButton::clicked, this, &GroupForm::submitted);
    connect(m_first, &QLineEdit::returnPressed, this, &GroupForm::submitted);
    connect(m_nickname, &QLineEdit::returnPressed, this, &GroupForm::submitted);
}

// Outer spaces are cut in both forms, but only a join code is upper-cased: " ab12 " reads as
// "AB12" in the join form and "ab12" in the create form.
QString GroupForm::firstText() const {
    const QString text = m_first->text().trimmed();
    return m_kind == Kind::Join ? typedInviteCode(text) : text;
}

// A nickname made only of spaces comes back empty.
QString GroupForm::nickname() const {
    return m_nickname->text().trimmed();
}

void GroupForm::clear() {
    m_first->clear();
    m_nickname->clear();
}

// --- GroupList -------------------------------------------------------------------

GroupList::GroupList(QWidget *parent) : QWidget(parent) {
    auto *column = groupsColumn(this, 8);
    // Its text stays empty until the first showState.
    m_toggle = namedButton(QString(), GroupsButton::Look::ListToggle, "listToggle", this);
    m_toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_toggle, &QAbstractButton::clicked, this, &GroupList::toggleRequested);
    column->addWidget(m_toggle);

    m_scroll = plainScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("groupList"));
    // Has no parent at first; setWidget below makes the scroll area its owner.
    auto *list = new QWidget;
    m_rowLayout = groupsColumn(list, 6);
    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("Shown on desktop"), 11, kGrey500, list));
    header->addStretch(1);
    m_count = makeLabel(QString(), 11, kGrey700, list, 700);
    header->addWidget(m_count);
    // The header becomes item 0 of the row layout, which is why showState places the rows from
    // offset 1.
    m_rowLayout->addLayout(header);
    // The content's layout must be in place before this call, or the content would not become
    // visible.
    m_scroll->setWidget(list);
    // Has to follow setWidget, which turns the background filling on.
    list->setAutoFillBackground(false); // the panel's card shows through
    column->addWidget(m_scroll);
}

// Returns the existing row for this id or creates one. Signals are connected only on creation, so
// repeated refreshes do not make a click fire several times.
GroupRow *GroupList::rowFor(const QString &groupId) {
    if (GroupRow *row = m_rows.value(groupId))
        return row;
    auto *row = new GroupRow(groupId, m_rowLayout->parentWidget());
    connect(row, &GroupRow::dragStarted, this, &GroupList::dragStarted);
    // Adds the row itself to the signal. The captured pointer cannot outlive the row, because the
    // connection ends when the row is destroyed.
    connect(row, &GroupRow::nativeDragStarted, this,
            [this, row](const QString &id) { emit nativeDragStarted(id, row); });
    connect(row, &GroupRow::selectRequested, this, &GroupList::selectRequested);
    connect(row, &GroupRow::toggleRequested, this, &GroupList::shownToggleRequested);
    m_rows.insert(groupId, row);
    return row;
}

// The steps depend on each other: rows are updated first, then stale ones dropped, the rest put in
// order, and only then is the height measured.
void GroupList::showState(const GroupsState &state, const GroupsRecords &records) {
    const bool hasGroups = !state.groups.isEmpty();
    std::optional<QString> selectedName;
    // A selected id that is no longer in the list leaves the name unset, and the button then reads
    // "No group".
    if (state.selected)
        if (const GroupSummary *g = findGroup(state.groups, *state.selected))
            selectedName = g->name;
    setVisible(hasGroups);
    m_toggle->setText(listToggleText(state.listOpen, selectedName, int(records.shown.size())));
    m_scroll->setVisible(hasGroups && state.listOpen);
    m_count->setText(QStringLiteral("%1/%2").arg(records.shown.size()).arg(kMaxShownGroups));

    QList<QWidget *> rows;
    QSet<QString> present;
    for (const GroupSummary &g : orderedGroups(state.groups, records.shown)) {
        present.insert(g.id);
        GroupRow *row = rowFor(g.id);
        const bool dragged =
            state.dragged && state.dragged->kind == DragKind::Group && state.dragged->id == g.id;
        // The place is counted from 1. For a group that is not shown, indexOf gives -1, so the row
        // receives 0.
        row->setGroup(g, state.selected == g.id, int(records.shown.indexOf(g.id)) + 1, dragged);
        rows << row;
    }
    // Must run before placeRows, whose comparison of counts would otherwise see the stale rows and
    // rebuild the layout.
    dropRowsNotIn(m_rows, present, m_rowLayout);
    placeRows(m_rowLayout, 1, rows);
    // Row contents may just have changed, and layouts cache their size hints. Without this the
    // height below could be worked out from old values.
    for (QLayout *layout : m_rowLayout->parentWidget()->findChildren<QLayout *>())
        layout->invalidate();
    // Measured for a width of 286 - 22 = 264.
    const int listHeight = layoutHeight(m_rowLayout, kPanelWidth - 22);
    // The area is as tall as its rows until it reaches kMaxHeight; beyond that it scrolls.
    m_scroll->setFixedHeight(std::min(listHeight, kMaxHeight));
}

// Reads the order from the layout itself, so it tells what is on screen, not what the records say.
// The header item has no widget, so the cast gives null and it is skipped.
QStringList GroupList::rowOrder() const {
    QStringList out;
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (auto *row = qobject_cast<GroupRow *>(m_rowLayout->itemAt(i)->widget()))
            out << row->groupId();
    return out;
}

// --- ManageSection ---------------------------------------------------------------

ManageSection::ManageSection(const QString &myUserId, QWidget *parent)
    : QWidget(parent), m_me(myUserId) {
    // The order of the build calls is the order of the blocks from top to bottom.
    setObjectName(QStringLiteral("manage"));
    auto *section = groupsColumn(this, 8, QMargins(0, 9, 0, 0));
    buildTitle(section);
    buildButtons(section);
    buildConfirm(section);
    buildNickname(section);
    auto *members = new QWidget(this);
    members->setObjectName(QStringLiteral("members"));
    // The member rows have a container of their own with nothing else in its layout, so
    // showMembers places them from offset 0.
    m_memberLayout = groupsColumn(members, 6);
    section->addWidget(members);
    buildInvite(section);
}

void ManageSection::buildTitle(QVBoxLayout *section) {
    auto *title = new QVBoxLayout;
    title->setSpacing(2);
    m_name = new ElidedLabel(this);
    m_name->setFont(panels::pixelFont(13, 700));
    m_name->setObjectName(QStringLiteral("groupName"));
    m_line = makeLabel(QString(), 11, kGrey500, this);
    title->addWidget(m_name);
    title->addWidget(m_line);
    section->addLayout(title);

    // Field and button sit in one widget, so showState can show or hide the rename row as a whole.
    m_renameRow = new QWidget(this);
    auto *rename = groupsColumn(m_renameRow, 0);
    auto *save =
        namedButton(QStringLiteral("Save"), GroupsButton::Look::Green, "renameSave", m_renameRow);
    m_renameField = fieldRow(rename, m_renameRow, QStringLiteral("Group name"), kGroupNameLimit,
                             "renameField", save);
    connect(save, &QAbstractButton::clicked, this, &ManageSection::renameRequested);
    section->addWidget(m_renameRow);
}

void ManageSection::buildButtons(QVBoxLayout *section) {
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    using L = GroupsButton::Look;
    m_renameButton = namedButton(QStringLiteral("Rename"), L::Plain, "renameButton", this);
    m_inviteButton = namedButton(QStringLiteral("Invite"), L::Green, "inviteButton", this);
    // "Leave" is only the starting text; showState replaces it with "Delete" for a sole owner.
    m_leaveButton = namedButton(QStringLiteral("Leave"), L::Red, "leaveButton", this);
    buttons->addWidget(m_renameButton);
    buttons->addWidget(m_inviteButton);
    buttons->addWidget(m_leaveButton);
    // The stretch at the end keeps the buttons on the left; in the confirm box it comes first and
    // pushes them to the right.
    buttons->addStretch(1);
    connect(m_renameButton, &QAbstractButton::clicked, this, &ManageSection::renameToggled);
    connect(m_inviteButton, &QAbstractButton::clicked, this, &ManageSection::inviteRequested);
    connect(m_leaveButton, &QAbstractButton::clicked, this, &ManageSection::leaveRequested);
    section->addLayout(buttons);
}

void ManageSection::buildConfirm(QVBoxLayout *section) {
    m_confirmBox = new StyledBox({kRose50, kRose200, 1, 7, false}, this);
    m_confirmBox->setObjectName(QStringLiteral("confirmBox"));
    auto *confirm = groupsColumn(m_confirmBox, 7, QMargins(11, 11, 11, 11));
    // Title, text and the red button start empty and are filled by showConfirm when a question is
    // pending.
    m_confirmTitle = wrappedLabel(QString(), 12, kRose900, m_confirmBox, 700);
    m_confirmText = wrappedLabel(QString(), 12, kRose900, m_confirmBox);
    m_confirmText->setObjectName(QStringLiteral("confirmText"));
    confirm->addWidget(m_confirmTitle);
    confirm->addWidget(m_confirmText);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch(1);
    auto *cancel = namedButton(QStringLiteral("Cancel"), GroupsButton::Look::Plain, "confirmCancel",
                               m_confirmBox);
    m_confirmButton =
        namedButton(QString(), GroupsButton::Look::Red, "confirmButton", m_confirmBox);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirmButton);
    confirm->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, &ManageSection::leaveCancelled);
    connect(m_confirmButton, &QAbstractButton::clicked, this, &ManageSection::leaveConfirmed);
    section->addWidget(m_confirmBox);
}

void ManageSection::buildNickname(QVBoxLayout *section) {
    m_nickBlock = new QWidget(this);
    auto *nick = groupsColumn(m_nickBlock, 6);
    nick->addWidget(makeLabel(QStringLiteral("Your nickname here"), 11, kGrey500, m_nickBlock));
    auto *save =
        namedButton(QStringLiteral("Save"), GroupsButton::Look::Plain, "nicknameSave", m_nickBlock);
    m_nickField = fieldRow(nick, m_nickBlock, QStringLiteral("Your nickname in this group"),
                           kNicknameLimit, "nicknameField", save);
    connect(save, &QAbstractButton::clicked, this, &ManageSection::nicknameRequested);
    section->addWidget(m_nickBlock);
}

void ManageSection::buildInvite(QVBoxLayout *section) {
    m_inviteBlock = new QWidget(this);
    auto *invite = groupsColumn(m_inviteBlock, 6);
    invite->addWidget(makeLabel(QStringLiteral("Invite code"), 11, kGrey500, m_inviteBlock));
    // The button's text is the invite code itself, and a click is only reported through
    // inviteCodeClicked.
    m_inviteCode =
        namedButton(QString(), GroupsButton::Look::InviteCode, "inviteCode", m_inviteBlock);
    m_inviteCode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    invite->addWidget(m_inviteCode);
    connect(m_inviteCode, &QAbstractButton::clicked, this, &ManageSection::inviteCodeClicked);
    section->addWidget(m_inviteBlock);
}

QString ManageSection::renameText() const {
    return m_renameField->text().trimmed();
}

QString ManageSection::nicknameText() const {
    return m_nickField->text().trimmed();
}

// showState does not write to the rename and nickname fields, so a refresh leaves half-typed text
// alone; callers fill them through this setter and the next.
void ManageSection::setRenameText(const QString &text) {
    setFieldText(m_renameField, text);
}

void ManageSection::setNicknameText(const QString &text) {
    setFieldText(m_nickField, text);
}

void ManageSection::showState(const GroupsState &state, const GroupsRecords &records) {
    // Visible only on the Manage tab with a loaded detail. On other tabs the contents are still
    // updated, so they are current when the tab is opened.
    setVisible(state.tab == GroupsTab::Manage && state.detail.has_value());
    if (!state.detail) {
        // Rows from an earlier detail are handled here too, before the early return skips
        // everything that reads the detail.
        showMembers(state, records);
        return;
    }
    const GroupDetail &d = *state.detail;
    const bool owner = d.isOwner(m_me);
    m_name->setFullText(d.group.name);
    // The line knows two roles: whoever is not the owner reads as member, whatever text the record
    // holds.
    m_line->setText(membersLine(int(d.members.size()), owner ? kRoleOwner : kRoleMember));
    m_renameRow->setVisible(owner && state.renaming);
    m_renameButton->setVisible(owner);
    m_inviteButton->setVisible(owner);
    m_leaveButton->setText(leaveButtonText(leaveKind(d, m_me)));
    // The label may have changed between "Leave" and "Delete", so the layout is asked to take the
    // button's size again.
    m_leaveButton->updateGeometry();
    showConfirm(state, owner);
    m_nickBlock->setVisible(d.member(m_me) != nullptr);
    showMembers(state, records);
    // Needs both the owner role and an active code; an owner without an invite sees no block.
    m_inviteBlock->setVisible(owner && d.inviteCode.has_value());
    // Set even while the block is hidden, so that an earlier group's code does not stay in the
    // button.
    m_inviteCode->setText(d.inviteCode.value_or(QString()));
}

void ManageSection::showConfirm(const GroupsState &state, bool owner) {
    m_confirmBox->setVisible(state.confirm != Confirm::None);
    // The hidden box keeps its last texts; they are rewritten before it is shown with another
    // question.
    if (state.confirm == Confirm::None)
        return;
    // The kind comes from the pending question, not from a new leaveKind call, so an open question
    // keeps its wording if the member list changes in a refresh.
    const LeaveKind pending =
        state.confirm == Confirm::Delete ? LeaveKind::Delete : LeaveKind::Leave;
    // Reads state.detail unchecked, so call this only with a detail present, as showState does
    // after its early return.
    m_confirmTitle->setText(confirmTitle(pending, state.detail->group.name));
    m_confirmText->setText(confirmText(pending, owner));
    m_confirmButton->setText(confirmButtonText(pending));
    m_confirmButton->updateGeometry();
}

// Creates or updates one row per member, then drops and reorders. The loop reads state.detail, so
// shownMembers must return nothing when no detail is loaded.
void ManageSection::showMembers(const GroupsState &state, const GroupsRecords &records) {
    QList<QWidget *> rows;
    QSet<QString> present;
    for (const GroupMember &m : shownMembers(state, records)) {
        present.insert(m.userId);
        // Null for an unknown id. The row is then created and connected once, and later refreshes
        // reuse it.
        MemberRow *row = m_memberRows.value(m.userId);
        if (!row) {
            row = new MemberRow(m.userId, m_memberLayout->parentWidget());
            connect(row, &MemberRow::dragStarted, this, &ManageSection::memberDragStarted);
            connect(row, &MemberRow::hideToggleRequested, this,
                    &ManageSection::hideToggleRequested);
            m_memberRows.insert(m.userId, row);
        }
        // The kind is compared as well as the id, so dragging a group cannot mark a member whose
        // id happens to be equal.
        const bool dragged = state.dragged && state.dragged->kind == DragKind::Member &&
                             state.dragged->id == m.userId;
        // Hidden state belongs to the pair of group and user, so the same person can be hidden in
        // one group and visible in another.
        row->setMember(m, m.userId == m_me,
                       records.hidden.contains(friendKey(state.detail->group.id, m.userId)),
                       dragged);
        rows << row;
    }
    dropRowsNotIn(m_memberRows, present, m_memberLayout);
    placeRows(m_memberLayout, 0, rows);
}

// Gives the user ids in the order of the layout's items, as they are placed on screen.
QStringList ManageSection::memberRowOrder() const {
    QStringList out;
    for (int i = 0; i < m_memberLayout->count(); ++i)
        if (auto *row = qobject_cast<MemberRow *>(m_memberLayout->itemAt(i)->widget()))
            out << row->userId();
    return out;
}

// Draws the dividing line along the top edge; the section's top margin of 9 keeps the contents
// clear of it.
void ManageSection::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(kGrey200);
    p.drawLine(0, 0, width(), 0);
}

} // namespace nookling::ui::groups
