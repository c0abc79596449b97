#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEasingCurve>
#include <QVariantAnimation>

class QPainter;

namespace nookling::ui::panels {

// Colours and shape of a painted box.
struct BoxStyle {
    QColor background;
    QColor border;
    qreal borderWidth = 1;
    qreal radius = 7;
    QColor text;

    // Every colour and width interpolated at `t` in [0, 1].
    static BoxStyle mix(const BoxStyle &from, const BoxStyle &to, qreal t);
    bool operator==(const BoxStyle &) const = default;
};

QColor mixColour(const QColor &from, const QColor &to, qreal t);

// The switch of a row button: a 34 x 18 track at the right end of `row`,
// grey when off and `onColour` when on, with a white knob; `progress` runs
// from 0 (off) to 1 (on) while it moves.
inline constexpr int kSwitchTrackW = 34;
inline constexpr int kSwitchTrackH = 18;
void paintSwitch(QPainter &p, const QRect &row, qreal progress, const QColor &onColour);

// CSS "ease": cubic-bezier(0.25, 0.1, 0.25, 1).
QEasingCurve cssEase();

// A font of `pixelSize` logical px in the default family.
QFont pixelFont(int pixelSize, int weight = -1);

// A button painted as a rounded box whose style may change over a short
// transition. Subclasses draw their content inside contentsRect().
class BoxButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit BoxButton(QWidget *parent = nullptr);

    // Sets the style, animated over `durationMs` (0 = at once).
    void setBoxStyle(const BoxStyle &style, int durationMs = 0);
    BoxStyle boxStyle() const { return m_current; }

    // Padding between the border and the content.
    void setPadding(int vertical, int horizontal);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    virtual void paintContent(QPainter &painter, const QRect &contentRect);
    QRect contentRect() const;

private:
    BoxStyle m_from;
    BoxStyle m_current;
    BoxStyle m_target;
    QVariantAnimation m_animation;
    int m_padV = 0;
    int m_padH = 0;
};

} // namespace nookling::ui::panels
