#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace nookling::ui::chat {

// The drop shadows of the chat windows and toasts. They lie outside the chat
// layer's drawn shape (which is also where it takes the pointer), so a layer
// of their own beneath it draws them; it never takes the pointer. A window's
// shadow is blurred once and drawn in nine parts at any size; a box too small
// for that (the notice) has one blurred for its size.
class ChatShadows : public QWidget {
    Q_OBJECT
public:
    struct Caster {
        enum class Look { Window, Toast };
        QRect rect; // in this widget's coordinates
        Look look = Look::Window;
        bool operator==(const Caster &) const = default;
    };

    explicit ChatShadows(QWidget *parent);

    void setCasters(const QList<Caster> &casters);
    QList<Caster> casters() const { return m_casters; }
    // Where a caster's shadow is drawn.
    static QRect shadowRect(const Caster &caster);
    // How many shadows were blurred so far.
    int blurCount() const { return m_blurs; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QPixmap &shadowOf(const Caster &caster);

    QList<Caster> m_casters;
    // By look, and by size for boxes too small to draw in nine parts.
    QHash<quint64, QPixmap> m_images;
    int m_blurs = 0;
};

} // namespace nookling::ui::chat
