/*
 * Builds the settings panel as one scrolling column of sections and keeps it in step with the
 * avatar store and the settings provider. A click on a switch writes to the provider, and the sync
 * methods read the recorded value back into the row. The AFK threshold is instead edited in
 * m_minutes and dispatched only by save(). Account deletion passes through applyDeletion(), which
 * changes the state, and syncDeletion(), which shows the matching footer. The sync methods use the
 * widgets without null checks, so the constructor builds every section before it calls them.
 */
#include "ui/panels/settingspanel.h"

#include "core/avatar/avatarstore.h"
#include "core/settings/switchpreferences.h"
#include "ui/panels/afkslider.h"
#include "ui/panels/boxbutton.h"
#include "ui/panels/monitorpicker.h"
#include "ui/panels/palette.h"
#include "ui/panels/paneldragcontroller.h"
#include "ui/panels/settingswraplayout.h"
#include "ui/panels/switchrow.h"
#include "ui/sprites/softshadow.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nookling::ui::panels {

namespace {
// Counted from the panel's outer edge, so it includes the 1-px border.
constexpr int kPadding = 12;
constexpr int kGap = 10;
constexpr int kSectionGap = 8;
constexpr int kFooterGap = 6;
// Section titles set no size of their own and take the page's default.
constexpr int kSectionTitlePx = 16;

BoxStyle boxStyle(QColor bg, QColor border, QColor text, qreal radius = 7) {
    BoxStyle s;
    s.background = bg;
    s.border = border;
    s.text = text;
    s.radius = radius;
    return s;
}

enum class Look { Plain, Red, Save };

// The text is also set as the accessible name. Code that changes the text later has to set both,
// as syncDeletion() does for the confirm button.
BoxButton *makeButton(const QString &text, Look look, QWidget *parent) {
    auto *button = new BoxButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setFont(pixelFont(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    switch (look) {
    case Look::Plain:
        button->setBoxStyle(boxStyle(Qt::white, palette::kGrey300, palette::kGrey700));
        button->setPadding(7, 9);
        break;
    case Look::Red:
        button->setBoxStyle(boxStyle(palette::kRose50, palette::kRose200, palette::kRose700));
        button->setPadding(7, 9);
        break;
    case Look::Save:
        button->setBoxStyle(boxStyle(palette::kEmerald500, palette::kEmerald500, Qt::white));
        button->setPadding(5, 12);
        break;
    }
    return button;
}

QLabel *makeText(const QString &text, int pixelSize, int weight, QColor colour, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(pixelFont(pixelSize, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    // A QLabel otherwise guesses the format and would render text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A block of the panel under a thin rule: 1-px top border, 10 px above the content.
class RuledBlock : public QWidget {
public:
    explicit RuledBlock(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), palette::kGrey200);
    }
};

QVBoxLayout *sectionColumn(RuledBlock *section) {
    auto *column = new QVBoxLayout(section);
    // The first pixel row stays free for the rule that RuledBlock paints there; the other 10 are
    // the space below it.
    column->setContentsMargins(0, 1 + 10, 0, 0);
    column->setSpacing(kSectionGap);
    return column;
}

// One line of text cut with an ellipsis when it is wider than the room.
class ElidedText : public QWidget {
public:
    ElidedText(const QString &text, const QFont &font, QColor colour, QWidget *parent)
        : QWidget(parent), m_text(text), m_colour(colour) {
        setFont(font);
        setAccessibleName(text);
        // Ignored across, so a long email address cannot widen the column; the text takes the
        // width it is given and is cut while painting.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(font).height());
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(m_text), fontMetrics().height());
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(m_colour);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    QColor m_colour;
};

// The account's box: grey, rounded, the email above the id's first characters.
class AccountBlock : public QWidget {
public:
    explicit AccountBlock(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette::kGrey200, 1));
        p.setBrush(palette::kGrey50);
        // Half a pixel inwards, the 1-px pen covers whole pixels instead of blurring over two. The
        // radius of 6.5 runs along the middle of the line, which makes 7 at the outer edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
    }
};
// A row like the switch rows that folds the rows under it in and out: a
// chevron at the right points down while they show.
class DisclosureRow : public BoxButton {
public:
    DisclosureRow(const QString &label, QWidget *parent) : BoxButton(parent) {
        setText(label);
        setAccessibleName(label);
        setFont(pixelFont(12));
        setPadding(7, 8);
        setCheckable(true); // checked while the rows show
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setBoxStyle(panels::boxStyle(Qt::white, palette::kGrey200, palette::kGrey700));
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // The 40 px beyond the label hold the side padding and the chevron.
        return QSize(fm.horizontalAdvance(text()) + 40, std::max(fm.height(), 18) + 2 * 8);
    }

protected:
    void paintContent(QPainter &p, const QRect &r) override {
        p.setFont(font());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette::kGrey500, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // QRect::right() is the last pixel inside. In a content box from x 0 that is 200 px wide
        // it is 199, so the chevron is centred at 191 and, pointing down, spans 187 to 195.
        const QPointF c(r.right() - 8, r.center().y() + 0.5);
        const QPolygonF down{c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)};
        const QPolygonF right{c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)};
        p.drawPolyline(isChecked() ? down : right);
    }
};
// Records a key combination: clicked, it takes the keyboard and waits for
// modifiers with one key (Escape gives up); what it heard goes to `recorded`
// as text ("Ctrl+Alt+K"), to be checked by parseShortcut().
class RecordRow : public BoxButton {
public:
    // Told true when recording starts and false when it ends, be it by Escape, an accepted
    // combination, loss of focus or destruction. The m_recording checks in start() and stop() keep
    // the two calls paired.
    std::function<void(bool recording)> recordingChanged;
    // Called with an accepted combination while recording is still on, so before
    // recordingChanged(false).
    std::function<void(const QString &combination)> recorded;

    explicit RecordRow(QWidget *parent) : BoxButton(parent) {
        setFont(pixelFont(12));
        setPadding(7, 8);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setBoxStyle(panels::boxStyle(Qt::white, palette::kGrey200, palette::kGrey700));
        showIdle();
        connect(this, &QAbstractButton::clicked, this, [this] { start(); });
    }
    ~RecordRow() override { stop(); } // a panel closed while recording gives the keys back
    RecordRow(const RecordRow &) = delete;
    RecordRow &operator=(const RecordRow &) = delete;
    bool isRecording() const { return m_recording; }
    void stop() {
        if (!m_recording)
            return;
        // Cleared before anything else, so a second stop() caused by the steps below, such as one
        // from focusOutEvent(), returns at once.
        m_recording = false;
        releaseKeyboard();
        showIdle();
        if (recordingChanged)
            recordingChanged(false);
    }

protected:
    // While recording, no key press reaches BoxButton, so Space does not click the row. Keys that
    // make no valid combination are dropped and the row goes on listening.
    void keyPressEvent(QKeyEvent *event) override {
        if (!m_recording)
            return BoxButton::keyPressEvent(event);
        if (event->key() == Qt::Key_Escape)
            return stop();
        const QString key = keyName(event->key());
        if (key.isEmpty())
            return; // a modifier alone, or a key a shortcut cannot use
        QStringList parts;
        // Modifiers are written in a fixed order, however they were pressed: Shift, then Ctrl,
        // then K still gives "Ctrl+Shift+K".
        const Qt::KeyboardModifiers m = event->modifiers();
        if (m & Qt::ControlModifier)
            parts << QStringLiteral("Ctrl");
        if (m & Qt::AltModifier)
            parts << QStringLiteral("Alt");
        if (m & Qt::ShiftModifier)
            parts << QStringLiteral("Shift");
        if (m & Qt::MetaModifier)
            parts << QStringLiteral("Super");
        parts << key;
        const QString combination = parts.join(u'+');
        if (!parseShortcut(combination))
            return; // not a combination (no Ctrl, Alt or Super): keep listening
        // Taken before the old one would come back with the stop.
        if (recorded)
            recorded(combination);
        stop();
    }
    void paintContent(QPainter &p, const QRect &r) override {
        p.setFont(font());
        p.setPen(m_recording ? palette::kEmerald500 : palette::kGrey700);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    // Recording holds the keyboard, so it must not go on once the user has moved elsewhere.
    void focusOutEvent(QFocusEvent *event) override {
        BoxButton::focusOutEvent(event);
        stop();
    }

private:
    // Gives the name of a key that may end a combination, or an empty string for keys outside A to
    // Z, 0 to 9 and F1 to F12.
    static QString keyName(int key) {
        // For letters and digits Qt's key codes equal the character codes, so Qt::Key_K turns
        // directly into "K".
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            return QString(QChar(key));
        // The function keys' codes are consecutive: Key_F5 less Key_F1 is 4, and adding 1 gives
        // "F5".
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
        return {};
    }
    void start() {
        if (m_recording)
            return;
        m_recording = true;
        setText(QStringLiteral("Press the new keys (Esc to cancel)"));
        setAccessibleName(text());
        // Announced before the keyboard is grabbed, so the listener can prepare before the first
        // key is heard.
        if (recordingChanged)
            recordingChanged(true);
        window()->activateWindow();
        // Focus is taken besides the grab, so that leaving the row raises focusOutEvent() and ends
        // the recording.
        setFocus(Qt::OtherFocusReason);
        grabKeyboard();
    }
    void showIdle() {
        setText(QStringLiteral("Record another shortcut"));
        setAccessibleName(text());
    }
    bool m_recording = false;
};
} // namespace

SettingsPanel::SettingsPanel(AvatarStore &avatar, SettingsProvider &settings, Account account,
                             std::optional<QPoint> initialPosition, QWidget *parent)
    : QWidget(parent), m_avatar(avatar), m_settings(settings), m_account(std::move(account)),
      m_minutes(thresholdMinutes(avatar.state().afkThresholdMs)) {
    // Marks the panel as something the pointer works on, so clicks are not
    // passed through to the desktop over it.
    setProperty("nooklingRegion", QStringLiteral("settings-panel"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedWidth(kWidth);
    palette::applyPanelPalette(this);
    setGraphicsEffect(new SoftShadowEffect(34, QPointF(0, 12),
                                           palette::withOpacity(palette::kSlate900, 0.24), this));

    // Everything scrolls, the header included, inside the 1-px border.
    auto *outer = new QVBoxLayout(this);
    // Keeps the content off the border that paintEvent() draws. fitHeight() counts the same
    // pixels, as 2 in the width and 2 in the height.
    outer->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content follows the viewport's width, so texts and buttons wrap instead of running out
    // at the side, where there is no scroll bar.
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // A slim bar that stays clear of the rounded corners.
    m_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { width: 8px; background: transparent; margin: 6px 2px 6px 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
            " min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(palette::kGrey300.name()));
    outer->addWidget(m_scroll);

    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it.
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    // One pixel less than kPadding, since the outer layout already leaves one for the border: 11 +
    // 1 = 12.
    column->setContentsMargins(kPadding - 1, kPadding - 1, kPadding - 1, kPadding - 1);
    column->setSpacing(kGap);
    column->addWidget(buildHeader());
    column->addWidget(buildAfkSection());
    column->addWidget(buildNotificationsSection());
    column->addWidget(buildDesktopSection());
    column->addWidget(buildAccountSection());
    column->addWidget(buildFooter());
    m_scroll->setWidget(m_content);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which switches the content's background fill on. A filled
    // content would cover the card that paintEvent() draws beneath it.
    m_content->setAutoFillBackground(false);
    m_content->installEventFilter(this);

    // Reaches m_pill, m_ticks and, through syncSave(), m_save, so both the AFK section and the
    // footer have to exist by now.
    setMinutes(m_minutes);
    syncSwitches();
    syncDesktopSwitches();
    syncSwitchRows();
    syncDeletion();
    // A new state only updates the Save button. m_minutes is left alone, so a change the user has
    // not saved yet survives it.
    connect(&m_avatar, &AvatarStore::stateChanged, this, &SettingsPanel::syncSave);
    connect(&m_settings, &SettingsProvider::changed, this, &SettingsPanel::syncSwitches);
    connect(&m_settings, &SettingsProvider::desktopChanged, this,
            &SettingsPanel::syncDesktopSwitches);
    connect(&m_settings, &SettingsProvider::switchesChanged, this, &SettingsPanel::syncSwitchRows);

    // A given position wins; otherwise the default is worked out from the parent's width, or from
    // 0 without a parent.
    const QPoint start = initialPosition.value_or(
        defaultSettingsPanelPosition(parentWidget() ? parentWidget()->width() : 0));
    m_drag = new PanelDragController(start, kWidth, kDefaultMinVisibleHeight, this);
    m_drag->attach(m_title);
    // The controller only calculates and reports positions; this connection is what moves the
    // widget.
    connect(m_drag, &PanelDragController::positionChanged, this, [this](QPoint p) { move(p); });
    move(start);

    // The parent's height limits the panel's, so its resizes are watched in eventFilter().
    if (parentWidget())
        parentWidget()->installEventFilter(this);
    fitHeight();
}

QWidget *SettingsPanel::buildHeader() {
    auto *header = new QWidget(m_content);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_title = makeText(QStringLiteral("Settings"), 14, 700, palette::kInk, header);
    m_title->setContentsMargins(0, 3, 0, 3);
    m_title->setCursor(Qt::OpenHandCursor);
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    // The title is the drag handle, and expanding makes the whole strip left of the close button
    // draggable.
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_title);

    m_close = new BoxButton(header);
    m_close->setText(QStringLiteral("x"));
    m_close->setAccessibleName(QStringLiteral("Close settings"));
    m_close->setFont(pixelFont(12));
    m_close->setFixedSize(24, 24);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::TabFocus);
    m_close->setBoxStyle(boxStyle(palette::kGrey50, palette::kGrey200, palette::kGrey600, 6));
    // Only asks to be closed; hiding or deleting the panel is left to whoever listens.
    connect(m_close, &QAbstractButton::clicked, this, &SettingsPanel::closeRequested);
    row->addWidget(m_close);
    return header;
}

QWidget *SettingsPanel::buildAfkSection() {
    auto *section = new RuledBlock(m_content);
    QVBoxLayout *column = sectionColumn(section);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(
        makeText(QStringLiteral("AFK"), kSectionTitlePx, 700, palette::kInk, section));
    titleRow->addStretch(1);
    m_pill = new MinutesPill(section);
    titleRow->addWidget(m_pill);
    column->addLayout(titleRow);

    m_slider = new AfkSlider(section);
    m_slider->setAccessibleName(QStringLiteral("AFK threshold in minutes"));
    // Values beyond the range (an unclamped threshold from the server) show
    // at the nearest end; the panel keeps the real one until the user moves.
    m_slider->setValue(m_minutes);
    // Connected after the first setValue(): a value clamped by the slider would otherwise arrive
    // in setMinutes() and replace the real threshold before the user touched anything.
    connect(m_slider, &QSlider::valueChanged, this, &SettingsPanel::setMinutes);
    column->addWidget(m_slider);

    m_ticks = new AfkTickRow(section);
    connect(m_ticks, &AfkTickRow::tickClicked, this, [this](int minutes) {
        // A slider that already stands at this tick emits no valueChanged, as can happen when the
        // real threshold lies beyond the range. The direct setMinutes() call makes the click count
        // then too.
        m_slider->setValue(minutes);
        setMinutes(minutes);
    });
    column->addWidget(m_ticks);
    return section;
}

QWidget *SettingsPanel::buildNotificationsSection() {
    auto *section = new RuledBlock(m_content);
    QVBoxLayout *column = sectionColumn(section);
    column->addWidget(
        makeText(QStringLiteral("Notifications"), kSectionTitlePx, 700, palette::kInk, section));
    const std::pair<NotificationPreference, QString> rows[] = {
        {NotificationPreference::ChatStatusToasts, QStringLiteral("Chat status")},
        {NotificationPreference::NudgeToasts, QStringLiteral("Nudge notice")},
        {NotificationPreference::NudgeSound, QStringLiteral("Nudge sound")},
    };
    for (const auto &[field, label] : rows) {
        auto *row = new SwitchRow(label, palette::kEmerald500, section);
        row->setAccessibleName(label);
        // The switch keeps no state of its own: a click asks for the flipped
        // preference and the provider's answer sets what it shows.
        connect(row, &QAbstractButton::clicked, this, [this, field = field] {
            // The new value is the opposite of the stored preference, not of what the row shows,
            // so the two cannot drift apart.
            m_settings.setNotificationPreference(field,
                                                 !preferenceValue(m_settings.preferences(), field));
            // Read back here as well, so the row is right even if the provider announces no
            // change.
            syncSwitches();
        });
        // syncSwitches() walks this map, so a row that is added to the table above is kept up to
        // date without further code.
        m_switches.insert(field, row);
        column->addWidget(row);
    }
    return section;
}

QWidget *SettingsPanel::buildDesktopSection() {
    auto *section = new RuledBlock(m_content);
    QVBoxLayout *column = sectionColumn(section);
    column->addWidget(
        makeText(QStringLiteral("Desktop"), kSectionTitlePx, 700, palette::kInk, section));
    m_monitor = new MonitorPicker(m_settings, section);
    column->addWidget(m_monitor);
    // Like the notification switches, these show what is recorded, never
    // their own guess: the stored preference, and the desktop's autostart
    // entry as it is after the write (a refused write leaves it as it was).
    m_hideBehindFullscreen = new SwitchRow(QStringLiteral("Hide behind full-screen apps"),
                                           palette::kEmerald500, section);
    connect(m_hideBehindFullscreen, &QAbstractButton::clicked, this, [this] {
        m_settings.setHideBehindFullscreen(!m_settings.desktopPreferences().hideBehindFullscreen);
        syncDesktopSwitches();
    });
    column->addWidget(m_hideBehindFullscreen);
    m_startAtLogin =
        new SwitchRow(QStringLiteral("Start at log-in"), palette::kEmerald500, section);
    connect(m_startAtLogin, &QAbstractButton::clicked, this, [this] {
        // Receives the provider's error text, which the panel does not display; the switch is set
        // from startAtLogin() afterwards.
        QString error;
        m_settings.setStartAtLogin(!m_settings.startAtLogin(), error);
        syncDesktopSwitches();
    });
    column->addWidget(m_startAtLogin);
    addSwitchRows(section, column);
    return section;
}

void SettingsPanel::addSwitchRows(QWidget *section, QVBoxLayout *column) {
    // Folded under one row while the panel opens, so the panel keeps its
    // height (and its footer on small screens) until the user asks for them.
    m_more = new DisclosureRow(QStringLiteral("More switches"), section);
    column->addWidget(m_more);
    // One container holds the extra rows, so folding them is a single visibility change. The
    // resulting layout request on the content leads to fitHeight().
    m_moreRows = new QWidget(section);
    auto *rows = new QVBoxLayout(m_moreRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kSectionGap);
    m_moreRows->hide();
    column->addWidget(m_moreRows);
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        m_moreRows->setVisible(!m_moreRows->isVisible());
        // The click has already toggled the checkable row; taking the state from the rows
        // themselves keeps the chevron true to what is shown.
        m_more->setChecked(m_moreRows->isVisible());
    });
    // Creates one provider-backed switch: `flip` inverts a setting, then all the rows are read
    // again. Rows appear in the order of these calls.
    const auto row = [&](const QString &label, auto flip) {
        auto *r = new SwitchRow(label, palette::kEmerald500, m_moreRows);
        r->setAccessibleName(label);
        // `flip` is copied into the connection because the clicks come long after this function
        // and its locals are gone.
        connect(r, &QAbstractButton::clicked, this, [this, flip] {
            flip(m_settings);
            syncSwitchRows();
        });
        rows->addWidget(r);
        return r;
    };
    // The shortcut's row names the combination it takes.
    m_shortcut =
        row(QStringLiteral("Hide/show with %1").arg(m_settings.switches().shortcut),
            [](SettingsProvider &s) { s.setToggleShortcut(!s.switches().toggleShortcut); });
    // Added at this point so that it stands directly under the shortcut it changes.
    addRecordRow(rows);
    m_appearOffline = row(QStringLiteral("Appear offline"), [](SettingsProvider &s) {
        s.setAppearOffline(!s.switches().appearOffline);
    });
    // Shows what applies now (the desktop's setting until the user picks).
    m_reducedMotion = row(QStringLiteral("Reduce motion"),
                          [](SettingsProvider &s) { s.setReducedMotion(!s.reducedMotion()); });
    m_rememberPlace = row(QStringLiteral("Remember the cat's place"), [](SettingsProvider &s) {
        s.setRememberCatPlace(!s.switches().rememberCatPlace);
    });
}

QWidget *SettingsPanel::buildAccountSection() {
    auto *section = new RuledBlock(m_content);
    QVBoxLayout *column = sectionColumn(section);
    column->addWidget(
        makeText(QStringLiteral("Account"), kSectionTitlePx, 700, palette::kInk, section));

    m_accountBlock = new AccountBlock(section);
    // The block shows only the start of the id, so the whole of it is offered as a tooltip.
    if (!m_account.userId.isEmpty())
        m_accountBlock->setToolTip(m_account.userId);
    auto *lines = new QVBoxLayout(m_accountBlock);
    lines->setContentsMargins(9, 8, 9, 8); // padding 7 × 8 inside a 1-px border
    lines->setSpacing(2);
    const QColor text(0x37, 0x41, 0x51);
    const QString email =
        m_account.email.isEmpty() ? QStringLiteral("Unknown account") : m_account.email;
    lines->addWidget(new ElidedText(email, pixelFont(12), text, m_accountBlock));
    if (!m_account.userId.isEmpty()) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        // An id such as "a1b2c3d4-e5f6" shows as "a1b2c3d4"; one shorter than 8 characters stays
        // whole.
        lines->addWidget(new ElidedText(m_account.userId.left(8), mono, text, m_accountBlock));
    }
    column->addWidget(m_accountBlock);
    return section;
}

// Creates the widgets for every stage of the deletion side by side in one row. syncDeletion() then
// decides which of them show, so none is created or destroyed when the stage changes.
QWidget *SettingsPanel::buildFooter() {
    auto *footer = new RuledBlock(m_content);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 1 + 10, 0, 0);
    row->setSpacing(kFooterGap);

    m_delete = makeButton(QStringLiteral("Delete account"), Look::Red, footer);
    connect(m_delete, &QAbstractButton::clicked, this,
            [this] { applyDeletion(DeletionAction::pressDelete()); });
    row->addWidget(m_delete, 0, Qt::AlignVCenter);

    // The question and its two buttons wrap onto more lines when the row is full.
    m_confirmGroup = new QWidget(footer);
    auto *wrap = new SettingsWrapLayout(m_confirmGroup, kFooterGap);
    // Starts empty; syncDeletion() fills in the question when it is about to be shown.
    m_question = makeText(QString(), 11, -1, palette::kGrey500, m_confirmGroup);
    m_cancel = makeButton(QStringLiteral("Cancel"), Look::Plain, m_confirmGroup);
    m_confirm = makeButton(QStringLiteral("Yes, delete"), Look::Red, m_confirmGroup);
    wrap->addWidget(m_question);
    wrap->addWidget(m_cancel);
    wrap->addWidget(m_confirm);
    QSizePolicy groupPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapping makes the group's height depend on its width, and the policy states that to the
    // layouts around it.
    groupPolicy.setHeightForWidth(true);
    m_confirmGroup->setSizePolicy(groupPolicy);
    connect(m_cancel, &QAbstractButton::clicked, this,
            [this] { applyDeletion(DeletionAction::cancel()); });
    connect(m_confirm, &QAbstractButton::clicked, this, &SettingsPanel::startDeletion);
    row->addWidget(m_confirmGroup, 1, Qt::AlignVCenter);

    m_deleting = makeText(QStringLiteral("Deleting\u2026"), 11, -1, palette::kGrey500, footer);
    row->addWidget(m_deleting, 0, Qt::AlignVCenter);

    m_signOut = makeButton(QStringLiteral("Sign out"), Look::Plain, footer);
    connect(m_signOut, &QAbstractButton::clicked, this, [this] {
        // A failed sign-out leaves the user signed in; there is nothing to show.
        const auto signOut = m_account.signOut;
        if (signOut)
            signOut([](bool) {});
    });
    row->addWidget(m_signOut, 0, Qt::AlignVCenter);
    // While the confirm group is hidden, this spacer takes the free width and keeps Save at the
    // right edge.
    row->addStretch(0);

    m_save = makeButton(QStringLiteral("Save"), Look::Save, footer);
    connect(m_save, &QAbstractButton::clicked, this, &SettingsPanel::save);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    return footer;
}

// The controller holds the position, so this is valid only once the constructor has created it.
QPoint SettingsPanel::position() const {
    return m_drag->position();
}

QWidget *SettingsPanel::titleWidget() const {
    return m_title;
}

QAbstractButton *SettingsPanel::closeButton() const {
    return m_close;
}

// Null for a preference that has no row.
SwitchRow *SettingsPanel::switchRow(NotificationPreference field) const {
    return m_switches.value(field);
}

QAbstractButton *SettingsPanel::recordShortcutRow() const {
    return m_record;
}

QAbstractButton *SettingsPanel::moreSwitchesRow() const {
    return m_more;
}

QAbstractButton *SettingsPanel::deleteButton() const {
    return m_delete;
}

QAbstractButton *SettingsPanel::cancelButton() const {
    return m_cancel;
}

QAbstractButton *SettingsPanel::confirmButton() const {
    return m_confirm;
}

QAbstractButton *SettingsPanel::signOutButton() const {
    return m_signOut;
}

QAbstractButton *SettingsPanel::saveButton() const {
    return m_save;
}

// Takes each new value, from the slider or from a tick, and passes it to the pill, the ticks and
// the Save button. The slider is not set here, because it would clamp a threshold beyond its
// range.
void SettingsPanel::setMinutes(int minutes) {
    m_minutes = minutes;
    m_pill->setMinutes(minutes);
    m_ticks->setValue(minutes);
    syncSave();
}

void SettingsPanel::save() {
    // Checked again here, so that a call with nothing to save dispatches nothing.
    if (!canSaveThreshold(m_minutes, m_avatar.state().afkThresholdMs))
        return;
    // The store counts in milliseconds: 15 minutes become 900000.
    m_avatar.dispatch(actions::SetAfkThreshold{double(m_minutes) * 60000.0});
    syncSave();
}

// Compares the edited minutes with the store's threshold, so it has to run when either side
// changes: from setMinutes(), after save() and on stateChanged.
void SettingsPanel::syncSave() {
    const bool enabled = canSaveThreshold(m_minutes, m_avatar.state().afkThresholdMs);
    m_save->setEnabled(enabled);
    m_save->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// setChecked() does not emit clicked, the signal the writes hang on, so syncing the rows never
// writes back to the provider.
void SettingsPanel::syncSwitches() {
    const NotificationPreferences &prefs = m_settings.preferences();
    for (auto it = m_switches.constBegin(); it != m_switches.constEnd(); ++it)
        it.value()->setChecked(preferenceValue(prefs, it.key()));
}

void SettingsPanel::syncDesktopSwitches() {
    m_hideBehindFullscreen->setChecked(m_settings.desktopPreferences().hideBehindFullscreen);
    m_startAtLogin->setChecked(m_settings.startAtLogin());
}

void SettingsPanel::addRecordRow(QVBoxLayout *rows) {
    // The local pointer keeps the RecordRow type, which the two callbacks below need.
    auto *record = new RecordRow(m_moreRows);
    m_record = record;
    // The old combination is given back while the keys are heard, so
    // pressing it does not hide the overlay meanwhile.
    // The provider outlives the panel; the row may stop while the panel goes.
    record->recordingChanged = [settings = &m_settings](bool recording) {
        settings->setShortcutPaused(recording);
    };
    // This callback may use the panel itself, since it runs only on a key press and never from the
    // row's destructor.
    record->recorded = [this](const QString &combination) {
        m_settings.setShortcut(combination);
        syncSwitchRows();
    };
    rows->addWidget(record);
}

void SettingsPanel::syncSwitchRows() {
    const SwitchPreferences &switches = m_settings.switches();
    // The label contains the combination, so it is rebuilt whenever a new one has been recorded.
    m_shortcut->setText(QStringLiteral("Hide/show with %1").arg(switches.shortcut));
    m_shortcut->setAccessibleName(m_shortcut->text());
    m_shortcut->setChecked(switches.toggleShortcut);
    m_appearOffline->setChecked(switches.appearOffline);
    m_reducedMotion->setChecked(m_settings.reducedMotion());
    m_rememberPlace->setChecked(switches.rememberCatPlace);
}

// The only place that changes m_deletion. An action that reduce() answers with the same state
// leaves the widgets untouched.
void SettingsPanel::applyDeletion(const DeletionAction &action) {
    const DeletionState next = reduce(m_deletion, action);
    if (next == m_deletion)
        return;
    m_deletion = next;
    syncDeletion();
}

void SettingsPanel::startDeletion() {
    // An unset callback counts as having no token.
    const bool hasToken = m_account.hasAccessToken && m_account.hasAccessToken();
    const DeletionState before = m_deletion;
    applyDeletion(DeletionAction::confirm(hasToken));
    // Goes on only when this very call entered Deleting. A second confirmation during a running
    // deletion sends no second request, and one that reduce() does not let through stops here.
    if (before == DeletionState::Deleting || m_deletion != DeletionState::Deleting)
        return;
    // The account is gone once the server agrees, so the sign-out follows even
    // when the panel was closed meanwhile. A successful sign-out removes the
    // panel, possibly inside the call: the callbacks are copies and check that
    // the panel still exists before touching it.
    const auto deleteAccount = m_account.deleteAccount;
    const auto signOut = m_account.signOut;
    // The state is already Deleting, so a missing callback has to be turned into a failure;
    // otherwise the footer would show "Deleting…" for good.
    if (!deleteAccount || !signOut) {
        applyDeletion(DeletionAction::fail());
        return;
    }
    // Becomes null by itself when the panel is destroyed, which lets the callbacks below tell
    // whether it still exists.
    QPointer<SettingsPanel> self(this);
    deleteAccount([self, signOut](bool deleted) {
        if (!deleted) {
            if (self)
                self->applyDeletion(DeletionAction::fail());
            return;
        }
        // Reached without looking at `self`, as the sign-out has to happen with or without a
        // panel. Only a failed one is reported back to it.
        signOut([self](bool signedOut) {
            if (self && !signedOut)
                self->applyDeletion(DeletionAction::fail());
        });
    });
}

// Shows one stage of the footer: the delete button when idle, the question with its two buttons
// while confirming or after an error, or the "Deleting…" text. Confirming and Error share their
// widgets and differ only in the wording.
void SettingsPanel::syncDeletion() {
    const bool asking =
        m_deletion == DeletionState::Confirming || m_deletion == DeletionState::Error;
    m_delete->setVisible(m_deletion == DeletionState::Idle);
    m_confirmGroup->setVisible(asking);
    m_deleting->setVisible(m_deletion == DeletionState::Deleting);
    if (asking) {
        m_question->setText(deletionQuestion(m_deletion));
        m_confirm->setText(deletionConfirmLabel(m_deletion));
        m_confirm->setAccessibleName(m_confirm->text());
        // The label may have changed its length, so the wrap layout has to measure the button
        // again.
        m_confirm->updateGeometry();
    }
}

// The panel is as tall as its content, at most the window's height less 40;
// beyond that the content scrolls.
void SettingsPanel::fitHeight() {
    // Without a parent there is no window to fit into, so the height is left unlimited.
    int limit = QWIDGETSIZE_MAX;
    if (parentWidget())
        limit = std::max(0, settingsPanelMaxHeight(parentWidget()->height()));
    const int innerWidth = kWidth - 2;
    int content = m_content->heightForWidth(innerWidth);
    // A negative answer means that the layout's height does not depend on its width, so the plain
    // size hint is used.
    if (content < 0)
        content = m_content->sizeHint().height();
    // The scroll bar only when the content cannot fit: otherwise a bar shown
    // for a moment while the content grows narrows it, and the narrower
    // content (wrapped further) would keep the bar for good.
    const bool fits = content + 2 <= limit;
    m_scroll->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setFixedHeight(fits ? content + 2 : limit);
}

bool SettingsPanel::eventFilter(QObject *watched, QEvent *event) {
    // The content gets a LayoutRequest when something in it changes size, such as the folded rows
    // or the footer's question; the parent's Resize changes the limit instead.
    if ((watched == m_content && event->type() == QEvent::LayoutRequest) ||
        (watched == parentWidget() && event->type() == QEvent::Resize))
        fitHeight();
    // The event is only observed, so the content and the parent still handle it themselves.
    return QWidget::eventFilter(watched, event);
}

void SettingsPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::kPanelBorder, 1));
    p.setBrush(palette::kPanelFill);
    // As with the account block, the line runs half a pixel inside the edge, and 7.5 there makes
    // an outer radius of 8.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

} // namespace nookling::ui::panels
