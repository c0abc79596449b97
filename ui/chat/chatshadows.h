#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

namespace nookling::ui::chat {

// The drop shadows of the chat windows and toasts. They lie outside the chat
// layer's drawn shape (which is also where it takes the pointer), so a layer
// of their own beneath it draws them; it never takes the pointer. Each shadow
// is blurred once per size of what casts it.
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
    const QImage &shadowOf(const Caster &caster);

    QList<Caster> m_casters;
    QHash<quint64, QImage> m_images; // by look and size
    int m_blurs = 0;
};

} // namespace nookling::ui::chat
