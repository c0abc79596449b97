// The least a desktop pet can cost: a frameless, translucent, always-on-top
// window over the whole screen that draws one 32 px sprite at three times its
// size, steps its frame four times a second (repainting only the sprite) and
// reads the cursor every 33 ms to decide whether the window takes the pointer.
// bench/whole_app.sh measures it beside the program. Logs the first paint as
// the program does: "[startup] first cat drawn at <ms since epoch>".
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFrame = 32;
constexpr int kScale = 3;

class FloorWindow : public QWidget {
public:
    explicit FloorWindow(const QImage &sheet)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
          m_sheet(sheet), m_frames(std::max(1, sheet.width() / kFrame)) {
        setAttribute(Qt::WA_TranslucentBackground);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        // Only the sprite is drawn; outside it the desktop shows.
        setMask(QRegion(spriteRect()));
        connect(&m_frameTimer, &QTimer::timeout, this, [this] {
            m_frame = (m_frame + 1) % m_frames;
            update(spriteRect());
        });
        m_frameTimer.start(250);
        connect(&m_pollTimer, &QTimer::timeout, this, [this] {
            const bool over = spriteRect().contains(mapFromGlobal(QCursor::pos()));
            if (over != m_over) {
                m_over = over;
                setAttribute(Qt::WA_TransparentForMouseEvents, !over);
            }
        });
        m_pollTimer.start(33);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!m_painted) {
            m_painted = true;
            std::fprintf(stderr, "[startup] first cat drawn at %lld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        }
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(spriteRect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(spriteRect(), m_sheet, QRect(m_frame * kFrame, 0, kFrame, kFrame));
    }

private:
    QRect spriteRect() const { return QRect(60, 60, kFrame * kScale, kFrame * kScale); }

    QImage m_sheet;
    int m_frames;
    int m_frame = 0;
    bool m_painted = false;
    bool m_over = false;
    QTimer m_frameTimer;
    QTimer m_pollTimer;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QImage sheet(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                : QStringLiteral(NOOKLING_FLOOR_SHEET));
    if (sheet.isNull()) {
        std::fprintf(stderr, "nookling-floor: no sprite sheet\n");
        return 1;
    }
    FloorWindow window(sheet.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    window.show();
    return app.exec();
}
