/*
 * Draws a labelled on/off switch on top of a checkable button and animates its knob. The toggled
 * signal starts m_knob, each value it produces is stored in m_progress and asks for a repaint, and
 * paintContent draws from m_progress rather than from the checked state.
 */
#include "ui/panels/switchrow.h"

#include "ui/panels/palette.h"

#include <QPainter>

namespace nookling::ui::panels {

namespace {
constexpr int kLabelGap = 10;
constexpr int kKnobMs = 140;
} // namespace

SwitchRow::SwitchRow(const QString &label, const QColor &onColour, QWidget *parent)
    : BoxButton(parent), m_onColour(onColour) {
    setText(label);
    setAccessibleName(label);
    setFont(pixelFont(12));
    setPadding(7, 8);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    BoxStyle style;
    style.background = Qt::white;
    style.border = palette::kGrey200;
    style.text = palette::kGrey700;
    style.radius = 7;
    setBoxStyle(style);
    m_knob.setDuration(kKnobMs);
    m_knob.setEasingCurve(cssEase());
    connect(&m_knob, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // Stopped before either branch, so a running animation cannot overwrite the progress set
        // for a hidden row.
        m_knob.stop();
        if (!isVisible()) {
            m_progress = on ? 1.0 : 0.0;
            update();
            return;
        }
        // Starts from where the knob is now: a second click at 0.4 turns it back from 0.4 instead
        // of jumping to an end first.
        m_knob.setStartValue(m_progress);
        m_knob.setEndValue(on ? 1.0 : 0.0);
        m_knob.start();
    });
}

QSize SwitchRow::sizeHint() const {
    const QFontMetrics fm(font());
    const int content = std::max(fm.height(), kSwitchTrackH);
    return QSize(fm.horizontalAdvance(text()) + kLabelGap + kSwitchTrackW + 2 * 9, content + 2 * 8);
}

void SwitchRow::paintContent(QPainter &p, const QRect &r) {
    p.setFont(font());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
    paintSwitch(p, r, m_progress, m_onColour);
}

} // namespace nookling::ui::panels
