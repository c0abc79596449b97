/*
 * Shows the monitor in use as one row and, when it is clicked, the connected monitors as rows
 * under it. refresh() is the path that brings everything up to date: it reads the screen source,
 * sets the row's text, rebuilds the options and hides the widget when monitorChoiceOffered() says
 * no. A pick is only handed to the settings provider, whose desktopChanged signal leads back to
 * refresh().
 */
#include "ui/panels/monitorpicker.h"

#include "core/settings/notificationpreferences.h"
#include "ui/panels/palette.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace nookling::ui::panels {

namespace {
// Rows keep the switch rows' height and the section's gap, so the section
// reads as one column.
constexpr int kRowGap = 8;
constexpr int kValueGap = 10;

BoxStyle rowStyle(bool chosen) {
    BoxStyle s;
    s.background = chosen ? palette::kEmerald50 : palette::kWhite;
    s.border = chosen ? palette::kGreen200 : palette::kGrey200;
    s.text = chosen ? palette::kEmerald700 : palette::kGrey700;
    s.radius = 7;
    return s;
}

// A full-width row: its label at the left, `value` (grey) at the right.
class PickerRow : public BoxButton {
public:
    explicit PickerRow(QWidget *parent) : BoxButton(parent) {
        setFont(pixelFont(12));
        setPadding(7, 8);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setValue(const QString &value) {
        m_value = value;
        // The size hint includes the value's width, so the layout has to ask for it again.
        updateGeometry();
        update();
    }
    QString value() const { return m_value; }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int content = std::max(fm.height(), kSwitchTrackH);
        // The 9 and the 8 are each one pixel more than the padding set in the constructor.
        return QSize(fm.horizontalAdvance(text()) + kValueGap + fm.horizontalAdvance(m_value) +
                         2 * 9,
                     content + 2 * 8);
    }

protected:
    void paintContent(QPainter &p, const QRect &r) override {
        p.setFont(font());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
        if (m_value.isEmpty())
            return;
        const QFontMetrics fm(font());
        // The value gets what the label and the gap leave: of 200 px with a 60 px label, 130 px. A
        // label wider than the row gives 0, not a negative width.
        const int room = std::max(0, r.width() - fm.horizontalAdvance(text()) - kValueGap);
        p.setPen(palette::kGrey500);
        p.drawText(r, Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(m_value, Qt::ElideMiddle, room));
    }

private:
    QString m_value;
};
} // namespace

MonitorList applicationScreens() {
    MonitorList list;
    for (const QScreen *screen : QGuiApplication::screens())
        list.monitors << MonitorEntry{screen->name(), screen->geometry()};
    // Without a primary screen the name keeps its default, and no option is marked "primary".
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        list.primary = primary->name();
    return list;
}

MonitorPicker::MonitorPicker(SettingsProvider &settings, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_source(applicationScreens) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowGap);
    m_row = new PickerRow(this);
    m_row->setText(QStringLiteral("Monitor"));
    m_row->setBoxStyle(rowStyle(false));
    connect(m_row, &QAbstractButton::clicked, this, [this] { setOpen(!m_open); });
    column->addWidget(m_row);

    connect(&m_settings, &SettingsProvider::desktopChanged, this, &MonitorPicker::refresh);
    // Queued: a screen being removed may still be listed while its notice runs.
    connect(qApp, &QGuiApplication::screenAdded, this, &MonitorPicker::refresh,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &MonitorPicker::refresh,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &MonitorPicker::refresh,
            Qt::QueuedConnection);
    refresh();
}

void MonitorPicker::setScreenSource(ScreenSource source) {
    m_source = std::move(source);
    refresh();
}

void MonitorPicker::refresh() {
    m_screens = m_source ? m_source() : MonitorList{};
    const QString shown = shownChoice();
    auto *row = static_cast<PickerRow *>(m_row);
    row->setValue(shown);
    row->setAccessibleName(QStringLiteral("Monitor: ") + shown);
    rebuildOptions();
    const bool offered =
        monitorChoiceOffered(m_settings.desktopPreferences().monitor, m_screens.monitors);
    // Closed before hiding, so the list is folded when the widget is offered again.
    if (!offered)
        setOpen(false);
    setVisible(offered);
}

QString MonitorPicker::shownChoice() const {
    const QString preferred = m_settings.desktopPreferences().monitor;
    // chooseMonitor() may settle on another screen than the stored one. With "HDMI-1" stored and
    // only "eDP-1" connected, the names differ and the row reads "HDMI-1 (not connected)".
    const auto chosen = chooseMonitor(preferred, m_screens.monitors, m_screens.primary);
    if (!preferred.isEmpty() && (!chosen || m_screens.monitors[*chosen].name != preferred))
        return preferred + QStringLiteral(" (not connected)");
    return chosen ? monitorLabel(m_screens.monitors[*chosen]) : QString();
}

void MonitorPicker::rebuildOptions() {
    // An option's own click leads here: it goes once its signal has returned.
    for (BoxButton *old : std::as_const(m_options)) {
        // Deletion waits for the event loop, so the old row is hidden at once; otherwise it would
        // stand beside its replacement until then.
        old->hide();
        old->deleteLater();
    }
    m_options.clear();
    const QString preferred = m_settings.desktopPreferences().monitor;
    const auto chosen = chooseMonitor(preferred, m_screens.monitors, m_screens.primary);
    for (qsizetype i = 0; i < m_screens.monitors.size(); ++i) {
        const MonitorEntry monitor = m_screens.monitors[i];
        auto *option = new PickerRow(this);
        option->setText(monitorLabel(monitor));
        option->setAccessibleName(monitorLabel(monitor));
        if (monitor.name == m_screens.primary)
            option->setValue(QStringLiteral("primary"));
        // With no chosen monitor the optional is empty and equals no index, so no row is
        // highlighted.
        option->setBoxStyle(rowStyle(chosen == i));
        // The name is captured by value because storing it leads to refresh(), which replaces
        // m_screens and this very list of options.
        connect(option, &QAbstractButton::clicked, this, [this, name = monitor.name] {
            // Closing comes first: the rows rebuilt during setMonitor() read m_open and stay
            // hidden, and the list also closes when the same monitor is picked again.
            setOpen(false);
            m_settings.setMonitor(name); // refreshes through desktopChanged
        });
        option->setVisible(m_open);
        // Appended in the order of the screens, so the options stay below the main row.
        layout()->addWidget(option);
        m_options << option;
    }
}

void MonitorPicker::setOpen(bool open) {
    if (m_open == open)
        return;
    m_open = open;
    for (BoxButton *option : m_options)
        option->setVisible(open);
}

} // namespace nookling::ui::panels
