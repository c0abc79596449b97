#pragma once

#include "ui/panels/boxbutton.h"

namespace nookling::ui::panels {

// A full-width row with its label at the left and an on/off switch at the
// right. It is a checkable button whose checked state is the switch's (Qt has
// no switch role, so assistive tools hear a toggle button that is on or off).
// The knob and the track's colour follow the checked state over 140 ms while
// the row is visible; a state set before it is shown appears at once.
class SwitchRow : public BoxButton {
    Q_OBJECT
public:
    SwitchRow(const QString &label, const QColor &onColour, QWidget *parent = nullptr);

    // 0 (off) to 1 (on): where the knob is now.
    qreal knobProgress() const { return m_progress; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const QRect &contentRect) override;

private:
    QColor m_onColour;
    qreal m_progress = 0;
    QVariantAnimation m_knob;
};

} // namespace nookling::ui::panels
