// The status and avatar sync against a stand-in for the services: debounced
// pushes, the echo and time test, the editor-open rule, the avatar rows.

#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/groups/avatarsynclayer.h"
#include "ui/panels/characterpanel.h"
#include "ui/panels/editorbuttons.h"
#include "ui/panels/statuseditor.h"
#include "widget/signinfakes.h"

#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;
using nookling::testing::FakeSyncClient;

namespace {

// A change as the feed delivers it. Only the new record is filled, whatever the event, so a DELETE
// made here still carries a full row and the layer has to go by the event type.
PostgresChange change(const QString &table, const QJsonObject &row,
                      const QString &event = QStringLiteral("UPDATE")) {
    PostgresChange c;
    c.eventType = event;
    c.schema = QStringLiteral("public");
    c.table = table;
    c.newRecord = row;
    return c;
}

QJsonObject statusRow(const QString &message, const QString &mood, const QJsonValue &at) {
    QJsonObject row{{QStringLiteral("user_id"), QStringLiteral("u1")},
                    {QStringLiteral("message"), message},
                    {QStringLiteral("mood"), mood}};
    // Undefined leaves the key out altogether, which is how the row with no time is made.
    if (!at.isUndefined())
        row.insert(QStringLiteral("updated_at"), at);
    return row;
}

PresenceResult ok(const QJsonObject &body = {}) {
    PresenceResult r;
    r.ok = true;
    r.status = 200;
    r.hasValue = true;
    r.value = body;
    return r;
}

} // namespace

// Works on the sync layer directly, with a store and a fake client and no page around it. Time
// moves only when a test advances the clock, so the delays can be checked to the millisecond.
class TestSigninSync : public QObject {
    Q_OBJECT

    struct Rig {
        QTemporaryDir dir;
        LocalStore local{dir.filePath(QStringLiteral("store.json"))};
        FakeSyncClient client;
        nookling::testing::ManualScheduler clock;
        // Built in the constructor body, since both need the load. The layer refers to the store,
        // so it is declared after it and destroyed before it.
        std::unique_ptr<AvatarStore> store;
        std::unique_ptr<AvatarSyncLayer> layer;

        // By default a user with no stored rows. The last status and its time from the load go to
        // the layer as its records: what it compares outgoing text and incoming rows with.
        Rig(const InitialAvatarLoad &load = initialLoadFromRows(std::nullopt, std::nullopt)) {
            store = std::make_unique<AvatarStore>(load.initial, local);
            layer = std::make_unique<AvatarSyncLayer>(*store, client, QStringLiteral("u1"),
                                                      QStringLiteral("tok-1"), load.statusUpdatedAt,
                                                      load.lastServerStatus, nullptr, &clock);
        }
        // A rig whose first push has been answered: the server holds "What's up?".
        static std::unique_ptr<Rig>
        settled(const QString &at = QStringLiteral("2026-01-01T00:00:00.000000+00:00")) {
            // Held by pointer because the layer has been given references into this rig, which
            // must not move.
            auto rig = std::make_unique<Rig>();
            rig->clock.advance(AvatarSyncLayer::kPushDelayMs);
            if (rig->client.pushes.isEmpty())
                return nullptr;
            // The time given here becomes that of the server's status, which later rows must be
            // newer than to be applied.
            rig->client.pushes.first()->done(ok({{QStringLiteral("updated_at"), at}}));
            return rig;
        }
        void setText(const QString &text) { store->dispatch(actions::SetStatusText{text}); }
    };

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void freshUserPushesDefaultStatusOnceAfterHalfASecond() {
        Rig rig;
        QCOMPARE(rig.store->state().statusText, QStringLiteral("What's up?"));
        // 499 ms and then 1 more: the push is due at exactly 500, so both sides of the limit are
        // checked.
        rig.clock.advance(499);
        QVERIFY(rig.client.pushes.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(rig.client.pushes.size(), 1);
        QCOMPARE(rig.client.pushes[0]->kind, QStringLiteral("status"));
        QCOMPARE(rig.client.pushes[0]->body,
                 (QJsonObject{{QStringLiteral("message"), QStringLiteral("What's up?")},
                              {QStringLiteral("mood"), QStringLiteral("neutral")}}));
        rig.clock.advance(1000);
        QCOMPARE(rig.client.pushes.size(), 1); // and no PUT /avatar
    }

    void storedRowWithOtherTextStartsWithDefaultAndItsMood() {
        Rig rig(initialLoadFromRows(statusRow(QStringLiteral("busy"), QStringLiteral("smile"),
                                              QStringLiteral("2026-01-01T00:00:00Z")),
                                    std::nullopt));
        // The stored text is not taken up at the start, but the stored mood is.
        QCOMPARE(rig.store->state().statusText, QStringLiteral("What's up?"));
        QCOMPARE(rig.store->state().expression, QStringLiteral("smile"));
        rig.clock.advance(AvatarSyncLayer::kPushDelayMs);
        // The server's "busy" differs from the text shown, so a push is due. It carries neutral
        // although the screen shows smile.
        QCOMPARE(rig.client.pushes.size(), 1);
        QCOMPARE(rig.client.pushes[0]->body.value(QStringLiteral("mood")).toString(),
                 QStringLiteral("neutral"));
    }

    void storedDefaultStatusPushesNothing() {
        Rig rig(
            initialLoadFromRows(statusRow(QStringLiteral("What's up?"), QStringLiteral("neutral"),
                                          QStringLiteral("2026-01-01T00:00:00Z")),
                                std::nullopt));
        // Both text and mood of the row equal what would be sent, so the load's record alone is
        // enough to keep the layer quiet for twice the delay.
        rig.clock.advance(1000);
        QVERIFY(rig.client.pushes.isEmpty());
    }

    void threeEditsWithinTheDelayMakeOneRequest() {
        auto rig = Rig::settled();
        QVERIFY(rig);
        // Edits fall at 0, 120 and 240 ms, and each one starts the delay again; the loop ends at
        // 360.
        for (const char *text : {"one", "two", "three"}) {
            rig->setText(QString::fromLatin1(text));
            rig->clock.advance(120);
        }
        // 360 + 379 = 739, which is 499 after the edit at 240, so only the settling push is
        // counted. The next step reaches 740 and the request goes out.
        rig->clock.advance(379); // 500 ms after the last edit
        QCOMPARE(rig->client.pushes.size(), 1);
        rig->clock.advance(1);
        QCOMPARE(rig->client.pushes.size(), 2);
        rig->clock.advance(1000);
        QCOMPARE(rig->client.pushes.size(), 2);
        QCOMPARE(rig->client.pushes[1]->body.value(QStringLiteral("message")).toString(),
                 QStringLiteral("three"));
    }

    void textEqualToTheServersMakesNoRequest_data() {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<int>("requests");
        QTest::newRow("same text") << QStringList{QStringLiteral("What's up?")} << 0;
        // The clock stands still between the edits, so x is gone before the delay ends and what
        // would be sent equals what the server holds.
        QTest::newRow("changed and back")
            << QStringList{QStringLiteral("x"), QStringLiteral("What's up?")} << 0;
        QTest::newRow("changed") << QStringList{QStringLiteral("x")} << 1;
    }
    void textEqualToTheServersMakesNoRequest() {
        QFETCH(QStringList, edits);
        QFETCH(int, requests);
        auto rig = Rig::settled();
        QVERIFY(rig);
        for (const QString &t : edits)
            rig->setText(t);
        rig->clock.advance(1000);
        // One is taken off for the push answered in settled().
        QCOMPARE(rig->client.pushes.size() - 1, requests);
    }

    void aChangeAfterTheTimerFiredAbortsTheRequestInFlight() {
        Rig rig;
        rig.clock.advance(AvatarSyncLayer::kPushDelayMs);
        QCOMPARE(rig.client.pushes.size(), 1);
        rig.setText(QStringLiteral("later"));
        // Cancelled by the edit itself, before the clock moves; the new text then waits the full
        // delay before it is sent.
        QVERIFY(rig.client.pushes[0]->cancelled);
        rig.clock.advance(AvatarSyncLayer::kPushDelayMs);
        QCOMPARE(rig.client.pushes.size(), 2);
        QCOMPARE(rig.client.pushes[1]->body.value(QStringLiteral("message")).toString(),
                 QStringLiteral("later"));
    }

    // The test sets the server's time to midnight UTC, and the time of each row here is measured
    // against that.
    void remoteStatusRowsAppliedOnlyWhenNewer_data() {
        QTest::addColumn<QJsonValue>("at");
        QTest::addColumn<bool>("applied");
        QTest::newRow("newer") << QJsonValue(QStringLiteral("2026-01-01T00:00:01.5+00:00")) << true;
        // 09:00 at +09:00 is 00:00 UTC, the same instant. Compared as text it would look later, so
        // the times have to be read as times, and equal is not newer.
        QTest::newRow("same instant, other form")
            << QJsonValue(QStringLiteral("2026-01-01T09:00:00+09:00")) << false;
        QTest::newRow("older") << QJsonValue(QStringLiteral("2025-12-31T23:59:59Z")) << false;
        // A row whose time cannot be read is dropped, not taken as new; this holds for a missing
        // time and for a number.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("not text") << QJsonValue(5) << false;
    }
    void remoteStatusRowsAppliedOnlyWhenNewer() {
        QFETCH(QJsonValue, at);
        QFETCH(bool, applied);
        auto rig = Rig::settled(QStringLiteral("2026-01-01T00:00:00.000000+00:00"));
        QVERIFY(rig);
        auto feed = rig->client.liveFeed();
        QVERIFY(feed);
        feed->onChange(change(QStringLiteral("status"),
                              statusRow(QStringLiteral("remote"), QStringLiteral("sad"), at)));
        QCOMPARE(rig->store->state().statusText,
                 applied ? QStringLiteral("remote") : QStringLiteral("What's up?"));
        QCOMPARE(rig->store->state().expression,
                 applied ? QStringLiteral("sad") : QStringLiteral("neutral"));
        rig->clock.advance(1000);
        QCOMPARE(rig->client.pushes.size(), 1); // a remote change is never pushed back
    }

    void echoOfOwnPushIsDropped() {
        auto rig = Rig::settled(QStringLiteral("2026-03-01T10:00:00.123456+00:00"));
        QVERIFY(rig);
        // The text and mood differ from what was pushed, so only the time can give the row away:
        // it equals, down to the microsecond, the one in the push's answer.
        rig->client.liveFeed()->onChange(
            change(QStringLiteral("status"),
                   statusRow(QStringLiteral("stale"), QStringLiteral("angry"),
                             QStringLiteral("2026-03-01T10:00:00.123456+00:00"))));
        QCOMPARE(rig->store->state().statusText, QStringLiteral("What's up?"));
    }

    // Pick a mood and save, reopen, change only the text and save: the mood
    // stays. The status push carries "neutral" (every push does) and its echo
    // may come back before the push's answer; that echo is our own and
    // changes nothing on screen. A later change from elsewhere still applies.
    void moodSurvivesATextEdit_data() {
        QTest::addColumn<bool>("echoFirst");
        QTest::newRow("echo before the answer") << true;
        QTest::newRow("echo after the answer") << false;
    }
    void moodSurvivesATextEdit() {
        QFETCH(bool, echoFirst);
        auto rig = Rig::settled(QStringLiteral("2026-03-01T10:00:00.000000+00:00"));
        QVERIFY(rig);
        QWidget root;
        root.resize(800, 600);
        root.show();
        // One round in the editor: open it, build it from the store as it is now, make the change
        // and press save. The save comes back through cb.dispatch into the store and must close
        // the editor.
        const auto edit = [&](const std::function<void(panels::StatusEditor &)> &change) {
            rig->store->dispatch(actions::OpenEditor{});
            panels::StatusEditorCallbacks cb;
            cb.dispatch = [&](const AvatarAction &a) { rig->store->dispatch(a); };
            auto editor =
                std::make_unique<panels::StatusEditor>(rig->store->state(), std::move(cb), &root);
            editor->show();
            change(*editor);
            QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
            // QVERIFY returns only from this lambda; a failure here is recorded, but the test goes
            // on after the call.
            QVERIFY(!rig->store->state().isEditing);
        };
        edit([](panels::StatusEditor &e) {
            for (panels::ExpressionButton *b : e.expressionButtons())
                if (b->expression() == QStringLiteral("smile"))
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        QCOMPARE(rig->store->state().expression, QStringLiteral("smile"));
        edit([](panels::StatusEditor &e) {
            e.textField()->selectAll();
            QTest::keyClicks(e.textField(), QStringLiteral("lunch"));
        });
        QCOMPARE(rig->store->state().statusText, QStringLiteral("lunch"));
        rig->clock.advance(AvatarSyncLayer::kPushDelayMs);
        // No time passed between the two saves, so they share one request: one from settled() and
        // this one.
        QCOMPARE(rig->client.pushes.size(), 2);
        QCOMPARE(rig->client.pushes[1]->body,
                 (QJsonObject{{QStringLiteral("message"), QStringLiteral("lunch")},
                              {QStringLiteral("mood"), QStringLiteral("neutral")}}));
        // Five seconds after the recorded time. An echo that arrives before the answer therefore
        // counts as newer, and the time test alone would let its neutral replace the smile; it has
        // to be recognised as the layer's own push.
        const QString at = QStringLiteral("2026-03-01T10:00:05.000000+00:00");
        const auto echo = [&] {
            rig->client.liveFeed()->onChange(
                change(QStringLiteral("status"),
                       statusRow(QStringLiteral("lunch"), QStringLiteral("neutral"), at)));
        };
        if (echoFirst)
            echo();
        rig->client.pushes[1]->done(ok({{QStringLiteral("updated_at"), at}}));
        if (!echoFirst)
            echo();
        QCOMPARE(rig->store->state().expression, QStringLiteral("smile"));
        QCOMPARE(rig->store->state().statusText, QStringLiteral("lunch"));
        rig->clock.advance(1000);
        QCOMPARE(rig->client.pushes.size(), 2); // nothing goes up again

        // Newer than the answered push and with other text, so the row is not taken for an echo
        // and its mood replaces the smile.
        rig->client.liveFeed()->onChange(
            change(QStringLiteral("status"),
                   statusRow(QStringLiteral("from phone"), QStringLiteral("sad"),
                             QStringLiteral("2026-03-01T10:01:00.000000+00:00"))));
        QCOMPARE(rig->store->state().expression, QStringLiteral("sad"));
    }

    void deleteEventsAndInvalidMoodsAreNotApplied() {
        auto rig = Rig::settled();
        QVERIFY(rig);
        auto feed = rig->client.liveFeed();
        // The row is newer and valid, so only its event type can keep it out.
        feed->onChange(change(QStringLiteral("status"),
                              statusRow(QStringLiteral("gone"), QStringLiteral("smile"),
                                        QStringLiteral("2027-01-01T00:00:00Z")),
                              QStringLiteral("DELETE")));
        QCOMPARE(rig->store->state().statusText, QStringLiteral("What's up?"));
        // The same time as the deleted row, and yet this one applies: the DELETE did not move the
        // recorded time. The unknown mood does not stop the text; the expression stays neutral.
        feed->onChange(change(QStringLiteral("status"),
                              statusRow(QStringLiteral("hi"), QStringLiteral("furious"),
                                        QStringLiteral("2027-01-01T00:00:00Z"))));
        QCOMPARE(rig->store->state().statusText, QStringLiteral("hi"));
        QCOMPARE(rig->store->state().expression, QStringLiteral("neutral"));
    }

    void remoteStatusWhileEditingIsNotShownButBecomesTheServers() {
        auto rig = Rig::settled();
        QVERIFY(rig);
        rig->store->dispatch(actions::OpenEditor{});
        // The row is newer, so the open editor is the only reason it is not shown.
        rig->client.liveFeed()->onChange(
            change(QStringLiteral("status"),
                   statusRow(QStringLiteral("from phone"), QStringLiteral("smile"),
                             QStringLiteral("2027-01-01T00:00:00Z"))));
        QCOMPARE(rig->store->state().statusText, QStringLiteral("What's up?"));
        rig->store->dispatch(actions::CloseEditor{});
        QCOMPARE(rig->store->state().statusText, QStringLiteral("What's up?"));
        QCOMPARE(rig->layer->lastServerStatus()->message, QStringLiteral("from phone"));
        // Saving exactly the remote text asks for nothing.
        rig->setText(QStringLiteral("from phone"));
        rig->clock.advance(1000);
        QCOMPARE(rig->client.pushes.size(), 1);
    }

    void remoteAvatarRows_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("hair");
        QTest::addColumn<QString>("weapon");
        QTest::addColumn<bool>("hat");
        QTest::addColumn<bool>("body");
        const auto row = [](const QJsonValue &slot, const QJsonValue &hair,
                            const QJsonValue &weapon, const QJsonValue &layers) {
            return QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u1")},
                               {QStringLiteral("slot_index"), slot},
                               {QStringLiteral("hair_id"), hair},
                               {QStringLiteral("weapon_id"), weapon},
                               {QStringLiteral("layer_visibility"), layers}};
        };
        // The store starts with bob and sword. Each field is judged by itself: an unknown hair
        // keeps bob, while axe in the same row is taken.
        QTest::newRow("unknown hair keeps current, weapon applies")
            << row(0, QStringLiteral("mohawk"), QStringLiteral("axe"), QJsonObject{}) << "bob"
            << "axe" << false << true;
        // A row for another slot is ignored whole, though its values would be taken in slot 0.
        QTest::newRow("slot 1 ignored") << row(1, QStringLiteral("shaggy"), QStringLiteral("axe"),
                                               QJsonObject{{QStringLiteral("hat"), true}})
                                        << "bob"
                                        << "sword" << false << true;
        // The request to hide the body is refused, but the hat in the same layers object is still
        // switched on.
        QTest::newRow("body cannot be hidden, hat turns on")
            << row(0, QStringLiteral("shaggy"), QStringLiteral("blunt"),
                   QJsonObject{{QStringLiteral("body"), false},
                               {QStringLiteral("hat"), true},
                               {QStringLiteral("wings"), true}})
            << "shaggy"
            << "blunt" << true << true;
        // 7 is not a string and an array is not an object, so weapon and layers stay as they were;
        // the hair is still applied.
        QTest::newRow("layers not an object")
            << row(0, QStringLiteral("shaggy"), 7, QJsonArray{true}) << "shaggy"
            << "sword" << false << true;
    }
    void remoteAvatarRows() {
        QFETCH(QJsonObject, row);
        QFETCH(QString, hair);
        QFETCH(QString, weapon);
        QFETCH(bool, hat);
        QFETCH(bool, body);
        auto rig = Rig::settled();
        QVERIFY(rig);
        rig->store->dispatch(actions::OpenEditor{}); // avatar rows apply while editing too
        rig->client.liveFeed()->onChange(change(QStringLiteral("avatars"), row));
        const AvatarState &s = rig->store->state();
        QCOMPARE(s.hairId, hair);
        QCOMPARE(s.weaponId, weapon);
        QCOMPARE(s.layerVisibility.hat, hat);
        QCOMPARE(s.layerVisibility.body, body);
        rig->clock.advance(1000);
        // The store did change in some rows, and that change must not be taken for a local edit
        // and sent back.
        QVERIFY(rig->client.pushesOf(QStringLiteral("avatar")).isEmpty()); // no bounce
    }

    void localAvatarChangeIsPushedOnce() {
        auto rig = Rig::settled();
        QVERIFY(rig);
        rig->store->dispatch(actions::SetLayerVisible{QStringLiteral("hat"), true});
        rig->store->dispatch(actions::SetLayerVisible{QStringLiteral("pet"), true});
        rig->clock.advance(AvatarSyncLayer::kPushDelayMs);
        QCOMPARE(rig->client.pushesOf(QStringLiteral("avatar")).size(), 1);
        const QJsonObject body = rig->client.pushesOf(QStringLiteral("avatar"))[0]->body;
        // More than the difference is sent: the hair goes up though only layers were changed.
        QCOMPARE(body.value(QStringLiteral("hairId")).toString(), QStringLiteral("bob"));
        const QJsonObject layers = body.value(QStringLiteral("layerVisibility")).toObject();
        QVERIFY(layers.value(QStringLiteral("hat")).toBool());
        QVERIFY(layers.value(QStringLiteral("pet")).toBool());
        // All ten layers go up, not only the two that were switched.
        QCOMPARE(layers.size(), 10);
    }

    // While the user appears offline nothing is pushed, from the start of a
    // session on; once it is off the rows catch up, with the last values only.
    void heldWhileAppearingOffline() {
        Rig rig;
        // The rig is not settled, so the push of the default status is still due at this point,
        // and holding has to stop that one too.
        rig.layer->setHeld(true); // as the session does right after making it
        rig.setText(QStringLiteral("hidden"));
        rig.store->dispatch(actions::SetLayerVisible{QStringLiteral("hat"), true});
        rig.clock.advance(5000);
        QVERIFY(rig.client.pushes.isEmpty());
        rig.setText(QStringLiteral("still hidden"));
        // Letting go starts a full delay from this moment; the waiting changes are not sent at
        // once.
        rig.layer->setHeld(false);
        rig.clock.advance(AvatarSyncLayer::kPushDelayMs - 1);
        QVERIFY(rig.client.pushes.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(rig.client.pushesOf(QStringLiteral("status")).size(), 1);
        QCOMPARE(rig.client.pushesOf(QStringLiteral("avatar")).size(), 1);
        QCOMPARE(rig.client.pushesOf(QStringLiteral("status"))[0]->body.value("message").toString(),
                 QStringLiteral("still hidden"));
        // Held again: a timer already set is dropped.
        rig.setText(QStringLiteral("gone again"));
        rig.layer->setHeld(true);
        rig.clock.advance(5000);
        QCOMPARE(rig.client.pushes.size(), 2);
    }

    // Status 0 stands for no HTTP answer at all. It is logged as an error with its text, while a
    // real code is logged as failed with the number.
    void failuresAreLogged_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("status 500")
            << "status" << 500 << "[AvatarSyncLayer] status sync failed: 500";
        QTest::newRow("status network")
            << "status" << 0 << "[AvatarSyncLayer] status sync error: Connection refused";
        QTest::newRow("avatar 403")
            << "avatar" << 403 << "[AvatarSyncLayer] avatar sync failed: 403";
        QTest::newRow("avatar network")
            << "avatar" << 0 << "[AvatarSyncLayer] avatar sync error: Connection refused";
    }
    void failuresAreLogged() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, line);
        nookling::testing::LogCapture logs;
        auto rig = Rig::settled();
        QVERIFY(rig);
        if (kind == QLatin1String("status"))
            rig->setText(QStringLiteral("new"));
        else
            rig->store->dispatch(actions::SetLayerVisible{QStringLiteral("hat"), true});
        rig->clock.advance(AvatarSyncLayer::kPushDelayMs);
        // The status count includes the push from settled(); the avatar push is the first of its
        // kind.
        QCOMPARE(rig->client.pushesOf(kind).size(), kind == QLatin1String("status") ? 2 : 1);
        PresenceResult r;
        r.status = status;
        r.error = status ? QString::number(status) : QStringLiteral("Connection refused");
        rig->client.pushesOf(kind).last()->done(r);
        const auto errors = logs.lines();
        bool found = false;
        // Text and level must match in the same line; the right words at a lower level do not
        // count.
        for (const auto &l : errors)
            found = found || (l.text == line && l.level == QtCriticalMsg);
        QVERIFY2(found, qPrintable(logs.texts().join(QLatin1Char('\n'))));
        // The records did not change, so the same state is pushed on the next change.
        if (kind == QLatin1String("status")) {
            // The detour through "newer" makes the store change, since the text is already "new".
            // At the end of the delay it is "new" again, and as the failed push was never recorded
            // it is sent once more: 1 + 1 + 1 = 3. Had it been recorded, the count would stay at
            // 2, as in the "changed and back" row.
            rig->setText(QStringLiteral("newer"));
            rig->setText(QStringLiteral("new"));
            rig->clock.advance(AvatarSyncLayer::kPushDelayMs);
            QCOMPARE(rig->client.pushesOf(kind).size(), 3);
        }
    }

    void channelAndItsBindings() {
        Rig rig;
        auto feed = rig.client.liveFeed();
        QVERIFY(feed);
        QCOMPARE(feed->name, QStringLiteral("avatar-sync:u1"));
        QCOMPARE(feed->bindings.size(), 2);
        QStringList tables;
        for (const auto &b : feed->bindings) {
            QCOMPARE(b.event, QStringLiteral("*"));
            QCOMPARE(b.schema, QStringLiteral("public"));
            QCOMPARE(b.filter, QStringLiteral("user_id=eq.u1"));
            tables << b.table;
        }
        QCOMPARE(tables, (QStringList{QStringLiteral("status"), QStringLiteral("avatars")}));
        nookling::testing::LogCapture logs;
        // One failed subscribe writes two lines: the error with its message and the general
        // channel error.
        feed->onStatus(SubscribeStatus::ChannelError, QStringLiteral("boom"));
        QVERIFY(logs.contains(QStringLiteral("[AvatarSyncLayer] Realtime subscribe error: boom")));
        QVERIFY(logs.contains(QStringLiteral("[AvatarSyncLayer] Realtime channel error")));
        // Destroying the layer is what ends the feed; the test's own handle lets it see that.
        rig.layer.reset();
        QVERIFY(feed->removed);
    }

    void tokenRefreshResubscribesAndPushesNothingAgain() {
        auto rig = Rig::settled();
        QVERIFY(rig);
        auto before = rig->client.liveFeed();
        // The same user with a new token: the old feed goes and a second is opened, but the status
        // records stay, so nothing is due for pushing.
        rig->layer->setSession(QStringLiteral("u1"), QStringLiteral("tok-2"));
        QVERIFY(before->removed);
        QVERIFY(rig->client.liveFeed());
        QCOMPARE(rig->client.feeds.size(), 2);
        rig->clock.advance(1000);
        QCOMPARE(rig->client.pushes.size(), 1);
    }

    void initialLoadReadsBothRowsAndFailsWithTheStatusError() {
        FakeSyncClient client;
        std::optional<InitialAvatarLoad> result;
        std::optional<ServiceError> error;
        int calls = 0;
        loadInitialAvatarState(client, QStringLiteral("u1"), [&](const auto &r, const auto &e) {
            ++calls;
            result = r;
            error = e;
        });
        QCOMPARE(client.reads.size(), 2); // both at once
        QCOMPARE(client.reads[0]->select, QStringLiteral("message,mood,motion,is_afk,updated_at"));
        QCOMPARE(client.reads[1]->select,
                 QStringLiteral("slot_index,expression,hair_id,weapon_id,layer_visibility"));
        // Two conditions, since a user id alone does not pick out one slot's row.
        QCOMPARE(client.reads[1]->eq.size(), 2);
        // The avatar read fails first and nothing is reported yet; the load waits for the status
        // read, and it is the status error that comes out although it arrived second.
        client.answer(QStringLiteral("avatars"), std::nullopt,
                      ServiceError{500, {}, QStringLiteral("avatar broke")});
        QCOMPARE(calls, 0);
        client.answer(QStringLiteral("status"), std::nullopt,
                      ServiceError{406, {}, QStringLiteral("status broke")});
        QCOMPARE(calls, 1);
        QVERIFY(!result);
        QCOMPARE(error->message, QStringLiteral("status broke"));
    }
};

QTEST_MAIN(TestSigninSync)
#include "tst_signin_sync.moc"
