/*
 * Lets the user edit expression, text, Working and Sleep, and leads to the character, groups and
 * settings panels. The edits live in m_choices; clicks on expressions and switches dispatch them
 * as a preview over m_stored, while typing updates only the choices. save dispatches the
 * differences from m_stored and cancel dispatches CloseEditor, both after asking the groups and
 * settings panels to close. For groups, settings and always-on-top the buttons only call
 * callbacks: the flags here change when the owner calls the matching setter.
 */
#include "ui/panels/statuseditor.h"

#include "ui/panels/characterpanel.h"
#include "ui/panels/editorbuttons.h"
#include "ui/panels/palette.h"
#include "ui/panels/switchrow.h"
#include "ui/sprites/softshadow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace nookling::ui::panels {

namespace {
const QString kOnTopTip = QStringLiteral("비가시모드로 전환 (바탕화면 위)");
const QString kNotOnTopTip = QStringLiteral("가시모드로 전환 (모든 창 위)");

// Covers just the parts of the record whose change makes setState send a new preview; a different
// status text, for instance, does not count.
bool sameLook(const AvatarState &a, const AvatarState &b) {
    return a.hairId == b.hairId && a.weaponId == b.weaponId &&
           a.layerVisibility == b.layerVisibility;
}
} // namespace

StatusEditor::StatusEditor(const AvatarState &stored, StatusEditorCallbacks callbacks,
                           QWidget *parent, Scheduler *scheduler)
    : QWidget(parent), m_stored(stored), m_cb(std::move(callbacks)),
      m_choices(EditorChoices::from(stored)), m_scheduler(scheduler) {
    setProperty("nooklingRegion", QStringLiteral("status-editor"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedWidth(kEditorWidth);
    palette::applyPanelPalette(this);
    setGraphicsEffect(
        new SoftShadowEffect(16, QPointF(0, 4), palette::withOpacity(Qt::black, 0.18), this));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(13, 13, 13, 13); // 12 padding inside a 1-px border
    column->setSpacing(8);
    // The three builders append to layout(), so the column must exist first and their order is the
    // order on screen.
    buildTop();
    buildRows();
    buildBottom();
    adjustSize();

    // Keys anywhere in the window while the editor exists.
    qApp->installEventFilter(this);
    // The first preview goes out once the editor is in place, like any later one.
    QMetaObject::invokeMethod(this, &StatusEditor::sendPreview, Qt::QueuedConnection);
}

StatusEditor::~StatusEditor() {
    // The panel is a child of the editor's parent, so Qt would not delete it along with the
    // editor. If the parent has already deleted it, the QPointer is null and the delete does
    // nothing.
    delete m_characterPanel.data();
}

void StatusEditor::buildTop() {
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    for (const QString &expression : kExpressions) {
        auto *button = new ExpressionButton(expression, this);
        // An ignored width hint plus equal stretch makes the buttons share the row evenly,
        // whatever their content.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setSelected(expression == m_choices.expression);
        connect(button, &QAbstractButton::clicked, this,
                [this, expression] { chooseExpression(expression); });
        row->addWidget(button, 1);
        m_expressions << button;
    }
    static_cast<QVBoxLayout *>(layout())->addLayout(row);

    m_text = new QLineEdit(this);
    m_text->setPlaceholderText(QStringLiteral("What's up?"));
    m_text->setFont(pixelFont(12));
    m_text->setFrame(false);
    m_text->setStyleSheet(palette::fieldStyleSheet());
    m_limit = new Utf16LimitValidator(kStatusTextLimit, m_text);
    // A longer text from the server shows whole; only typing is limited.
    m_limit->setTextUnlimited(m_choices.text);
    m_text->setCursorPosition(0);
    m_text->end(false);
    // Connected after the initial text is set, so the handler sees later changes only.
    connect(m_text, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_choices.text = t; });
    layout()->addWidget(m_text);
}

void StatusEditor::buildRows() {
    m_working = new SwitchRow(QStringLiteral("Working"), palette::kGreen500, this);
    m_sleep = new SwitchRow(QStringLiteral("Sleep"), palette::kIndigo500, this);
    m_characterRow = new RowButton(QStringLiteral("Character"), this);
    m_groupsRow = new RowButton(QStringLiteral("Groups"), this);
    // Both switches must exist by now; this shows the initial choices on them.
    syncSwitches();
    // Clicks flip the choices; the buttons then show the choices (so a click
    // on Working also turns Sleep off on screen).
    connect(m_working, &QAbstractButton::clicked, this, [this] {
        m_choices.toggleWorking();
        syncSwitches();
        sendPreview();
    });
    connect(m_sleep, &QAbstractButton::clicked, this, [this] {
        m_choices.toggleSleep();
        syncSwitches();
        sendPreview();
    });
    connect(m_characterRow, &QAbstractButton::clicked, this, &StatusEditor::toggleCharacter);
    connect(m_groupsRow, &QAbstractButton::clicked, this, &StatusEditor::toggleGroups);
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_working, m_sleep, m_characterRow, m_groupsRow})
        layout()->addWidget(w);
}

void StatusEditor::buildBottom() {
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_quit = new SquareButton(this);
    m_quit->setLook(SquareButton::Look::Danger);
    m_quit->setText(QStringLiteral("\u23FB"));
    m_quit->setIcon(SquareButton::Icon::Power);
    m_quit->setToolTip(QStringLiteral("Quit"));
    m_quit->setAccessibleName(QStringLiteral("Quit"));
    connect(m_quit, &QAbstractButton::clicked, this, [this] {
        // Callbacks may be left unset, so they are tested before a call here and elsewhere in the
        // editor.
        if (m_cb.quitApp)
            m_cb.quitApp();
    });

    m_onTop = new SquareButton(this);
    connect(m_onTop, &QAbstractButton::clicked, this, &StatusEditor::toggleAlwaysOnTop);

    m_settings = new SquareButton(this);
    m_settings->setText(QStringLiteral("\u2699"));
    m_settings->setToolTip(QStringLiteral("Settings"));
    m_settings->setAccessibleName(QStringLiteral("Settings"));
    connect(m_settings, &QAbstractButton::clicked, this, &StatusEditor::toggleSettings);

    m_cancel = new ActionButton(QStringLiteral("Cancel"), ActionButton::Look::Plain, this);
    connect(m_cancel, &QAbstractButton::clicked, this, &StatusEditor::cancel);
    m_save = new ActionButton(QStringLiteral("Save"), ActionButton::Look::Primary, this);
    connect(m_save, &QAbstractButton::clicked, this, &StatusEditor::save);

    row->addWidget(m_quit, 0, Qt::AlignVCenter);
    row->addWidget(m_onTop, 0, Qt::AlignVCenter);
    row->addWidget(m_settings, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
    // Applies the look, icon and tips of the initial flags, which needs both buttons built.
    setAlwaysOnTop(m_alwaysOnTop);
    setSettingsOpen(m_settingsOpen);
}

void StatusEditor::setPos(QPoint catPos) {
    m_catPos = catPos;
    place();
}

void StatusEditor::place() {
    // The left edge is worked out again only for a new x, so a vertical move or a resized window
    // does not make the editor jump sideways. The optional starts empty, so the first call
    // computes it even for x = 0.
    if (m_placedForX != m_catPos.x()) {
        // As a window of its own the editor measures against the screen, otherwise against the
        // window that holds it; without a screen the width is 0.
        const int windowWidth =
            isWindow() ? (screen() ? screen()->size().width() : 0) : window()->width();
        m_left = editorLeft(m_catPos.x(), windowWidth);
        m_placedForX = m_catPos.x();
    }
    // A top-level editor is not moved here, but m_left is still kept for sidePanelX.
    if (!isWindow())
        move(m_left, m_catPos.y());
}

int StatusEditor::sidePanelX() const {
    const int windowWidth =
        isWindow() ? (screen() ? screen()->size().width() : 0) : window()->width();
    // Relies on m_left, so the result is meaningful only after place has run.
    return sidePanelLeft(m_left, windowWidth);
}

void StatusEditor::setState(const AvatarState &stored) {
    const bool lookChanged = !sameLook(stored, m_stored);
    // Stored before the preview goes out, because the preview is built on it. m_choices stays
    // untouched, so unsaved edits survive a new record.
    m_stored = stored;
    if (lookChanged)
        sendPreview();
}

void StatusEditor::setGroupsOpen(bool open) {
    // Nothing changes on screen here; toggleGroups reads the flag to decide between opening and
    // closing.
    m_groupsOpen = open;
}

void StatusEditor::setAlwaysOnTop(bool onTop) {
    m_alwaysOnTop = onTop;
    m_onTop->setLook(onTop ? SquareButton::Look::Active : SquareButton::Look::Normal);
    m_onTop->setIcon(onTop ? SquareButton::Icon::EyeOpen : SquareButton::Icon::EyeClosed);
    m_onTop->setToolTip(onTop ? kOnTopTip : kNotOnTopTip);
    m_onTop->setAccessibleName(onTop ? kOnTopTip : kNotOnTopTip);
}

void StatusEditor::setSettingsOpen(bool open) {
    m_settingsOpen = open;
    m_settings->setLook(open ? SquareButton::Look::Active : SquareButton::Look::Normal);
}

void StatusEditor::sendPreview() {
    if (m_cb.dispatch)
        m_cb.dispatch(m_choices.preview(m_stored));
}

void StatusEditor::chooseExpression(const QString &expression) {
    m_choices.expression = expression;
    // One pass both marks the new button and clears the former one.
    for (ExpressionButton *b : std::as_const(m_expressions))
        b->setSelected(b->expression() == expression);
    sendPreview();
}

void StatusEditor::syncSwitches() {
    // setChecked does not emit clicked, so this cannot run the click handlers again.
    m_working->setChecked(m_choices.working);
    m_sleep->setChecked(m_choices.sleep);
}

void StatusEditor::setReducedMotion(bool on) {
    // Remembered as well as passed on, so a panel opened later starts with the right setting.
    m_reducedMotion = on;
    if (m_characterPanel)
        m_characterPanel->setReducedMotion(on);
}

// Creates or removes the character panel to match `open`. Repeating the current state creates no
// second panel and emits no signal, so callers need not check first.
void StatusEditor::setCharacterOpen(bool open) {
    m_choices.characterOpen = open;
    if (open && !m_characterPanel) {
        // Parented beside the editor, since a child would be clipped to the editor's own area. The
        // position is taken once, at opening.
        m_characterPanel = new CharacterPanel(
            QPoint(sidePanelX(), m_catPos.y()), [this] { setCharacterOpen(false); }, parentWidget(),
            idlePreviewSheet(), m_scheduler);
        m_characterPanel->setReducedMotion(m_reducedMotion);
        m_characterPanel->show();
        m_characterPanel->raise();
        emit characterPanelChanged(m_characterPanel);
    } else if (!open && m_characterPanel) {
        // Closed from its own button: let the click finish before it goes.
        m_characterPanel->hide();
        m_characterPanel->deleteLater();
        // deleteLater leaves the QPointer set until the event loop deletes the panel. Clearing it
        // now lets an immediate reopening create a new panel, and listeners already see null.
        m_characterPanel = nullptr;
        emit characterPanelChanged(nullptr);
    }
}

// Leaves the character panel alone, because toggleCharacter calls this right after opening it.
void StatusEditor::closeOtherPanels() {
    if (m_cb.onToggleGroups)
        m_cb.onToggleGroups(false);
    if (m_cb.onToggleSettings)
        m_cb.onToggleSettings(std::nullopt);
}

void StatusEditor::toggleCharacter() {
    const bool open = !m_choices.characterOpen;
    setCharacterOpen(open);
    if (open)
        closeOtherPanels();
}

void StatusEditor::toggleGroups() {
    // Worked out before the callback, which may lead back to setGroupsOpen and change the flag.
    const bool open = !m_groupsOpen;
    if (m_cb.onToggleGroups)
        m_cb.onToggleGroups(open);
    if (open) {
        setCharacterOpen(false);
        if (m_cb.onToggleSettings)
            m_cb.onToggleSettings(std::nullopt);
    }
}

void StatusEditor::toggleSettings() {
    // Closing leaves the other panels as they are; only opening, below, closes them.
    if (m_settingsOpen) {
        if (m_cb.onToggleSettings)
            m_cb.onToggleSettings(std::nullopt);
        return;
    }
    // Settings opens at the same place as the character panel, beside the editor and level with
    // the cat, so the two must not be open together.
    if (m_cb.onToggleSettings)
        m_cb.onToggleSettings(QPoint(sidePanelX(), m_catPos.y()));
    setCharacterOpen(false);
    if (m_cb.onToggleGroups)
        m_cb.onToggleGroups(false);
}

void StatusEditor::toggleAlwaysOnTop() {
    // m_alwaysOnTop is not changed here, so the button keeps its look until setAlwaysOnTop is
    // called. One callback reports the choice, the other applies it to the window.
    const bool next = !m_alwaysOnTop;
    if (m_cb.onToggleAlwaysOnTop)
        m_cb.onToggleAlwaysOnTop(next);
    if (m_cb.setWindowAlwaysOnTop)
        m_cb.setWindowAlwaysOnTop(next);
}

void StatusEditor::save() {
    // Set first, so that eventFilter ignores further shortcuts from here on, even while the panels
    // are closing.
    m_finished = true;
    closeOtherPanels();
    // The store closes the editor on this action; nothing of `this` is used after it.
    const actions::ApplyEditorChanges changes = m_choices.changes(m_stored);
    // Calls a local copy: if the dispatch destroys the editor, m_cb goes with it, but the function
    // being run stays alive.
    if (auto dispatch = m_cb.dispatch)
        dispatch(changes);
}

void StatusEditor::cancel() {
    m_finished = true;
    closeOtherPanels();
    // Copied for the same reason as in save, since closing can destroy the editor during the call.
    if (auto dispatch = m_cb.dispatch)
        dispatch(actions::CloseEditor{});
}

void StatusEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Gives the editor a position even if setPos was never called.
    place();
    // Typing needs the overlay to be the active window (it seldom is).
    window()->activateWindow();
    m_text->setFocus(Qt::OtherFocusReason);
}

bool StatusEditor::eventFilter(QObject *watched, QEvent *event) {
    // A saved or cancelled editor may wait for its deletion: it takes no more keys.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || m_finished || !isVisible())
        return false;
    // The cast is valid because non-widgets were turned away above. That test also skips the
    // window object, which Qt hands a key press before the widget gets it.
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != window())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape) {
        cancel();
        // Returning true swallows the key, so the focused widget does not act on it as well.
        return true;
    }
    // Return is the main key and Enter the one on the keypad. Without a modifier either one passes
    // on to the focused widget.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // On macOS Qt reports Command as Control and the Control key as Meta, so either of them saves
    // there.
    if (enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        save();
        return true;
    }
    return false;
}

void StatusEditor::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::withOpacity(Qt::black, 0.12), 1));
    p.setBrush(palette::kPanelFill);
    // Inset by half a pixel for a sharp 1-px border; the radius of 7.5 at the pen's centre makes 8
    // at the outer edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

} // namespace nookling::ui::panels
