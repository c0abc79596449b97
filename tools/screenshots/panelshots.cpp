// Renders the status bubble and the open status editor with the character
// panel (and the always-on-top tooltip) to PNG files, for checking the look
// by eye: nookling-panelshots <output folder>. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
#include "core/avatar/avatarstate.h"
#include "ui/panels/characterpanel.h"
#include "ui/panels/editorbuttons.h"
#include "ui/panels/statusbubble.h"
#include "ui/panels/statuseditor.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <cstdio>

using namespace nookling;
using namespace nookling::ui::panels;

namespace {

// Stands in for the desktop and the cat's canvas: a plain backdrop with the
// idle cat drawn ×3 at each cat position.
class Backdrop : public QWidget {
public:
    QList<QPoint> cats;
    explicit Backdrop(QSize size) {
        resize(size);
        m_sheet = idlePreviewSheet();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0x4b, 0x6c, 0x8f));
        g.setColorAt(1, QColor(0x8f, 0xa9, 0xc4));
        p.fillRect(rect(), g);
        for (const QPoint &cat : std::as_const(cats))
            p.drawImage(QRect(cat, QSize(96, 96)), m_sheet, QRect(0, 0, 32, 32));
    }

private:
    QImage m_sheet;
};

StatusBubble *bubbleAt(QWidget *parent, QPoint cat, const AvatarState &state) {
    auto *bubble = new StatusBubble(parent);
    bubble->setPos(cat);
    bubble->setState(state);
    bubble->show();
    return bubble;
}

AvatarState stateOf(const QString &expression, const QString &text,
                    const QString &motion = motion::kIdle) {
    AvatarState s;
    s.expression = expression;
    s.statusText = text;
    s.motionState = motion;
    return s;
}

bool save(QWidget *w, const QDir &dir, const QString &name, const QList<QWidget *> &overlays = {}) {
    QPixmap shot = w->grab();
    if (!overlays.isEmpty()) {
        QPainter p(&shot);
        for (QWidget *o : overlays)
            p.drawPixmap(w->mapFromGlobal(o->mapToGlobal(QPoint(0, 0))), o->grab());
    }
    const QString path = dir.filePath(name);
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral(".")))
        return 1;

    // Bubbles: emoji with Korean, emoji with English, asleep, empty, too long.
    Backdrop bubbles(QSize(900, 190));
    const QList<QPoint> cats = {{20, 70}, {200, 70}, {380, 70}, {560, 70}, {740, 70}};
    bubbles.cats = cats;
    bubbleAt(&bubbles, cats[0], stateOf(QStringLiteral("smile"), QStringLiteral("점심 먹는 중")));
    bubbleAt(&bubbles, cats[1], stateOf(QStringLiteral("sad"), QStringLiteral("Tired")));
    bubbleAt(&bubbles, cats[2],
             stateOf(QStringLiteral("smile"), QStringLiteral("Lunch"), motion::kSleep));
    bubbleAt(&bubbles, cats[3], stateOf(QStringLiteral("neutral"), QString()));
    bubbleAt(&bubbles, cats[4],
             stateOf(QStringLiteral("cry"),
                     QStringLiteral("마감이 코앞이라 오늘은 밤새 일해야 할 것 같아요")));
    bubbles.show();
    QTest::qWait(50);
    bool ok = save(&bubbles, dir, QStringLiteral("bubble.png"));

    // The open editor beside the cat, with the character panel and a tooltip.
    Backdrop scene(QSize(1000, 520));
    const QPoint cat(60, 120);
    scene.cats = {cat};
    AvatarState stored =
        stateOf(QStringLiteral("smile"), QStringLiteral("코딩 중 ☕"), motion::kWorking);
    stored.isWorking = true;
    bubbleAt(&scene, cat, stored);
    StatusEditorCallbacks callbacks; // nothing to send: a still picture
    auto *editor = new StatusEditor(stored, callbacks, &scene);
    editor->setPos(cat);
    editor->setAlwaysOnTop(true);
    editor->show();
    scene.show();
    QTest::qWait(50);
    QTest::mouseClick(editor->characterRow(), Qt::LeftButton);
    QTest::qWait(400); // transitions done, the preview one frame on
    SquareButton *onTop = editor->alwaysOnTopButton();
    QToolTip::showText(onTop->mapToGlobal(QPoint(4, onTop->height() + 6)), onTop->toolTip(), onTop);
    QTest::qWait(50);
    QList<QWidget *> tips;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            tips << w;
    }
    ok = save(&scene, dir, QStringLiteral("editor.png"), tips) && ok;
    return ok ? 0 : 1;
}
