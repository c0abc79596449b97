#pragma once

#include <QAbstractButton>
#include <QList>
#include <QSlider>
#include <QVariantAnimation>

namespace nookling::ui::panels {

// The idle threshold's range control, 1 to 30 minutes, drawn like a web
// range input in the accent colour. A press or drag anywhere on it sets the
// value under the pointer; arrows, Page Up/Down, Home and End step it.
class AfkSlider : public QSlider {
    Q_OBJECT
public:
    explicit AfkSlider(QWidget *parent = nullptr);

    // The x of the thumb's centre for `value`, in the slider's coordinates.
    int positionOf(int value) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int valueAt(qreal x) const;
    bool m_pressed = false;
};

// One tick under the slider: a dot above "<n>m", green while it is the
// slider's value (the colours change over 120 ms). Clicking it picks it.
class AfkTickMark : public QAbstractButton {
    Q_OBJECT
public:
    explicit AfkTickMark(int minutes, QWidget *parent = nullptr);
    int minutes() const { return m_minutes; }
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_minutes;
    bool m_current = false;
    qreal m_progress = 0; // 0 = plain, 1 = current
    QVariantAnimation m_fade;
};

// The row of the seven ticks, each placed at its value's share of the width.
class AfkTickRow : public QWidget {
    Q_OBJECT
public:
    explicit AfkTickRow(QWidget *parent = nullptr);
    const QList<AfkTickMark *> &ticks() const { return m_ticks; }
    void setValue(int minutes);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void tickClicked(int minutes);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeTicks();
    QList<AfkTickMark *> m_ticks;
};

// The green "<n> min" pill beside the section's title.
class MinutesPill : public QWidget {
    Q_OBJECT
public:
    explicit MinutesPill(QWidget *parent = nullptr);
    void setMinutes(int minutes);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace nookling::ui::panels
