#pragma once

#include "core/scheduler.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

namespace nookling::ui::panels {

class BoxButton;
class PanelDragController;

struct CharacterOption {
    QString id;
    QString label;
    bool available = false;
};

// The places shown in the panel, in display order (three per row).
const QList<CharacterOption> &characterOptions();

// The idle sheet (six 32-px frames side by side) the cat's place animates.
QImage idlePreviewSheet();

// One place of the grid: the animated cat or a "?" placeholder, and its label.
class CharacterOptionButton : public QAbstractButton {
    Q_OBJECT
public:
    CharacterOptionButton(const CharacterOption &option, const QImage *sheet,
                          QWidget *parent = nullptr);
    const CharacterOption &option() const { return m_option; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setFrameIndex(int index);
    // Where the preview (or the placeholder) is drawn, in the button's coordinates.
    QRect previewRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CharacterOption m_option;
    const QImage *m_sheet;
    bool m_selected = false;
    int m_frame = 0;
};

// The floating panel listing the characters. Only the cat exists; choosing a
// place highlights it here and nothing else. Movable by its title.
class CharacterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 310;
    static constexpr int kFrameIntervalMs = 250;
    static constexpr int kFrames = 6;
    static constexpr int kScrollHeight = 114;

    CharacterPanel(QPoint initialPosition, std::function<void()> onClose, QWidget *parent = nullptr,
                   QImage idleSheet = idlePreviewSheet(), Scheduler *scheduler = nullptr);

    QString selectedId() const { return m_selectedId; }
    int frameIndex() const { return m_frame; }
    QPoint position() const;
    QList<CharacterOptionButton *> optionButtons() const { return m_buttons; }
    QWidget *titleWidget() const;
    QAbstractButton *closeButton() const;
    QScrollArea *scrollArea() const { return m_scroll; }
    // The previews hold their first frame while this is on.
    void setReducedMotion(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void select(const QString &id);
    void tick();

    std::function<void()> m_onClose;
    QImage m_sheet;
    QString m_selectedId = QStringLiteral("cat");
    int m_frame = 0;
    SchedulerRef m_scheduler;
    SchedulerTimer m_frameTimer;
    qint64 m_startMs = 0;
    bool m_reducedMotion = false;
    PanelDragController *m_drag = nullptr;
    QLabel *m_title = nullptr;
    BoxButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<CharacterOptionButton *> m_buttons;
};

} // namespace nookling::ui::panels
