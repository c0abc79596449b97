// PresenceSocketLayer against a scripted Socket.IO server in the process.
// Time is stepped: the layer's groups-refresh timer on one manual clock, the
// client's reconnection backoff on another. "Nothing more was sent" is shown
// with a marker emit: frames on one socket arrive in order, so whatever the
// layer sent before the marker has arrived with it.
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "net/socketio/socketioclient.h"
#include "services/socketiopresenceconnection.h"
#include "support/fakesocketioserver.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "support/presenceclient.h"
#include "ui/presence/presencerules.h"
#include "ui/presence/presencesocketlayer.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace nookling;
using namespace nookling::ui;
using nookling::net::socketio::SocketIoClient;
using nookling::testing::FakeSocketIoServer;
using nookling::testing::LogCapture;
using nookling::testing::ManualScheduler;
using nookling::testing::socketIoClientOf;

namespace {

// Long and distinctive, so finding it anywhere in a captured line can only mean that the token was
// written there.
const QString kSecret = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.secret-presence-token.sig");
// Must differ from every name a test expects, since namesUntilMarker removes it from its result.
const QString kMarker = QStringLiteral("test:marker");
const QString kTag = QStringLiteral("[PresenceSocketLayer]");

// Wires a real store, page events and client to the in-process server. Members are built in the
// order written and destroyed in reverse, so what the layer refers to has to be declared before
// it.
struct Fixture {
    QTemporaryDir dir;
    // Reads the path from dir, which therefore has to come first; the file goes away with the
    // temporary directory.
    LocalStore local{dir.filePath(QStringLiteral("local.json"))};
    AvatarStore store{AvatarInit{}, local};
    PageEvents events;
    ManualScheduler layerClock;
    ManualScheduler netClock;
    FakeSocketIoServer server;
    // One entry per call of the connection factory. A reconnection by the same client adds none,
    // which is how tests tell it from a new client.
    QStringList tokensUsed;
    std::unique_ptr<PresenceSocketLayer> layer;

    Fixture() {
        server.listen();
        // The server is already listening when its address is read. The factory gets netClock, so
        // reconnection waits pass only when a test advances that clock.
        auto real = services::presenceConnectionFactory(server.baseUrl(), &netClock);
        layer = std::make_unique<PresenceSocketLayer>(
            store, events,
            [this, real](const QString &token) {
                // The lambda outlives the constructor, so it holds the real factory by copy. It
                // also holds the fixture's address, so a Fixture must stay where it was built.
                tokensUsed << token;
                return real(token);
            },
            nullptr, &layerClock);
    }
    ~Fixture() {
        // The layer goes first, while the store, events and clocks it uses still exist. Deferred
        // deletions are then run by hand, because waiting for the event loop would leave clients
        // alive after netClock is destroyed.
        layer.reset();
        // The released clients hold timers on netClock.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Takes the route the page takes, through a page event. Without a payload the key is left out
    // altogether, which the layer treats differently from a null.
    void emitRequest(const QString &name, const QJsonValue &payload = QJsonValue::Undefined) {
        QJsonObject detail{{QStringLiteral("eventName"), name}};
        if (!payload.isUndefined())
            detail.insert(QStringLiteral("payload"), payload);
        events.dispatch(kSocketEmitEvent, detail);
    }

    // Sends a marker and waits for it: every event the layer sent before it
    // has then arrived. Returns the names that came since `from`, marker cut.
    QStringList namesUntilMarker(qsizetype from) {
        // The marker stays in the server's list and takes up an index. After the two announcements
        // at 0 and 1, a first call with nothing sent puts it at 2, so the next call has to start
        // from 3.
        emitRequest(kMarker);
        auto &conn = server.last();
        // Runs the event loop while waiting. On a timeout the odd name returned below makes the
        // caller's comparison fail with a readable reason.
        if (!QTest::qWaitFor([&] { return conn.names().mid(from).contains(kMarker); }, 5000))
            return {QStringLiteral("<no marker>")};
        QStringList names = conn.names().mid(from);
        names.removeAll(kMarker);
        return names;
    }

    // Waits until the latest connection has `count` events.
    bool waitForEvents(int count) {
        // The count is a total since that connection began, not a number of new events. Checking
        // the server's count first keeps last() from being called with no connection.
        return QTest::qWaitFor(
            [&] { return server.count() > 0 && server.last().events.size() >= count; }, 5000);
    }

    // Waits for one more join than before, so it also works when an earlier connection exists, and
    // then for the two announcements. Tests can therefore count later events from index 2. Passing
    // the token already in use would time out, as nothing new joins.
    bool connectWith(const QString &token) {
        const int before = server.joinedCount();
        layer->setAccessToken(token);
        return QTest::qWaitFor([&] { return server.joinedCount() > before; }, 5000) &&
               waitForEvents(2);
    }
};

} // namespace

// Each test builds its own Fixture, so no connection, clock or stored state carries over from one
// test or row to the next.
class TestPresenceSocketLayer : public QObject {
    Q_OBJECT

private slots:
    // Sends QStandardPaths to test locations, so a run does not touch the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Every successful connection announces the values of that moment and
    // then tells the page; while down, changes send nothing and requested
    // emits wait, to go out before the next announcement.
    void announcesOnEveryConnection() {
        Fixture f;
        int connectedEvents = 0;
        auto sub = f.events.listen(kSocketConnectedEvent, [&](const QJsonValue &detail) {
            // A failing check in here leaves only the lambda, not the test; the test is still
            // marked as failed.
            QVERIFY(detail.isNull());
            ++connectedEvents;
        });
        // Dispatched before any connection exists, so the text can reach the server only through
        // the first announcement.
        f.store.dispatch(actions::SetStatusText{QStringLiteral("brb")});
        QVERIFY(f.connectWith(QStringLiteral("tok-1")));
        QCOMPARE(connectedEvents, 1);
        QCOMPARE(f.server.last().auth, QJsonObject({{"token", "tok-1"}}));
        QCOMPARE(f.server.last().names(), QStringList({"presence:update", "avatar:update"}));
        QCOMPARE(f.server.last().events[0].payload, presenceSnapshot(f.store.state()));
        QCOMPARE(f.server.last().events[1].payload, avatarSnapshot(f.store.state()));

        SocketIoClient *client = socketIoClientOf(*f.layer);
        // Set up before the abort, so the signal cannot come too early to be seen.
        QSignalSpy lost(client, &SocketIoClient::disconnected);
        // The server drops the connection without a goodbye, which the client has to treat as a
        // loss and retry.
        f.server.last().socket->abort();
        QVERIFY(lost.wait(5000));
        QCOMPARE(connectedEvents, 1);
        // One presence change and one avatar change while down. Neither is queued as an update;
        // both have to appear in the snapshots sent after the reconnection.
        f.store.dispatch(actions::SetAfk{true});
        f.store.dispatch(actions::SetLayerVisible{QStringLiteral("hat"), true});
        const QJsonObject request{{"group_id", "g1"}, {"to_user_id", "u2"}};
        f.emitRequest(QStringLiteral("chat:request"), request);

        f.netClock.advance(5000); // the backoff, however it fell
        QTRY_COMPARE_WITH_TIMEOUT(f.server.count(), 2, 5000);
        // Three events: the request that waited and the two announcements.
        QVERIFY(f.waitForEvents(3));
        const auto &again = f.server.last();
        QCOMPARE(again.names(), QStringList({"chat:request", "presence:update", "avatar:update"}));
        QCOMPARE(again.events[0].payload, QJsonValue(request));
        // The snapshot is taken on reconnecting: it has the afk flag set while down as well as the
        // older status text.
        const QJsonObject presence = again.events[1].payload.toObject();
        QCOMPARE(presence["state"].toString(), QStringLiteral("afk"));
        QCOMPARE(presence["status"]["is_afk"].toBool(), true);
        QCOMPARE(presence["status"]["message"].toString(), QStringLiteral("brb"));
        QCOMPARE(again.events[2].payload["avatar"]["layer_visibility"]["hat"].toBool(), true);
        // Still the two announcements alone, so nothing was sent on the lost connection.
        QCOMPARE(f.server.at(0).events.size(), 2);
        QCOMPARE(f.tokensUsed, QStringList({"tok-1"})); // one client, reconnected
        QCOMPARE(connectedEvents, 2);
    }

    // Appear offline: announced as "offline" at once and on every connection;
    // switching it off announces presence and avatar again.
    void appearOffline() {
        Fixture f;
        // There is no connection yet, so the setting has to be remembered for the first
        // announcement.
        f.layer->setAppearOffline(true);
        QVERIFY(f.connectWith(QStringLiteral("tok-1")));
        QCOMPARE(f.server.last().events[0].payload["state"].toString(), QStringLiteral("offline"));
        f.store.dispatch(actions::SetAfk{true}); // still offline, however away
        QCOMPARE(f.namesUntilMarker(2), QStringList{"presence:update"});
        QCOMPARE(f.server.last().events[2].payload["state"].toString(), QStringLiteral("offline"));
        QCOMPARE(f.server.last().events[2].payload["status"]["is_afk"].toBool(), true);
        // The marker is counted too: two announcements, one update and the marker make 4, so the
        // next event the layer sends is at index 4.
        const qsizetype before = f.server.last().events.size();
        f.layer->setAppearOffline(true); // no change: nothing sent
        f.layer->setAppearOffline(false);
        QCOMPARE(f.namesUntilMarker(before), (QStringList{"presence:update", "avatar:update"}));
        // The afk flag set while hidden was kept, so the true state comes back as "afk" and not as
        // "online".
        QCOMPARE(f.server.last().events[before].payload["state"].toString(), QStringLiteral("afk"));
        const qsizetype shown = f.server.last().events.size();
        f.layer->setAppearOffline(true);
        // Hiding sends presence alone, whereas showing again also sends the avatar.
        QCOMPARE(f.namesUntilMarker(shown), QStringList{"presence:update"});
        QCOMPARE(f.server.last().events[shown].payload["state"].toString(),
                 QStringLiteral("offline"));
    }

    void stateChangesWhileConnected_data() {
        QTest::addColumn<AvatarAction>("action");
        QTest::addColumn<QStringList>("sent");
        const QStringList presence{"presence:update"};
        const QStringList avatar{"avatar:update"};
        QTest::newRow("motion") << AvatarAction(actions::SetMotion{motion::kSleep}) << presence;
        // The working flag by itself does not count as a presence change, so this action has to
        // alter a field that presence carries.
        QTest::newRow("toggle working") << AvatarAction(actions::ToggleWorking{}) << presence;
        QTest::newRow("status text")
            << AvatarAction(actions::SetStatusText{QStringLiteral("lunch")}) << presence;
        QTest::newRow("afk") << AvatarAction(actions::SetAfk{true}) << presence;
        QTest::newRow("layer") << AvatarAction(actions::SetLayerVisible{"pet", true}) << avatar;
        // The body layer is on by default and a flipped flag counts as an avatar change, so
        // silence here means that the store kept the layer on.
        QTest::newRow("locked layer")
            << AvatarAction(actions::SetLayerVisible{"body", false}) << QStringList();
        QTest::newRow("expression")
            << AvatarAction(actions::SetExpression{QStringLiteral("angry")}) << QStringList();
        QTest::newRow("open editor") << AvatarAction(actions::OpenEditor{}) << QStringList();
        // A single action that touches both groups of fields must give one update of each,
        // presence first. The new expression adds nothing to send, and the sword and idle motion
        // are the values of a default state.
        actions::ApplyEditorChanges edit;
        edit.statusText = QStringLiteral("new");
        edit.expression = QStringLiteral("smile");
        edit.hairId = QStringLiteral("shaggy");
        edit.weaponId = QStringLiteral("sword");
        edit.motionState = motion::kIdle;
        QTest::newRow("editor: status and hair")
            << AvatarAction(edit) << QStringList({"presence:update", "avatar:update"});
    }
    void stateChangesWhileConnected() {
        QFETCH(AvatarAction, action);
        QFETCH(QStringList, sent);
        Fixture f;
        QVERIFY(f.connectWith(QStringLiteral("tok")));
        f.store.dispatch(action);
        // Index 2 skips the two announcements made on connecting.
        QCOMPARE(f.namesUntilMarker(2), sent);
        // The marker is in this list as well and matches neither name, so it is passed over.
        // Comparing with the store's present state works because just one action was dispatched.
        for (const auto &e : f.server.last().events.mid(2)) {
            if (e.name == kPresenceUpdate)
                QCOMPARE(e.payload, presenceSnapshot(f.store.state()));
            else if (e.name == kAvatarUpdate)
                QCOMPARE(e.payload, avatarSnapshot(f.store.state()));
        }
    }

    // A burst of group changes gives one refresh, 400 ms after the last.
    void groupsRefreshAfterQuiet() {
        Fixture f;
        QVERIFY(f.connectWith(QStringLiteral("tok")));
        // The changes come at 0, 150 and 300 ms, so the refresh is due at 700.
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                f.layerClock.advance(150);
            f.events.dispatch(kGroupsChangedEvent);
        }
        // Now at 699 ms. A timer that was not restarted by the later changes would have fired at
        // 400, and its events would show up before the marker.
        f.layerClock.advance(399);
        QCOMPARE(f.namesUntilMarker(2), QStringList());
        f.layerClock.advance(1);
        // That first marker took index 2, so the refresh is at 3, the announcements at 4 and 5 and
        // the second marker at 6. The last check therefore starts from 7.
        QCOMPARE(f.namesUntilMarker(3),
                 QStringList({"groups:refresh", "presence:update", "avatar:update"}));
        // The refresh is sent with no argument at all, not with a null.
        QCOMPARE(f.server.last().events[3].argCount, 0);
        QCOMPARE(f.server.last().events[4].payload, presenceSnapshot(f.store.state()));
        // The timer fires once per burst; a repeating one would send more refreshes in this time.
        f.layerClock.advance(5000);
        QCOMPARE(f.namesUntilMarker(7), QStringList());
    }

    void socketEmitRelay_data() {
        QTest::addColumn<QJsonValue>("detail");
        QTest::addColumn<QString>("sent");    // empty: nothing
        QTest::addColumn<QString>("logLine"); // empty: no line
        const QJsonObject message{{"session_id", "s1"}, {"body", "hi"}};
        // The log shows the length of the body, 2 for "hi", and not its text. The raw string needs
        // its own delimiter because the line contains a closing bracket followed by a quote, which
        // would end a plain one.
        QTest::newRow("chat message")
            << QJsonValue(QJsonObject{{"eventName", "chat:message"}, {"payload", message}})
            << "chat:message"
            << R"log([PresenceSocketLayer] socket emit: chat:message {"body":"(2 characters)","session_id":"s1"})log";
        // Names are not checked against a list: any text that is not empty is passed on, with a
        // payload of any JSON type.
        QTest::newRow("any name goes")
            << QJsonValue(QJsonObject{{"eventName", "made:up"}, {"payload", 7}}) << "made:up"
            << "[PresenceSocketLayer] socket emit: made:up 7";
        QTest::newRow("empty name")
            << QJsonValue(QJsonObject{{"eventName", ""}, {"payload", message}}) << ""
            << "";
        QTest::newRow("no name") << QJsonValue(QJsonObject{{"payload", message}}) << ""
                                 << "";
        QTest::newRow("no detail") << QJsonValue() << ""
                                   << "";
    }
    void socketEmitRelay() {
        QFETCH(QJsonValue, detail);
        QFETCH(QString, sent);
        QFETCH(QString, logLine);
        Fixture f;
        QVERIFY(f.connectWith(QStringLiteral("tok")));
        // Starts after the connection is up, so lines written while connecting are not captured.
        LogCapture log;
        f.events.dispatch(kSocketEmitEvent, detail);
        // Has to be read before namesUntilMarker: the marker goes out as a socket emit too and
        // would add a tagged line of its own.
        const QStringList lines = log.matching(kTag);
        QCOMPARE(lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
        const QStringList names = f.namesUntilMarker(2);
        QCOMPARE(names, sent.isEmpty() ? QStringList() : QStringList{sent});
        // The server gets the payload as the page gave it; only the log line is shortened.
        if (!sent.isEmpty())
            QCOMPARE(f.server.last().events[2].payload, detail["payload"]);
    }

    void serverEventsRelayed_data() {
        QTest::addColumn<QString>("socketEvent");
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<QString>("windowEvent"); // empty: not relayed
        QTest::addColumn<int>("level");           // -1: no line
        QTest::addColumn<QString>("logLine");
        const QJsonObject presence{{"group_id", "g"}, {"user", QJsonObject{{"state", "afk"}}}};
        const QJsonObject reason{{"reason", "offline"}};
        QTest::newRow("presence changed, logged")
            << "presence:changed" << QJsonValue(presence) << "nookling:presence-changed"
            << int(QtInfoMsg)
            << R"([PresenceSocketLayer] presence changed: {"group_id":"g","user":{"state":"afk"}})";
        QTest::newRow("refusal, warning")
            << "chat:request:rejected" << QJsonValue(reason) << "nookling:chat-request-rejected"
            << int(QtWarningMsg)
            << R"([PresenceSocketLayer] chat request rejected: {"reason":"offline"})";
        // With no payload the log says "undefined", while the listener on the page gets a null.
        QTest::newRow("no payload") << "chat:accept:rejected" << QJsonValue(QJsonValue::Undefined)
                                    << "nookling:chat-accept-rejected" << int(QtWarningMsg)
                                    << "[PresenceSocketLayer] chat accept rejected: undefined";
        QTest::newRow("not logged")
            << "nudge:received" << QJsonValue(reason) << "nookling:nudge-received" << -1 << "";
        // One letter away from "group:updated", which is in the table: names have to match
        // exactly.
        QTest::newRow("unknown event") << "groups:updated" << QJsonValue(reason) << "" << -1 << "";
    }
    void serverEventsRelayed() {
        QFETCH(QString, socketEvent);
        QFETCH(QJsonValue, payload);
        QFETCH(QString, windowEvent);
        QFETCH(int, level);
        QFETCH(QString, logLine);
        Fixture f;
        QVERIFY(f.connectWith(QStringLiteral("tok")));
        QList<QJsonValue> details;
        bool sawLogFirst = false;
        LogCapture log;
        // For an event that must not be relayed, this listens under the name it would have had, so
        // a wrong relay is noticed.
        const QString listened = windowEvent.isEmpty() ? windowEventName(socketEvent) : windowEvent;
        auto sub = f.events.listen(listened, [&](const QJsonValue &d) {
            details << d;
            // Looks at the log at the moment of delivery, which proves that the line is written
            // before the page is told. Rows without a line pass by default.
            sawLogFirst = logLine.isEmpty() || log.contains(logLine);
        });
        // A second event shows the first one was handled when it arrived.
        bool closedSeen = false;
        auto after = f.events.listen(QStringLiteral("nookling:chat-session-closed"),
                                     [&](const QJsonValue &) { closedSeen = true; });
        f.server.push(socketEvent, payload);
        f.server.push(QStringLiteral("chat:session:closed"), QJsonObject{{"session_id", "s"}});
        QTRY_VERIFY_WITH_TIMEOUT(closedSeen, 5000);
        if (windowEvent.isEmpty()) {
            QCOMPARE(details.size(), 0);
        } else {
            QCOMPARE(details.size(), 1);
            // A page event has no form for "absent", so an undefined payload is delivered as null.
            QCOMPARE(details[0], payload.isUndefined() ? QJsonValue() : payload);
            QVERIFY(sawLogFirst);
        }
        const auto lines = log.lines();
        // Other code may log during the test, so only lines with the layer's tag are counted. The
        // closing event pushed above is not a logged one and adds none.
        QList<LogCapture::Line> ours;
        for (const auto &l : lines)
            if (l.text.startsWith(kTag))
                ours << l;
        QCOMPARE(ours.size(), level < 0 ? 0 : 1);
        if (level >= 0) {
            QCOMPARE(ours[0].text, logLine);
            QCOMPARE(int(ours[0].level), level);
        }
    }

    // Same token: nothing happens. Another: the old connection is closed
    // from this side (with its pending refresh) and a new one announces.
    // None: no connection and nobody listening.
    void tokenChanges() {
        Fixture f;
        QVERIFY(f.connectWith(QStringLiteral("tok-1")));
        // The marker below goes out on the first connection, so it shows both that nothing was
        // announced again and that the connection still works.
        f.layer->setAccessToken(QStringLiteral("tok-1"));
        QCOMPARE(f.namesUntilMarker(2), QStringList());
        QCOMPARE(f.server.count(), 1);
        QCOMPARE(f.tokensUsed, QStringList({"tok-1"}));

        // Starts the 400 ms wait on the first connection and leaves it running while the token
        // changes.
        f.events.dispatch(kGroupsChangedEvent);
        QVERIFY(f.connectWith(QStringLiteral("tok-2")));
        auto &old = f.server.at(0);
        QTRY_VERIFY_WITH_TIMEOUT(old.closed, 5000);
        QVERIFY(old.clientDisconnected);
        QCOMPARE(f.server.count(), 2);
        QCOMPARE(f.server.last().auth, QJsonObject({{"token", "tok-2"}}));
        QCOMPARE(f.server.last().names(), QStringList({"presence:update", "avatar:update"}));
        // One listener each: the old ones were replaced, not added to. With two, a single request
        // from the page would be sent twice.
        QCOMPARE(f.events.listenerCount(kSocketEmitEvent), 1);
        QCOMPARE(f.events.listenerCount(kGroupsChangedEvent), 1);
        // Well past the 400 ms, so a refresh left over from the old connection would now go out on
        // the new one.
        f.layerClock.advance(1000); // the refresh asked for on the old connection is gone
        QCOMPARE(f.namesUntilMarker(2), QStringList());
        // The marker is the one from the check of the unchanged token; nothing came after it.
        QCOMPARE(old.names(), QStringList({"presence:update", "avatar:update", kMarker}));

        // An empty token means signed out: the connection object itself goes, not just its socket.
        f.layer->setAccessToken(QString());
        QVERIFY(!f.layer->connection());
        QTRY_VERIFY_WITH_TIMEOUT(f.server.last().closed, 5000);
        QVERIFY(f.server.last().clientDisconnected);
        QCOMPARE(f.events.listenerCount(kSocketEmitEvent), 0);
        QCOMPARE(f.events.listenerCount(kGroupsChangedEvent), 0);
        QCOMPARE(f.netClock.pendingCount(), 0); // no reconnection pending anywhere
        QCOMPARE(f.tokensUsed, QStringList({"tok-1", "tok-2"}));
    }

    // A refusal is logged once and ends the connection; transport failures
    // are logged once per attempt and retried. The token shows in no line.
    void connectErrorsLoggedWithoutToken() {
        // Declared outside both blocks, so it also captures what is logged while each fixture is
        // torn down.
        LogCapture log;
        {
            Fixture f;
            f.server.refuseWith = QStringLiteral("Invalid access token.");
            f.layer->setAccessToken(kSecret);
            // A refusal makes the client inactive, while after a transport failure it waits to try
            // again.
            QTRY_VERIFY_WITH_TIMEOUT(!socketIoClientOf(*f.layer)->isActive(), 5000);
            // Far longer than the 5000 ms that covers the backoff in the other tests, so a planned
            // retry would show up as a second connection.
            f.netClock.advance(30000);
            QCOMPARE(f.server.count(), 1);
            const QStringList errors = log.matching(kTag + QStringLiteral(" connect error:"));
            QCOMPARE(errors,
                     QStringList{kTag + QStringLiteral(" connect error: Invalid access token.")});
        }
        // The count of connect errors in the next block has to start from zero.
        log.clear();
        {
            Fixture f;
            QVERIFY(f.connectWith(kSecret));
            // Puts the token in a payload as well, since the log line of an emit is another way
            // for it to get out.
            f.emitRequest(QStringLiteral("odd:request"), QJsonObject{{"token", kSecret}});
            QVERIFY(f.waitForEvents(3));
            SocketIoClient *client = socketIoClientOf(*f.layer);
            QSignalSpy attempts(client, &SocketIoClient::reconnectAttempt);
            QSignalSpy failures(client, &SocketIoClient::connectError);
            // Kept before stopping, because the client goes on trying the address it was given and
            // the server has to come back on the same port.
            const quint16 port = quint16(f.server.baseUrl().port());
            f.server.stop();
            for (int i = 1; i <= 2; ++i) {
                // The clock may be advanced only once the retry is scheduled; stepping it earlier
                // would fire nothing, and the wait for the failure would time out.
                QTRY_COMPARE_WITH_TIMEOUT(client->state(),
                                          SocketIoClient::State::WaitingToReconnect, 5000);
                f.netClock.advance(5000);
                QTRY_COMPARE_WITH_TIMEOUT(failures.size(), i, 5000);
            }
            QCOMPARE(attempts.size(), 2);
            // Two failed attempts, two lines: losing the connection in the first place is not
            // logged as a connect error.
            QCOMPARE(log.matching(kTag + QStringLiteral(" connect error:")).size(), 2);
            for (const auto &l : log.lines())
                if (l.text.startsWith(kTag + QStringLiteral(" connect error:")))
                    QCOMPARE(l.level, QtCriticalMsg);
            QVERIFY(f.server.listen(port));
            f.netClock.advance(5000);
            QVERIFY(f.waitForEvents(2));
            QCOMPARE(f.server.last().auth["token"].toString(), kSecret);
        }
        // Without any lines the loop below would pass having checked nothing.
        QVERIFY(!log.texts().isEmpty());
        for (const QString &line : log.texts())
            QVERIFY2(!line.contains(kSecret), qPrintable(line));
        // Shows that the request was logged with its token masked, and not merely left out of the
        // log.
        QVERIFY(
            log.contains(QStringLiteral("socket emit: odd:request {\"token\":\"[redacted]\"}")));
    }
};

// No GUI is needed: the sockets and timers run on the QCoreApplication that this macro creates.
QTEST_GUILESS_MAIN(TestPresenceSocketLayer)
#include "tst_presencesocketlayer.moc"
