// The chat layer on the bus: toasts, notices and chat windows, driven with
// real input.
#include "core/localstore.h"
#include "core/pageevents.h"
#include "core/settings/notificationpreferences.h"
#include "support/manualscheduler.h"
#include "ui/chat/chatlayer.h"
#include "ui/chat/chatwidgets.h"
#include "ui/chat/chatwindow.h"

#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace nookling;
using namespace nookling::ui::chat;

namespace {

// The user the layer works for; the helpers below give this id the name "Me".
const QString kMe = QStringLiteral("u-me");

QJsonObject person(const QString &id, const QString &name) {
    return {{"user_id", id}, {"display_name", name}};
}

// Names depend only on the side: a sender other than the user is "Mina" and a receiver other than
// the user is "Bo", whatever id is given. A test that needs another name replaces the person
// afterwards.
QJsonObject request(const QString &id, const QString &from, const QString &to,
                    const QString &kind = QStringLiteral("direct")) {
    return {{"request_id", id},
            {"kind", kind},
            {"group_id", "g1"},
            {"from", person(from, from == kMe ? "Me" : "Mina")},
            {"to", person(to, to == kMe ? "Me" : "Bo")}};
}

// Participants keep the order of `users`, and their names are the ids in capitals, so "b" appears
// as "B" in the checks.
QJsonObject session(const QString &id, const QStringList &users,
                    const QString &kind = QStringLiteral("direct")) {
    QJsonArray people;
    for (const QString &u : users)
        people << person(u, u == kMe ? "Me" : u.toUpper());
    return {{"session_id", id}, {"kind", kind}, {"group_id", "g1"}, {"participants", people}};
}

// One layer on a bus, with a manual clock and a record of what it emits. Members are destroyed in
// reverse order: the subscription goes first, then the root with the layer it owns, and only then
// the scheduler, bus, settings and store that the layer uses.
struct Rig {
    QTemporaryDir dir;
    LocalStore store{dir.filePath("store.json")};
    SettingsProvider settings{store};
    PageEvents events;
    testing::ManualScheduler scheduler;
    QWidget root;
    ChatLayer *layer = nullptr;
    QList<QJsonObject> emits;
    PageEvents::Subscription sub;

    Rig() {
        root.resize(1280, 800);
        layer = new ChatLayer(events, settings, kMe, &scheduler, &root);
        // Keeps everything sent towards the socket in order, so tests can compare whole lists and
        // notice an extra emit. The callback holds `this`, so the rig must stay where it was
        // built.
        sub = events.listen("nookling:socket-emit",
                            [this](const QJsonValue &d) { emits << d.toObject(); });
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
    }

    // The events posted by the dispatch, such as layout and show, are handled before this returns.
    // Manual timers stay untouched; they need the scheduler to be advanced.
    void send(const QString &name, const QJsonObject &detail) {
        events.dispatch(name, detail);
        QCoreApplication::processEvents();
    }
    // Looks the window up by the record's session id once the event is handled. Tests check the
    // result against null where it matters.
    ChatWindow *open(const QJsonObject &record) {
        send("nookling:chat-session-started", record);
        return layer->window(record.value("session_id").toString());
    }
    QStringList emittedNames() const {
        QStringList out;
        for (const QJsonObject &e : emits)
            out << e.value("eventName").toString();
        return out;
    }
    // Direct children come in stacking order, which lets tests address the toasts by index.
    QList<RequestToast *> toasts() const {
        QList<RequestToast *> out;
        for (RequestToast *t : layer->toastStack()->findChildren<RequestToast *>(
                 QString(), Qt::FindDirectChildrenOnly))
            if (!t->isHidden()) // the ones that went are deleted later
                out << t;
        return out;
    }
};

// Builds the same two-field object that the rig records, so an emit can be compared as a whole,
// payload included.
QJsonObject emitOf(const QString &name, const QJsonObject &payload) {
    return {{"eventName", name}, {"payload", payload}};
}

} // namespace

class TestChatLayer : public QObject {
    Q_OBJECT

private slots:
    // Test mode keeps the standard paths away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // With real timers of its own, the layer goes with its windows open: the
    // windows' timers must not outlive the scheduler they run on.
    void destroyedWithOpenWindowsOnItsOwnTimers() {
        // Built by hand and not with Rig, because Rig passes a manual scheduler and this test
        // needs the layer to make its own.
        QTemporaryDir dir;
        LocalStore store{dir.filePath("store.json")};
        SettingsProvider settings{store};
        PageEvents events;
        QWidget root;
        root.resize(1280, 800);
        // The null scheduler asks for real timers.
        auto *layer = new ChatLayer(events, settings, kMe, nullptr, &root);
        events.dispatch("nookling:chat-session-started", session("s1", {kMe, "b"}));
        ChatWindow *w = layer->window("s1");
        QVERIFY(w);
        QTest::keyClicks(w->input(), "typing"); // arms its typing timer
        // Deleted while the typing timer is still pending. The root is alive and lets go of the
        // child, so it is not deleted twice. The test has no check after this: reaching the end
        // without a crash is the result.
        delete layer;
    }

    // The corner button means different things by direction: on a request that came in it
    // declines, and on one the user sent it cancels.
    void toastButtons_data() {
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<QString>("button"); // "x" for the corner button
        QTest::addColumn<QString>("sent");
        QTest::newRow("accept") << true << "Accept"
                                << "chat:accept";
        QTest::newRow("decline") << true << "Decline"
                                 << "chat:decline";
        QTest::newRow("dismiss") << true << "x"
                                 << "chat:decline";
        QTest::newRow("withdraw") << false << "Withdraw"
                                  << "chat:cancel";
        QTest::newRow("dismiss pending") << false << "x"
                                         << "chat:cancel";
    }
    void toastButtons() {
        QFETCH(bool, incoming);
        QFETCH(QString, button);
        QFETCH(QString, sent);
        Rig rig;
        // The user is the receiver in the first case and the sender in the second, matching the
        // event that is sent.
        rig.send(incoming ? "nookling:chat-request-received" : "nookling:chat-request-sent",
                 incoming ? request("r1", "mina", kMe) : request("r1", kMe, "bo"));
        QCOMPARE(rig.toasts().size(), 1);
        RequestToast *toast = rig.toasts().first();
        QVERIFY(rig.layer->toastStack()->isVisible());
        QAbstractButton *b = button == "x" ? toast->closeButton() : toast->button(button);
        QVERIFY(b);
        QVERIFY(b->isVisible());
        // Drops whatever was emitted on the way here, so the comparison below covers the click
        // alone.
        rig.emits.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
        // Exactly one emit is allowed, and its payload holds the request id and nothing more.
        QCOMPARE(rig.emits, (QList<QJsonObject>{emitOf(sent, {{"request_id", "r1"}})}));
        // Retried, since a toast may take a moment to go.
        QTRY_VERIFY(rig.toasts().isEmpty());
        QVERIFY(rig.layer->state().incoming.isEmpty() && rig.layer->state().pending.isEmpty());
    }

    void toastTexts() {
        Rig rig;
        // Switches off the status notices only; the two request toasts still have to appear.
        rig.settings.setNotificationPreference(NotificationPreference::ChatStatusToasts, false);
        rig.send("nookling:chat-request-received", request("r1", "mina", kMe, "group"));
        rig.send("nookling:chat-request-sent", request("r2", kMe, "bo"));
        const auto toasts = rig.toasts();
        QCOMPARE(toasts.size(), 2);
        // A line may be either kind of label, so the wrapped one is tried first. The name must
        // belong to one of the two, as the second lookup is used without a null check.
        const auto line = [](RequestToast *t, const char *name) {
            if (auto *wrapped = t->findChild<WrappedLabel *>(name))
                return wrapped->text();
            return t->findChild<ElidedLabel *>(name)->text();
        };
        QCOMPARE(line(toasts[0], "toast-title"), QStringLiteral("Group chat invite"));
        QCOMPARE(line(toasts[0], "toast-detail"), QStringLiteral("Mina invited you."));
        // For a request the user sent, the title names the receiver and not the sender.
        QCOMPARE(line(toasts[1], "toast-title"), QStringLiteral("Bo"));
        QCOMPARE(line(toasts[1], "toast-detail"), QStringLiteral("chat request pending."));
        // Notices are off: the confirmation shows no notice line.
        QVERIFY(rig.layer->noticeText().isEmpty());
        QVERIFY(!rig.layer->toastStack()->findChild<QWidget *>("chat-notice"));
    }

    // The explaining line wraps onto as many 15-px lines as it needs, and
    // the buttons move down under it; a short one stays on one line.
    void toastDetailWraps_data() {
        // The same toast with a long and a short text: the first needs two lines, 30 px high, and
        // the second one line, 15 px high.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("lines");
        QTest::newRow("group, long name")
            << "group"
            << "Mina Kowalczyk-Park"
            << "Waiting for Mina Kowalczyk-Park to join group chat." << 2;
        QTest::newRow("direct") << "direct"
                                << "Mina"
                                << "chat request pending." << 1;
    }
    void toastDetailWraps() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QFETCH(int, lines);
        Rig rig;
        rig.settings.setNotificationPreference(NotificationPreference::ChatStatusToasts, false);
        QJsonObject r = request("r1", kMe, "mina", kind);
        // The helper would name the receiver "Bo", so the person is replaced to bring in the row's
        // name.
        r["to"] = person("mina", name);
        rig.send("nookling:chat-request-sent", r);
        QCOMPARE(rig.toasts().size(), 1);
        RequestToast *toast = rig.toasts()[0];
        auto *second = toast->findChild<QWidget *>("toast-detail");
        QVERIFY(second);
        QCOMPARE(second->height(), lines * 15); // 12 px at line height 1.25
        QAbstractButton *withdraw = toast->button("Withdraw");
        // QRect::bottom() is the last row inside the rectangle, so a top at bottom + 5 leaves at
        // least 4 free rows between the text and the button.
        QVERIFY(withdraw->geometry().top() >= second->geometry().bottom() + 5);
        QVERIFY(toast->rect().contains(withdraw->geometry()));
        auto *wrapped = qobject_cast<WrappedLabel *>(second);
        QVERIFY(wrapped);
        QCOMPARE(wrapped->lines().size(), lines);
        // Joined with nothing between them, the lines must give back the full text, so the space
        // at a break has to stay in one of them.
        QCOMPARE(wrapped->lines().join(QString()), detail); // nothing cut
        // Pictures are saved only when this variable names a folder. The margins around the stack
        // make room for the shadows.
        const QString shots = qEnvironmentVariable("NOOKLING_SHOTS");
        if (!shots.isEmpty())
            QVERIFY(rig.root.grab(rig.layer->toastStack()->geometry().adjusted(-40, -18, 18, 50))
                        .save(shots + QStringLiteral("/toast-%1.png").arg(kind)));
    }

    // Windows and toasts cast their shadows below them; each shadow is
    // blurred once per size, not at every repaint or move.
    void windowsAndToastsCastShadows() {
        Rig rig;
        rig.settings.setNotificationPreference(NotificationPreference::ChatStatusToasts, false);
        rig.send("nookling:chat-request-received", request("r1", "mina", kMe));
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        QVERIFY(w);
        QCoreApplication::processEvents();
        // Compares a point with the plain background near the root's bottom left corner. The
        // result is positive where the point is darker.
        const auto darkness = [&](const QImage &image, QPoint at) {
            return qGray(image.pixel(5, 795)) - qGray(image.pixel(at));
        };
        // A point 12 px under the middle of the lower edge, where a shadow cast downwards must
        // show.
        const auto below = [](const QRect &r) { return QPoint(r.center().x(), r.bottom() + 12); };
        // A toast's geometry is relative to the stack, so the stack's position is added to compare
        // it with the grabbed root.
        const QRect toast = rig.toasts()[0]->geometry().translated(rig.layer->toastStack()->pos());
        QImage shot = rig.root.grab().toImage();
        QVERIFY2(darkness(shot, below(w->geometry())) >= 8,
                 qPrintable(QString::number(darkness(shot, below(w->geometry())))));
        QVERIFY2(darkness(shot, below(toast)) >= 8,
                 qPrintable(QString::number(darkness(shot, below(toast)))));
        // None to the sides far off, none above the window (the light is above).
        QCOMPARE(darkness(shot, w->geometry().topLeft() - QPoint(45, 45)), 0);

        ChatShadows *shadows = rig.layer->shadows();
        QVERIFY(shadows);
        const int blurs = shadows->blurCount();
        QCOMPARE(blurs, 2); // the window and the toast
        for (int i = 0; i < 3; ++i)
            rig.root.repaint();
        w->move(w->pos() - QPoint(200, 100));
        // The count must hold through this resize as well as through the repaints and the move.
        w->resize(w->size() + QSize(60, 40));
        QCoreApplication::processEvents();
        // A fresh picture shows that the shadow followed the window to its new place and size,
        // although nothing was blurred again.
        shot = rig.root.grab().toImage();
        QVERIFY(darkness(shot, below(w->geometry())) >= 8);
        QCOMPARE(shadows->blurCount(), blurs);
        // The shadow takes no pointer: what lies beneath stays reachable.
        QCOMPARE(rig.root.childAt(below(w->geometry())), nullptr);
        if (const QString shots = qEnvironmentVariable("NOOKLING_SHOTS"); !shots.isEmpty())
            QVERIFY(shot.save(shots + QStringLiteral("/chat-shadows.png")));
    }

    // Each notice starts its own timer; the first to run out takes down
    // whatever is up.
    void noticesThousandMsApart() {
        Rig rig;
        // This notice starts the timer that ends everything at 2600 ms. The second comes at 1000
        // ms, is still up at 2599 and goes at 2600, only 1600 ms after it appeared.
        rig.send("nookling:nudge-sent", QJsonObject{{"to", person("b", "Bo")}});
        QCOMPARE(rig.layer->noticeText(), QStringLiteral("Nudged Bo."));
        rig.scheduler.advance(1000);
        rig.send("nookling:nudge-received",
                 QJsonObject{{"group_id", "g1"}, {"from", person("c", "Cy")}});
        QCOMPARE(rig.layer->noticeText(), QStringLiteral("Cy nudged you."));
        QVERIFY(rig.layer->toastStack()->isVisible());
        rig.scheduler.advance(1599);
        QCOMPARE(rig.layer->noticeText(), QStringLiteral("Cy nudged you."));
        rig.scheduler.advance(1);
        QVERIFY(rig.layer->noticeText().isEmpty());
        // The layer hides itself once the pending events are handled, so the check has to wait for
        // them.
        QCoreApplication::processEvents();
        QVERIFY(!rig.layer->isVisible()); // nothing left to show
    }

    void composerSendsWithLineBreak() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        QVERIFY(w);
        w->input()->setFocus();
        rig.emits.clear();
        QTest::keyClicks(w->input(), "hello");
        // Shift with Enter adds a line break and sends nothing; Enter alone sends.
        QTest::keyClick(w->input(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(w->input(), "world");
        // The line break counts as a character: 5 + 1 + 5 = 11.
        QCOMPARE(w->counterText(), QStringLiteral("11/200"));
        // Typing has emitted too, so the list is emptied again just before the key that sends.
        rig.emits.clear();
        QTest::keyClick(w->input(), Qt::Key_Return);
        // The order matters: first the message with its line break intact, then the end of typing,
        // at once and without waiting for the timer.
        QCOMPARE(rig.emits,
                 (QList<QJsonObject>{
                     emitOf("chat:message", {{"session_id", "s1"}, {"body", "hello\nworld"}}),
                     emitOf("chat:typing", {{"session_id", "s1"}, {"is_typing", false}})}));
        QVERIFY(w->input()->toPlainText().isEmpty());
        QCOMPARE(w->counterText(), QStringLiteral("0/200"));
        QVERIFY(w->feedRows().isEmpty()); // shown only when the server sends it back
        // The server's copy carries the user's own id, which is what makes the row one of the
        // user's own.
        rig.send("nookling:chat-message-received", QJsonObject{{"session_id", "s1"},
                                                               {"message_id", "m1"},
                                                               {"from_user_id", kMe},
                                                               {"body", "hello\nworld"}});
        QCOMPARE(w->feedRows().size(), 1);
        QCOMPARE(w->feedRows()[0]->kind(), FeedRow::Kind::Self);
        QCOMPARE(w->feedRows()[0]->lineCount(), 2);
    }

    // Blank input still emits a typing event, but with the flag off, as if nothing were being
    // written.
    void composerTyping_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("typing");
        QTest::newRow("a letter") << "a" << true;
        QTest::newRow("a space") << " " << false;
    }
    void composerTyping() {
        QFETCH(QString, typed);
        QFETCH(bool, typing);
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        w->input()->setFocus();
        rig.emits.clear();
        QTest::keyClicks(w->input(), typed);
        const QJsonObject on = emitOf("chat:typing", {{"session_id", "s1"}, {"is_typing", typing}});
        const QJsonObject off = emitOf("chat:typing", {{"session_id", "s1"}, {"is_typing", false}});
        QCOMPARE(rig.emits, QList<QJsonObject>{on});
        // Typing ends 900 ms after the key: nothing more is sent at 899, and the second event
        // comes with the last millisecond. For a space, both events carry false.
        rig.scheduler.advance(899);
        QCOMPARE(rig.emits.size(), 1);
        rig.scheduler.advance(1);
        QCOMPARE(rig.emits, (QList<QJsonObject>{on, off}));
        // Enter on blank text sends nothing.
        rig.emits.clear();
        // Only the row with the space has blank text; with a letter in the input, Enter would send
        // a message.
        if (!typing) {
            QTest::keyClick(w->input(), Qt::Key_Return);
            QVERIFY(!rig.emittedNames().contains("chat:message"));
        }
    }

    void pastedTextIsCut() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        // Puts the text in at one go, as a paste does and without key presses, so the limit must
        // hold for any change of the text: 250 characters become 200.
        w->input()->insertPlainText(QString(250, 'z'));
        QCOMPARE(w->input()->toPlainText(), QString(200, 'z'));
        QCOMPARE(w->counterText(), QStringLiteral("200/200"));
    }

    void typingRowShowsAndGoes() {
        Rig rig;
        // Needs a group of three so that two others can type at the same time.
        ChatWindow *w = rig.open(session("s1", {kMe, "b", "c"}, "group"));
        const auto typing = [&](const QString &user, bool on) {
            rig.send("nookling:chat-typing-changed",
                     QJsonObject{{"session_id", "s1"}, {"user_id", user}, {"is_typing", on}});
        };
        QVERIFY(w->feedRows().isEmpty());
        // C starts before B, yet the row reads "B, C ...": the names do not follow the order in
        // which people began.
        typing("c", true);
        typing("b", true);
        QCOMPARE(w->feedRows().size(), 1);
        QCOMPARE(w->feedRows()[0]->kind(), FeedRow::Kind::Typing);
        QCOMPARE(w->feedRows()[0]->text(), QStringLiteral("B, C ..."));
        // B's message also ends B's typing. Nothing tells the window so separately, yet once C
        // stops, no typing row is left.
        rig.send("nookling:chat-message-received",
                 QJsonObject{{"session_id", "s1"}, {"from_user_id", "b"}, {"body", "yo"}});
        typing("c", false);
        QCOMPARE(w->feedRows().size(), 1);
        QCOMPARE(w->feedRows()[0]->kind(), FeedRow::Kind::Other);
        QCOMPARE(w->feedRows()[0]->senderName(), QStringLiteral("B"));
    }

    // Rows already shown stay (the same widgets, in order) as messages and
    // the typing row come and go: only the tail of the feed is made again.
    void feedKeepsShownRows() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        const auto message = [&](const char *id, const QString &from, const char *body) {
            rig.send("nookling:chat-message-received", QJsonObject{{"session_id", "s1"},
                                                                   {"message_id", id},
                                                                   {"from_user_id", from},
                                                                   {"body", body}});
        };
        const auto typing = [&](bool on) {
            rig.send("nookling:chat-typing-changed",
                     QJsonObject{{"session_id", "s1"}, {"user_id", "b"}, {"is_typing", on}});
        };
        message("m1", "b", "one");
        QCOMPARE(w->feedRows().size(), 1);
        // A QPointer turns null when its widget is deleted. A plain pointer could match by chance
        // a new row made at the same address.
        const QPointer<FeedRow> first = w->feedRows()[0];
        typing(true);
        QCOMPARE(w->feedRows().size(), 2);
        // Arrives while the typing row is up, so the message has to go in ahead of it and leave
        // the first row alone.
        message("m2", kMe, "two");
        typing(false);
        message("m3", "b", "three");
        const QList<FeedRow *> rows = w->feedRows();
        QStringList texts;
        for (FeedRow *row : rows)
            texts << row->text();
        QCOMPARE(texts, (QStringList{"one", "two", "three"}));
        QCOMPARE(rows[0], first.data());
        QCOMPARE(rows[1]->kind(), FeedRow::Kind::Self);
        const QLayout *layout = rows[0]->parentWidget()->layout();
        // The layout must agree with the list index by index, so no leftover widget may sit before
        // or between the rows.
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(layout->itemAt(i)->widget(), rows[i]);
    }

    void stageFollowsLeaving() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        // Marks faded avatars with "~" and sorts the names, so the check does not depend on the
        // order in which the widgets were made.
        const auto avatars = [&] {
            QStringList out;
            for (ChatAvatar *a : w->stage()->findChildren<ChatAvatar *>())
                out << a->name() + (a->isFaded() ? "~" : "");
            out.sort();
            return out;
        };
        const auto stageLabel = [&] {
            return w->stage()->findChild<QLabel *>("nookling-chat-stage-status")->text();
        };
        QCOMPARE(avatars(), (QStringList{"B", "Me"}));
        // With nothing to report the label holds a single space, not an empty text.
        QCOMPARE(stageLabel(), QStringLiteral(" "));
        rig.send("nookling:chat-participant-left",
                 QJsonObject{{"session_id", "s1"}, {"user_id", "b"}});
        // Someone who left stays on the stage, only faded, and comes back to full strength on
        // rejoining.
        QCOMPARE(avatars(), (QStringList{"B~", "Me"}));
        QCOMPARE(stageLabel(), QStringLiteral("B left."));
        rig.send("nookling:chat-participant-rejoined",
                 QJsonObject{{"session_id", "s1"}, {"user_id", "b"}});
        QCOMPARE(avatars(), (QStringList{"B", "Me"}));
        QCOMPARE(stageLabel(), QStringLiteral(" "));

        // Of six people only four get a place. The user is third in the session but takes the last
        // slot, and D and E are left out, while the text still counts all six.
        ChatWindow *g = rig.open(session("s2", {"a", "b", kMe, "c", "d", "e"}, "group"));
        QStringList placed;
        // With the slot number in front, sorting puts the names in the order of their places.
        for (ChatAvatar *a : g->stage()->findChildren<ChatAvatar *>())
            placed << QString::number(a->property("slot").toInt()) + a->name();
        placed.sort();
        QCOMPARE(placed, (QStringList{"0A", "1B", "2C", "3Me"}));
        QVERIFY(g->stageText().startsWith("6 in room"));
    }

    // New rows glide the feed to its bottom instead of jumping there; a
    // window opens already at the end of its history.
    void feedFollowsTheBottom() {
        Rig rig;
        QJsonObject record = session("s1", {kMe, "b"});
        QJsonArray history;
        for (int i = 0; i < 30; ++i)
            history << QJsonObject{{"session_id", "s1"}, {"from_user_id", "b"}, {"body", "old"}};
        // The history travels inside the record, so the window is made with its 30 rows and
        // receives no separate messages.
        record.insert("messages", history);
        ChatWindow *w = rig.open(record);
        auto *bar = w->findChild<QScrollArea *>("nookling-chat-feed")->verticalScrollBar();
        // The bar has no range until the rows are laid out, so wait for it; otherwise the next
        // check would compare 0 with 0.
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // A row keeps the picture of its bubble only while near the view.
        rig.scheduler.advanceWithEvents(kFeedScrollMs + kFeedScrollFrameMs);
        const QList<FeedRow *> rows = w->feedRows();
        bar->setValue(0);
        // Grabbing forces a paint, and the pictures are made or dropped by then for the rows near
        // the current view.
        w->grab();
        QVERIFY(rows.first()->hasPicture());
        bar->setValue(bar->maximum());
        w->grab();
        QVERIFY(!rows.first()->hasPicture());
        QVERIFY(rows.last()->hasPicture());

        // The old bottom. The glide must start from here and move towards the larger maximum that
        // the new row brings.
        const int before = bar->maximum();
        rig.send("nookling:chat-message-received",
                 QJsonObject{{"session_id", "s1"}, {"from_user_id", "b"}, {"body", "new"}});
        // Runs the timers already due without moving the clock; the new range may still need the
        // event loop, hence the retry.
        rig.scheduler.advanceWithEvents(0);
        QTRY_VERIFY(bar->maximum() > before);
        // After two frames the bar must be strictly between the old bottom and the new one. A jump
        // would already be at the maximum, and a feed that stood still would be at the old value.
        rig.scheduler.advanceWithEvents(2 * kFeedScrollFrameMs);
        QVERIFY2(
            bar->value() > before && bar->value() < bar->maximum(),
            qPrintable(
                QStringLiteral("%1 in %2..%3").arg(bar->value()).arg(before).arg(bar->maximum())));
        rig.scheduler.advanceWithEvents(kFeedScrollMs);
        QCOMPARE(bar->value(), bar->maximum());

        // The typing row makes the feed longer as well, so it must be followed just like a
        // message.
        const int withMessage = bar->maximum();
        rig.send("nookling:chat-typing-changed",
                 QJsonObject{{"session_id", "s1"}, {"user_id", "b"}, {"is_typing", true}});
        rig.scheduler.advanceWithEvents(kFeedScrollMs + kFeedScrollFrameMs);
        QTRY_VERIFY(bar->maximum() > withMessage);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A window mostly under another goes straight to its new bottom: a glide
    // there would repaint both windows whole at every frame, unseen. The one
    // on top still glides.
    void coveredFeedJumps() {
        Rig rig;
        QList<ChatWindow *> windows;
        for (const QString id : {"s1", "s2"}) {
            // Each window needs a different partner: a second session with the same people would
            // take over the first window instead of opening another.
            const QString other =
                id == QLatin1String("s1") ? QStringLiteral("a") : QStringLiteral("b");
            QJsonObject record = session(id, {kMe, other});
            QJsonArray history;
            for (int i = 0; i < 30; ++i)
                history << QJsonObject{
                    {"session_id", id}, {"from_user_id", other}, {"body", "old"}};
            record.insert("messages", history);
            windows << rig.open(record);
        }
        // The test means nothing unless the windows overlap, so that is made sure first. The
        // second, opened later, lies on top.
        QVERIFY(windows[1]->geometry().intersects(windows[0]->geometry()));
        for (int n = 0; n < 2; ++n) {
            auto *bar =
                windows[n]->findChild<QScrollArea *>("nookling-chat-feed")->verticalScrollBar();
            QTRY_VERIFY(bar->maximum() > 0);
            const int before = bar->maximum();
            rig.send("nookling:chat-message-received",
                     QJsonObject{{"session_id", n == 0 ? "s1" : "s2"},
                                 {"from_user_id", n == 0 ? "a" : "b"},
                                 {"body", "new"}});
            rig.scheduler.advanceWithEvents(0);
            QTRY_VERIFY(bar->maximum() > before);
            // A single frame tells the two apart: the covered feed is already at its new bottom,
            // while the one on top is still on its way.
            rig.scheduler.advanceWithEvents(kFeedScrollFrameMs);
            if (n == 0)
                QCOMPARE(bar->value(), bar->maximum());
            else
                QVERIFY(bar->value() < bar->maximum());
            // Lets the glide finish, so both feeds end in the same place whichever way they went.
            rig.scheduler.advanceWithEvents(kFeedScrollMs);
            QCOMPARE(bar->value(), bar->maximum());
        }
    }

    // The feed's bar draws itself with two fills; it must look exactly as
    // the style sheet that lays it out would have drawn it, with the handle
    // where clicks find it, at the top, in the middle and at the bottom.
    void feedBarLooksAsStyled_data() {
        // The values cover the start, half and end of a range of 900. The last row uses a range of
        // 10000 on a bar only 96 px high, where the handle's share of the groove would be less
        // than 1 px.
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("value");
        QTest::newRow("top") << 240 << 0;
        QTest::newRow("middle") << 240 << 450;
        QTest::newRow("bottom") << 240 << 900;
        QTest::newRow("short, long range") << 96 << 5000;
    }
    void feedBarLooksAsStyled() {
        QFETCH(int, height);
        QFETCH(int, value);
        FeedScrollBar own;
        QScrollBar styled(Qt::Vertical);
        // The reference takes its sheet from the bar under test, so a change of style reaches both
        // and the comparison stays fair.
        styled.setStyleSheet(own.styleSheet());
        for (QScrollBar *bar : {static_cast<QScrollBar *>(&own), &styled}) {
            // The range must come first, because setValue() clamps to it: with the default maximum
            // of 99, a value of 450 would be cut to 99.
            bar->setRange(0, value > 900 ? 10000 : 900);
            bar->setPageStep(height);
            bar->setValue(value);
            bar->resize(8, height);
        }
        // Both pictures are brought to one format without alpha, so that only the visible colours
        // are compared.
        const QImage mine = own.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage theirs = styled.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(mine.size(), theirs.size());
        QCOMPARE(mine, theirs);
        // The handle is drawn (not blank) and sits where the style hit-tests it.
        const QRect handle = own.handleRect();
        QVERIFY(!handle.isEmpty());
        QCOMPARE(mine.pixelColor(handle.center()), QColor(0xcb, 0xd5, 0xe1));
    }

    // The layer's shape follows a window that the user moves.
    // The window paints only its border and corners; everything else must
    // be covered by its bands, opaque, or a repaint there would leave holes.
    // Checked at the smallest size, a resized one and for a group chat.
    void bandsCoverTheInside_data() {
        // The default QSize is invalid and means that the window keeps the size it opened with.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("group");
        QTest::newRow("opened") << QSize() << false;
        QTest::newRow("smallest") << QSize(320, 340) << false;
        QTest::newRow("large group") << QSize(600, 700) << true;
    }
    void bandsCoverTheInside() {
        QFETCH(QSize, size);
        QFETCH(bool, group);
        Rig rig;
        // Made taller than the usual 800 px to give the 700 px window more room.
        rig.root.resize(1280, 900);
        ChatWindow *w = group ? rig.open(session("s1", {kMe, "b", "c"}, "group"))
                              : rig.open(session("s1", {kMe, "b"}));
        QVERIFY(w);
        if (size.isValid())
            w->resize(size);
        rig.send("nookling:chat-message-received",
                 QJsonObject{{"session_id", "s1"}, {"from_user_id", "b"}, {"body", "hi"}});
        QCoreApplication::processEvents();
        // All that the window leaves to its bands: its rectangle without the ring it paints
        // itself.
        const QRegion inside = QRegion(w->rect()) - ChatWindow::frameRing(w->size());
        QRegion covered;
        int holes = 0;
        for (QWidget *band : {w->titleBar(), w->stage(), w->feedArea(), w->composer()}) {
            const QImage drawn = band->grab().toImage();
            // Equal sizes show that one image pixel is one widget pixel, which the loop below
            // relies on.
            QCOMPARE(drawn.size(), band->size());
            // Counts each pixel that lies inside the ring and is not fully opaque. Pixels on the
            // ring may be see-through, since the window paints there.
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    holes += inside.contains(band->pos() + QPoint(x, y)) &&
                             qAlpha(drawn.pixel(x, y)) != 255;
            covered += band->geometry();
        }
        // Two separate failures are possible: a gap between the bands, caught here, and a band
        // that covers its place without filling it, caught by the count.
        QVERIFY((inside - covered).isEmpty());
        QCOMPARE(holes, 0);
        // And the ring holds the border: the corners and edges, nothing more.
        const QRegion ring = ChatWindow::frameRing(w->size());
        // The probes show a side border 1 px wide: the corner and the middle of the bottom edge
        // belong to the ring, but x = 1 half way down does not.
        QVERIFY(ring.contains(QPoint(0, 0)));
        QVERIFY(ring.contains(QPoint(w->width() / 2, w->height() - 1)));
        QVERIFY(!ring.contains(QPoint(w->width() / 2, w->height() / 2)));
        QVERIFY(!ring.contains(QPoint(1, w->height() / 2)));
    }

    void shapeFollowsMovedWindow() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        QSignalSpy changed(rig.layer, &ChatLayer::shapeChanged);
        QVERIFY(rig.layer->mask().contains(w->geometry().center()));
        // This point is free before the drag and covered after it, so the mask must really have
        // been renewed.
        QVERIFY(!rig.layer->mask().contains(QPoint(50, 50)));
        const QPoint grab(40, 10);
        QTest::mousePress(w->titleBar(), Qt::LeftButton, {}, grab);
        // Moving by minus the window's position aims at the top left corner, so the window ends at
        // (0, 0).
        QTest::mouseMove(w->titleBar(), grab - w->pos());
        QTest::mouseRelease(w->titleBar(), Qt::LeftButton, {}, grab - w->pos());
        QCOMPARE(w->pos(), QPoint(0, 0));
        QVERIFY(!changed.isEmpty());
        QVERIFY(rig.layer->mask().contains(QPoint(50, 50)));
    }

    void closeButtonEmitsClose() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        // Tells when the window is really deleted, without touching it afterwards.
        QPointer<ChatWindow> guard(w);
        rig.emits.clear();
        QTest::mouseClick(w->closeButton(), Qt::LeftButton);
        QCOMPARE(rig.emits, (QList<QJsonObject>{emitOf("chat:close", {{"session_id", "s1"}})}));
        // The session leaves the state at once, without an answer from the server; only the widget
        // may live a little longer.
        QVERIFY(rig.layer->state().sessions.isEmpty());
        QTRY_VERIFY(!guard);
    }

    // From the right and bottom edges a window sits 402 and 500 px in, plus 28 and 24 px for each
    // one before it. For the third that gives 402 + 56 = 458 and 500 + 48 = 548.
    void placementAndTakeOver() {
        Rig rig;
        rig.open(session("s1", {kMe, "a"}));
        rig.open(session("s2", {kMe, "b"}));
        ChatWindow *third = rig.open(session("s3", {kMe, "c"}));
        QCOMPARE(third->pos(), QPoint(1280 - 458, 800 - 548));
        QCOMPARE(third->size(), QSize(390, 460));
        // The same chat under a new id: a new window, at the end of the order.
        rig.send("nookling:chat-message-received",
                 QJsonObject{{"session_id", "s1"}, {"from_user_id", "a"}, {"body", "kept"}});
        // The participants come in another order than in "s1", which must not matter for seeing it
        // as the same chat.
        ChatWindow *again = rig.open(session("s9", {"a", kMe}));
        // With "s1" gone, "s2" and "s3" move up and the new window has two before it, so it lands
        // in the third place.
        QCOMPARE(again->pos(), QPoint(1280 - 402 - 2 * 28, 800 - 500 - 2 * 24));
        // The message went to the old window under the old id, so the history has been carried
        // over to the new one.
        QCOMPARE(again->feedRows().size(), 1);
        QCOMPARE(again->feedRows()[0]->text(), QStringLiteral("kept"));
        // The old window may take a moment to go, so the count is retried.
        QTRY_COMPARE(rig.layer->windows().size(), 3);
        QCOMPARE(rig.layer->windows().last(), again);
    }

    // Windows stack in session order above the toasts. A message restacks
    // nothing: raising a window repaints all of it.
    void stackingOnlyChangesWithTheOrder() {
        Rig rig;
        ChatWindow *first = rig.open(session("s1", {kMe, "a"}));
        ChatWindow *second = rig.open(session("s2", {kMe, "b"}));
        // Qt keeps child widgets in stacking order, lowest first, so the list of children shows
        // directly what lies above what. Other children are skipped.
        const auto order = [&] {
            QList<QObject *> out;
            for (QObject *child : rig.layer->children())
                if (child == first || child == second || child == rig.layer->toastStack())
                    out << child;
            return out;
        };
        QCOMPARE(order(), (QList<QObject *>{rig.layer->toastStack(), first, second}));
        // Counts changes of stacking seen by the windows. It returns false so that the events
        // still reach them.
        struct Restacks : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *e) override {
                count += e->type() == QEvent::ZOrderChange;
                return false;
            }
        } restacks;
        first->installEventFilter(&restacks);
        second->installEventFilter(&restacks);
        // The messages go to the lower window, the one that a careless raise would bring to the
        // front.
        for (const char *body : {"one", "two"})
            rig.send("nookling:chat-message-received",
                     QJsonObject{{"session_id", "s1"}, {"from_user_id", "a"}, {"body", body}});
        QCOMPARE(first->feedRows().size(), 2);
        QCOMPARE(restacks.count, 0);
        // A window stacked out of order by hand is put back at the next change.
        first->raise();
        // A message to the other window is enough of a change for the whole order to be checked
        // and restored.
        rig.send("nookling:chat-message-received",
                 QJsonObject{{"session_id", "s2"}, {"from_user_id", "b"}, {"body", "three"}});
        QCOMPARE(order(), (QList<QObject *>{rig.layer->toastStack(), first, second}));
    }

    void dragAndResize() {
        Rig rig;
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        const QPoint start = w->pos();
        QWidget *title = w->titleBar();
        const QPoint grab(40, 10);
        QTest::mousePress(title, Qt::LeftButton, {}, grab);
        // Positions are relative to the title, which moves with the window, so each move is
        // counted from where the title is by then.
        QTest::mouseMove(title, grab + QPoint(-30, -20));
        QCOMPARE(w->pos(), start + QPoint(-30, -20));
        QTest::mouseMove(title, grab + QPoint(-5000, -5000));
        QCOMPARE(w->pos(), QPoint(0, 0));
        QTest::mouseMove(title, grab + QPoint(5000, 5000));
        // The limits keep 180 px of the width and 56 px of the height inside the layer, so part of
        // the title can still be caught: (1100, 744).
        QCOMPARE(w->pos(), QPoint(1280 - 180, 800 - 56));
        QTest::mouseRelease(title, Qt::LeftButton, {}, grab + QPoint(5000, 5000));
        QTest::mouseMove(title, grab); // released: no longer follows
        QCOMPARE(w->pos(), QPoint(1280 - 180, 800 - 56));

        // Back to a place with room to the right and below, so that the layer's edges do not limit
        // the resize.
        w->move(100, 100);
        QWidget *grip = w->grip();
        const QPoint mid(grip->width() / 2, grip->height() / 2);
        QTest::mousePress(grip, Qt::LeftButton, {}, mid);
        QTest::mouseMove(grip, mid + QPoint(50, 40));
        // The opening size, 390 by 460, grown by the pointer's (50, 40).
        QCOMPARE(w->size(), QSize(440, 500));
        QTest::mouseMove(grip, mid + QPoint(-400, -400));
        // The pointer asks for far less than the smallest size, so the window stops at 320 by 340.
        QCOMPARE(w->size(), QSize(320, 340));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, mid + QPoint(-400, -400));
    }

    // Where the layer shows nothing, the pointer reaches what lies below.
    void passesThroughWhereEmpty() {
        Rig rig;
        auto *below = new QWidget(&rig.root);
        below->setGeometry(rig.root.rect());
        below->show();
        // The new widget was created after the layer and would lie above it, so the layer is
        // raised to get the pointer first.
        rig.layer->raise();
        rig.send("nookling:chat-request-received", request("r1", "mina", kMe));
        ChatWindow *w = rig.open(session("s1", {kMe, "b"}));
        // The layer lies on top here, yet it does not claim a point where it shows nothing.
        QCOMPARE(rig.root.childAt(10, 10), below);
        const QPoint inToast = rig.layer->toastStack()->geometry().center();
        QVERIFY(rig.layer->isAncestorOf(rig.root.childAt(inToast)));
        // isAncestorOf() is false for the widget itself, so a hit on the window's own surface
        // needs the second half.
        QVERIFY(w->isAncestorOf(rig.root.childAt(w->geometry().center())) ||
                rig.root.childAt(w->geometry().center()) == w);
        QCOMPARE(rig.layer->property("nooklingRegion").toString(), QStringLiteral("chat-layer"));
        QCOMPARE(w->property("nooklingRegion").toString(), QStringLiteral("chat-window"));

        // Without a compositor the window is cut to this shape: rounded
        // corners and the gap between a toast and the notice stay outside,
        // or they would show black.
        rig.send("nookling:chat-request-sent", request("r2", kMe, "bo"));
        // The mask is read only after the pending layout, which has just gained a second toast.
        QApplication::processEvents();
        const QRegion shape = rig.layer->mask();
        QVERIFY(!shape.isEmpty());
        QVERIFY(shape.contains(w->geometry().center()));
        // The extreme corner pixels lie outside the rounded outline, while the centre is inside
        // it.
        QVERIFY(!shape.contains(w->geometry().topLeft()));
        QVERIFY(!shape.contains(w->geometry().bottomRight()));
        const QList<QWidget *> stacked =
            rig.layer->toastStack()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(stacked.size() >= 2);
        const QPoint stack = rig.layer->toastStack()->pos();
        for (QWidget *t : stacked) {
            // The mask is in the layer's coordinates and a toast's geometry in the stack's, so the
            // stack's position is added.
            QVERIFY(shape.contains(t->geometry().center() + stack));
            QVERIFY(!shape.contains(t->geometry().topLeft() + stack));
        }
        // bottom() is still inside the first item, so + 2 is the second row beneath it, in the gap
        // before the next one.
        const int gapY = stacked[0]->geometry().bottom() + 2;
        QVERIFY(!shape.contains(QPoint(stacked[0]->geometry().center().x(), gapY) + stack));
    }
};

// The widgets need a QApplication, which this macro sets up before running the tests.
QTEST_MAIN(TestChatLayer)
#include "tst_chatlayer.moc"
