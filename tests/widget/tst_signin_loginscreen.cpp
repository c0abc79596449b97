// The login card: where it sits, its texts, the four request states, the
// field's validation hint, trimming and the disabled button, driven by keys.

#include "ui/account/loginscreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

namespace {

// Exercises the login card as a user would, with key presses and mouse clicks, and checks its
// state, texts, layout and pixels. The rig shows the card on a page and stands in for the sender:
// it stores each submitted address in sent and the matching completion function in answers. A test
// submits, then calls answers[0] to end the request with success or an error. The card moves from
// Idle through Sending to Sent or Error; the retry button leads from Sent back to Idle, and a new
// submit leads from Error to Sending.
struct Rig {
    QWidget page;
    QList<QString> sent;
    QList<std::function<void(const std::optional<ServiceError> &)>> answers;
    LoginScreen *login = nullptr;

    Rig() {
        page.resize(800, 600);
        login = new LoginScreen(
            [this](const QString &email, auto done) {
                // Both lists grow together, so sent[i] and answers[i] belong to the same request.
                // The lambda captures this, which ties the card to this one Rig object.
                sent << email;
                answers << done;
            },
            &page);
        page.show();
        // Waits until the window system has shown the page, so that events and layout work on a
        // real window. On failure QVERIFY returns from the constructor alone; it stands last, so
        // login is set by then.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
    }
    void type(const QString &text) { QTest::keyClicks(login->emailField(), text); }
    void enter() { QTest::keyClick(login->emailField(), Qt::Key_Return); }
};

} // namespace

class TestSigninLoginScreen : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests and redirects QStandardPaths to test locations, away from the
    // user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void cardGeometryTextsAndRegion() {
        Rig rig;
        QCOMPARE(rig.login->pos(), QPoint(40, 40));
        QCOMPARE(rig.login->width(), 300);
        QCOMPARE(rig.login->property("nooklingRegion").toString(), QStringLiteral("login-screen"));
        QStringList texts;
        // Collects just the labels that would show with the card. Those for the hint, the error
        // and the sent note exist from the start or appear later, and hidden ones must not count
        // as visible text.
        for (QLabel *l : rig.login->findChildren<QLabel *>())
            if (l->isVisibleTo(rig.login))
                texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Nookling")));
        QVERIFY(texts.contains(QStringLiteral("이메일로 로그인 링크를 받으세요.")));
        QCOMPARE(rig.login->submitButton()->text(), QStringLiteral("로그인 링크 받기"));
        QVERIFY(!rig.login->emailField()->placeholderText().isEmpty());
        QVERIFY(!rig.login->submitButton()->isEnabled());
    }

    void blankFieldKeepsTheButtonDisabledAndEnterDoesNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "    ";
    }
    // Four spaces count as empty: the button stays disabled, and Enter, which doesn't go through
    // the button, has to make the same check. A blank field isn't treated as a mistake, so no hint
    // appears either.
    void blankFieldKeepsTheButtonDisabledAndEnterDoesNothing() {
        QFETCH(QString, typed);
        Rig rig;
        rig.type(typed);
        QVERIFY(!rig.login->submitButton()->isEnabled());
        rig.enter();
        QVERIFY(rig.sent.isEmpty());
        QVERIFY(!rig.login->hintLabel()->isVisibleTo(rig.login));
        QCOMPARE(rig.login->request().kind, LoginRequest::Kind::Idle);
    }

    void malformedAddressShowsTheHintAndSendsNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("no at") << "someone";
        QTest::newRow("two ats") << "a@b@c";
        QTest::newRow("no domain") << "a@";
        QTest::newRow("inner space") << "a b@c.d";
    }
    void malformedAddressShowsTheHintAndSendsNothing() {
        QFETCH(QString, typed);
        Rig rig;
        rig.type(typed);
        // The button is enabled for any text that isn't blank. The form of the address is checked
        // on submit, so the user sees a hint instead of a button that won't react.
        QVERIFY(rig.login->submitButton()->isEnabled());
        QTest::mouseClick(rig.login->submitButton(), Qt::LeftButton);
        QVERIFY(rig.sent.isEmpty());
        QVERIFY(rig.login->hintLabel()->isVisibleTo(rig.login));
        // Editing the field clears the hint.
        rig.type(QStringLiteral("x"));
        // The added x turns someone into someonex, which is still malformed. The hint goes away
        // because of the edit itself, not because the address became valid.
        QVERIFY(!rig.login->hintLabel()->isVisibleTo(rig.login));
    }

    void sendsTrimmedThenShowsSentAndRetryKeepsTheAddress() {
        Rig rig;
        rig.type(QStringLiteral("  cat@example.com  "));
        rig.enter();
        QCOMPARE(rig.sent, QList<QString>{QStringLiteral("cat@example.com")});
        QCOMPARE(rig.login->request().kind, LoginRequest::Kind::Sending);
        QVERIFY(!rig.login->emailField()->isEnabled());
        QVERIFY(!rig.login->submitButton()->isEnabled());
        QCOMPARE(rig.login->submitButton()->text(), QStringLiteral("전송 중..."));
        // The field is disabled by now, and the request state is Sending. If Enter got through,
        // sent would hold a second address.
        rig.enter(); // a second submit while sending does nothing
        QCOMPARE(rig.sent.size(), 1);

        // An empty error means success.
        rig.answers[0](std::nullopt);
        QCOMPARE(rig.login->request().kind, LoginRequest::Kind::Sent);
        QVERIFY(!rig.login->emailField()->isVisibleTo(rig.login));
        const QString note = rig.login->sentLabel()->text();
        // The address stands in the note in bold and trimmed, as it was sent, although the field
        // still holds the spaces around it.
        QVERIFY2(
            note.contains(QStringLiteral("<b>cat@example.com</b>로 로그인 링크를 보냈습니다.")),
            qPrintable(note));
        QVERIFY(note.contains(QStringLiteral("이메일을 확인하고 링크를 클릭하세요.")));
        QCOMPARE(rig.login->retryButton()->text(), QStringLiteral("다른 이메일로 시도"));

        QTest::mouseClick(rig.login->retryButton(), Qt::LeftButton);
        QCOMPARE(rig.login->request().kind, LoginRequest::Kind::Idle);
        QVERIFY(rig.login->emailField()->isVisibleTo(rig.login));
        // Trimming applies to the address sent, not to the field. Going back therefore finds the
        // text as typed, spaces included, and the button is enabled again without further typing.
        QCOMPARE(rig.login->emailField()->text(), QStringLiteral("  cat@example.com  "));
        QVERIFY(rig.login->submitButton()->isEnabled());
    }

    // What the card looks like, read from its pixels.
    void submitButtonIsGreyOnlyWhileSending_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("send");
        QTest::addColumn<QString>("colour");
        // The button is disabled here and yet blue. Its grey follows the request state and not the
        // enabled flag, so a default disabled style would fail this row.
        QTest::newRow("empty field, first sight") << "" << false << "#0070f3";
        QTest::newRow("address typed") << "cat@example.com" << false << "#0070f3";
        QTest::newRow("sending") << "cat@example.com" << true << "#999999";
    }
    void submitButtonIsGreyOnlyWhileSending() {
        QFETCH(QString, typed);
        QFETCH(bool, send);
        QFETCH(QString, colour);
        Rig rig;
        rig.type(typed);
        if (send)
            rig.enter();
        QPushButton *button = rig.login->submitButton();
        const QImage shot = rig.login->grab().toImage();
        // Samples the button's fill 12 pixels in from its left edge at half height, away from the
        // border. The point is mapped to the card because the picture was taken of the card, not
        // of the button.
        const QPoint inside = button->mapTo(rig.login, QPoint(12, button->height() / 2));
        QCOMPARE(QColor(shot.pixel(inside)).name(), colour);
    }

    void sentStateShowsTheWholeBlock() {
        Rig rig;
        rig.type(QStringLiteral("a.rather.long.address@example.com"));
        rig.enter();
        rig.answers[0](std::nullopt);
        QLabel *note = rig.login->sentLabel();
        QPushButton *retry = rig.login->retryButton();
        // The card grew to the wrapped note and the button below it.
        QVERIFY2(note->height() >= note->heightForWidth(note->width()),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(note->height())
                                .arg(note->heightForWidth(note->width()))));
        const QRect retryRect(retry->mapTo(rig.login, QPoint()), retry->size());
        // The bottom edge is pulled up by 20, so the retry button must lie inside the card with at
        // least that much room beneath it.
        QVERIFY(rig.login->rect().adjusted(0, 0, 0, -20).contains(retryRect));
        QVERIFY(retryRect.top() >= note->mapTo(rig.login, QPoint(0, note->height())).y());

        // Pixels: the note has text on at least three lines (address and
        // sentence, possibly wrapped, then the second sentence), and the
        // retry button is drawn in its blue.
        const QImage shot = rig.login->grab().toImage();
        const QRect noteRect(note->mapTo(rig.login, QPoint()), note->size());
        // Counts runs of inked rows, not single rows. Ink on rows 5 to 14 and 20 to 29 with a gap
        // between them gives 2, however tall the letters are.
        int inkRows = 0;
        bool inRun = false;
        for (int y = noteRect.top(); y <= noteRect.bottom(); ++y) {
            bool ink = false;
            // Stops at the first dark pixel, since one is enough to mark the row as inked.
            for (int x = noteRect.left(); x <= noteRect.right() && !ink; ++x)
                ink = qGray(shot.pixel(x, y)) < 128;
            if (ink && !inRun)
                ++inkRows;
            inRun = ink;
        }
        QVERIFY2(inkRows >= 2, qPrintable(QString::number(inkRows)));
        int blue = 0;
        for (int y = retryRect.top(); y <= retryRect.bottom(); ++y)
            for (int x = retryRect.left(); x <= retryRect.right(); ++x) {
                const QColor c(shot.pixel(x, y));
                // Adds 1 for each pixel that passes both limits. The blue #0070f3 has blue 243 and
                // red 0 and counts; white fails on red, with 255.
                blue += c.blue() > 180 && c.red() < 120;
            }
        QVERIFY2(blue > 10, qPrintable(QString::number(blue)));
    }

    void errorShowsUnderTheButtonAndTheNextSubmitSendsAgain_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("service message") << "Email rate limit exceeded"
                                         << "Email rate limit exceeded";
        // An error without a message must not leave an empty line under the button, so a fixed
        // text takes its place.
        QTest::newRow("no message") << ""
                                    << "Unknown error";
    }
    void errorShowsUnderTheButtonAndTheNextSubmitSendsAgain() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        Rig rig;
        rig.type(QStringLiteral("cat@example.com"));
        rig.enter();
        rig.answers[0](ServiceError{429, {}, message});
        QCOMPARE(rig.login->request().kind, LoginRequest::Kind::Error);
        QVERIFY(rig.login->errorLabel()->isVisibleTo(rig.login));
        QCOMPARE(rig.login->errorLabel()->text(), shown);
        // Both rectangles are relative to their parent widget, so the comparison holds as long as
        // label and button share one.
        QVERIFY(rig.login->errorLabel()->geometry().top() >
                rig.login->submitButton()->geometry().bottom());
        QVERIFY(rig.login->emailField()->isEnabled());
        QCOMPARE(rig.login->submitButton()->text(), QStringLiteral("로그인 링크 받기"));
        // Submits again without typing: the address survived the error. The old error text has to
        // disappear as soon as the new request starts, before any answer.
        QTest::mouseClick(rig.login->submitButton(), Qt::LeftButton);
        QCOMPARE(rig.sent.size(), 2);
        QCOMPARE(rig.login->request().kind, LoginRequest::Kind::Sending);
        QVERIFY(!rig.login->errorLabel()->isVisibleTo(rig.login));
    }

    void cardRectIsAnnounced() {
        Rig rig;
        QSignalSpy spy(rig.login, &LoginScreen::rectChanged);
        rig.type(QStringLiteral("cat@example.com"));
        rig.enter();
        rig.answers[0](std::nullopt);
        QVERIFY(!spy.isEmpty());
        // Several signals may be sent while the card changes size. The last one has to match the
        // final geometry, or a listener would keep an outdated rectangle.
        QCOMPARE(spy.last().at(0).toRect(), rig.login->geometry());
    }
};

QTEST_MAIN(TestSigninLoginScreen)
#include "tst_signin_loginscreen.moc"
