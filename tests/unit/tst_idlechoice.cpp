/*
 * Table-driven tests for how a session's idle time is found. They go from the plain decisions,
 * which sources to try in which order and whether the session is Wayland, to the two stateful
 * parts: the picker that settles on an answering source, and the clock that turns compositor
 * notices into milliseconds. Each `_data` slot fills rows, and the slot of the same name runs once
 * per row. The picker is fed scripted sources that count their questions, so a row checks both the
 * answers and who was asked for them.
 */
#include "host/platform/sessionidle/idlechoice.h"

#include <QTest>

#include <deque>

using namespace nookling::platform::idle;

// Makes the vector known to Qt's meta-type system, through which QTest stores and fetches column
// values. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(std::vector<SourceKind>)

namespace {

// A source that answers from a script: one entry per question, the last one
// repeated; nullopt is "does not answer".
class ScriptedSource final : public IdleSource {
public:
    // `answers` must hold at least one entry, because `front()` on an empty deque is undefined.
    // `asked` is borrowed and has to outlive the source.
    ScriptedSource(std::string name, std::deque<std::optional<std::uint32_t>> answers, int *asked)
        : m_name(std::move(name)), m_answers(std::move(answers)), m_asked(asked) {}

    std::optional<std::uint32_t> idleMs() override {
        // Counted before the answer is known, so a question that gets nullopt counts too.
        ++*m_asked;
        const auto answer = m_answers.front();
        // The last entry stays in place, which lets a script be shorter than the run: {100, no,
        // 300} gives 100, then nothing, then 300 from there on.
        if (m_answers.size() > 1)
            m_answers.pop_front();
        return answer;
    }
    std::string name() const override { return m_name; }

private:
    std::string m_name;
    std::deque<std::optional<std::uint32_t>> m_answers;
    // Points into the test's own list, so the count can still be read after the source has moved
    // into the picker.
    int *m_asked;
};

using Script = std::deque<std::optional<std::uint32_t>>;

} // namespace

class TestIdleChoice : public QObject {
    Q_OBJECT
private slots:
    void order_data() {
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("sessionBus");
        QTest::addColumn<std::vector<SourceKind>>("order");
        // The bus is present in this row and must still add nothing: outside Wayland it plays no
        // part in the order.
        QTest::newRow("X11 session: the X server alone")
            << false << true << std::vector<SourceKind>{SourceKind::XScreenSaver};
        QTest::newRow("Wayland with a bus")
            << true << true
            << std::vector<SourceKind>{SourceKind::MutterIdleMonitor, SourceKind::ScreenSaver,
                                       SourceKind::WaylandIdle, SourceKind::XScreenSaver};
        // Without a bus the first two entries of the row above drop out, and the rest keep their
        // order.
        QTest::newRow("Wayland without a bus")
            << true << false
            << std::vector<SourceKind>{SourceKind::WaylandIdle, SourceKind::XScreenSaver};
    }
    void order() {
        QFETCH(bool, wayland);
        QFETCH(bool, sessionBus);
        QFETCH(std::vector<SourceKind>, order);
        // Two bools in a braced list can be swapped without a compile error; the first and last
        // rows, (false, true) and (true, false), would then fail.
        QCOMPARE(idleSourceOrder({wayland, sessionBus}), order);
    }

    void waylandSession_data() {
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("WAYLAND_DISPLAY") << QByteArray("wayland-0") << QByteArray() << true;
        QTest::newRow("session type") << QByteArray() << QByteArray("wayland") << true;
        QTest::newRow("x11") << QByteArray() << QByteArray("x11") << false;
        QTest::newRow("neither") << QByteArray() << QByteArray() << false;
        // Set but empty differs from unset: `QByteArray("")` is not null and arrives as a pointer
        // to "", while `QByteArray()` arrives as nullptr. Neither may count as a Wayland display.
        QTest::newRow("empty WAYLAND_DISPLAY") << QByteArray("") << QByteArray("x11") << false;
    }
    void waylandSession() {
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(bool, wayland);
        // `constData()` gives a valid pointer even for a null array, so without the `isNull()`
        // test the unset case would never be exercised.
        const auto cstr = [](const QByteArray &b) { return b.isNull() ? nullptr : b.constData(); };
        QCOMPARE(isWaylandSession(cstr(waylandDisplay), cstr(sessionType)), wayland);
    }

    // Which source answers, question after question: the first that answers
    // is kept while it answers; when it stops, the walk starts again from
    // the first, without asking the one that just failed twice.
    void picker_data() {
        QTest::addColumn<Script>("gnome");
        QTest::addColumn<Script>("compositor");
        QTest::addColumn<Script>("x");
        QTest::addColumn<QStringList>("answers"); // "name=ms" or "none", per question
        QTest::addColumn<QList<int>>("asked");    // questions each source got, in all
        const std::nullopt_t no = std::nullopt;
        QTest::newRow("first answers: the others are not asked")
            << Script{5} << Script{7} << Script{9} << QStringList{"gnome=5", "gnome=5"}
            << QList<int>{2, 0, 0};
        // The first question goes to gnome, then to the compositor; the second goes straight to
        // the compositor, which was kept. Hence 1, 2 and 0 questions.
        QTest::newRow("D-Bus silent: the compositor (sway)")
            << Script{no} << Script{1200} << Script{no}
            << QStringList{"compositor=1200", "compositor=1200"} << QList<int>{1, 2, 0};
        QTest::newRow("nothing but the X server")
            << Script{no} << Script{no} << Script{40} << QStringList{"x=40"} << QList<int>{1, 1, 1};
        // Question 1 asks gnome (no) and the compositor (100). Question 2 asks the compositor
        // (no), then gnome again (no), passes over the compositor and gets 50 from x. Question 3
        // asks x alone. Each source ends at 2, and the scripted 300 is never reached.
        QTest::newRow("the chosen one stops: the walk starts over")
            << Script{no} << Script{100, no, 300} << Script{50}
            << QStringList{"compositor=100", "x=50", "x=50"} << QList<int>{2, 2, 2};
        // With nobody to keep, every question walks the whole list again.
        QTest::newRow("none answers") << Script{no} << Script{no} << Script{no}
                                      << QStringList{"none", "none"} << QList<int>{2, 2, 2};
    }
    void picker() {
        QFETCH(Script, gnome);
        QFETCH(Script, compositor);
        QFETCH(Script, x);
        QFETCH(QStringList, answers);
        QFETCH(QList<int>, asked);
        // The sources hold pointers to these elements, so the list must not be resized while the
        // picker lives.
        QList<int> count{0, 0, 0};
        std::vector<std::unique_ptr<IdleSource>> sources;
        sources.push_back(std::make_unique<ScriptedSource>("gnome", gnome, &count[0]));
        // The picker has to step over a null entry, wherever it stands in the list, instead of
        // calling it.
        sources.push_back(nullptr); // a source the session does not offer
        sources.push_back(std::make_unique<ScriptedSource>("compositor", compositor, &count[1]));
        sources.push_back(std::make_unique<ScriptedSource>("x", x, &count[2]));
        IdleSourcePicker picker(std::move(sources));
        QStringList got;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            // Ask first, then read the name: `currentName()` tells who answered the latest
            // question.
            const auto ms = picker.idleMs();
            got << (ms ? QStringLiteral("%1=%2")
                             .arg(QString::fromStdString(picker.currentName()))
                             .arg(*ms)
                       : QStringLiteral("none"));
            // The name is empty exactly when the question got no answer, so a source that went
            // silent must not linger as the current one.
            QCOMPARE(picker.currentName().empty(), !ms);
        }
        QCOMPARE(got, answers);
        QCOMPARE(count, asked);
    }

    // The compositor's notices as an idle time (notice after 1000 ms).
    void clock_data() {
        QTest::addColumn<QStringList>("events"); // "idle@t", "resumed@t"
        QTest::addColumn<quint64>("now");
        QTest::addColumn<quint32>("idleMs");
        QTest::newRow("no notice yet: active") << QStringList{} << quint64(50'000) << 0u;
        // The notice at 10000 comes 1000 ms after the last input, which was therefore at 9000;
        // 70000 - 9000 = 61000.
        QTest::newRow("idle: since the input before the notice")
            << QStringList{"idle@10000"} << quint64(70'000) << 61'000u;
        QTest::newRow("resumed: active again")
            << QStringList{"idle@10000", "resumed@70500"} << quint64(71'000) << 0u;
        // Counting restarts from the latest idle notice: 25000 - 1000 = 24000, and 30000 - 24000 =
        // 6000.
        QTest::newRow("idle again after resuming")
            << QStringList{"idle@10000", "resumed@20000", "idle@25000"} << quint64(30'000)
            << 6'000u;
        // 400 - 1000 would fall below zero, so the last input is taken as 0 and the idle time is
        // 900.
        QTest::newRow("notice right at start-up")
            << QStringList{"idle@400"} << quint64(900) << 900u;
        // Here `now` lies before even the assumed last input at 4000. The result must be 0, not an
        // unsigned difference wrapped round to a huge value.
        QTest::newRow("clock behind the notice") << QStringList{"idle@5000"} << quint64(3000) << 0u;
    }
    void clock() {
        QFETCH(QStringList, events);
        QFETCH(quint64, now);
        QFETCH(quint32, idleMs);
        IdleClock clock(1000);
        for (const QString &e : events) {
            const QStringList parts = e.split(QLatin1Char('@'));
            const quint64 t = parts[1].toULongLong();
            // Any word other than "idle" is played as a resume, so a misspelt event in a row would
            // not be reported.
            if (parts[0] == QLatin1String("idle"))
                clock.idled(t);
            else
                clock.resumed(t);
        }
        QCOMPARE(clock.idleMs(now), idleMs);
    }
};

QTEST_GUILESS_MAIN(TestIdleChoice)
#include "tst_idlechoice.moc"
