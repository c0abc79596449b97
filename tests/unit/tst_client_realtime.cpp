// RealtimeClient against a fake Phoenix/Realtime socket server.

#include "net/supabase/realtimeclient.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using namespace nookling::net;
using nookling::testing::ManualScheduler;

namespace {

// Answers joins and heartbeats in the serializer version the client asked for.
class FakeRealtimeServer : public QObject {
public:
    // Selects how onText answers phx_join. Ok echoes the client's bindings with ids added, Error
    // refuses with a reason, and NoReply stays silent, so that the client's join timeout has to
    // end the wait. Mismatch also replies with status ok but renames the table in each echoed
    // binding, so the client finds the problem only by comparing bindings.
    enum class JoinMode { Ok, Error, NoReply, Mismatch };

    // Port 0 lets the system pick a free port, which is then read back into port for baseUrl().
    // Tests can so run side by side without agreeing on a number.
    FakeRealtimeServer() : m_server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {
        QVERIFY(m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        port = m_server.serverPort();
        // The loop takes every connection that is waiting, since one signal may find more than
        // one. lastPath and lastQuery come from the handshake URL and hold the values of the
        // newest connection.
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                lastPath = s->requestUrl().path();
                lastQuery = QUrlQuery(s->requestUrl());
                m_sockets << s;
                connect(s, &QWebSocket::textMessageReceived, this,
                        [this, s](const QString &t) { onText(s, t); });
                // Taking the socket off the list keeps send() from writing to it. It is deleted
                // later because this handler runs inside a signal of that same socket.
                connect(s, &QWebSocket::disconnected, this, [this, s] {
                    m_sockets.removeAll(s);
                    s->deleteLater();
                });
            }
        });
    }

    // Deleting a connected socket closes it, which could run the disconnected handler and change
    // m_sockets in the middle of this loop. The handlers are therefore cut first. This body runs
    // before m_server is destroyed, so its child sockets are already gone by then.
    ~FakeRealtimeServer() override {
        for (QWebSocket *s : std::as_const(m_sockets)) {
            disconnect(s, nullptr, this, nullptr);
            delete s;
        }
    }

    // An http address, not ws: the client has to derive the socket address itself.
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)); }

    // Sends one frame to every open socket, in the serializer version of the last message
    // received. V2 is an array in the fixed order join ref, ref, topic, event, payload. V1 is an
    // object with named keys, and joinRef is not sent in it.
    void send(const QString &joinRef, const QString &ref, const QString &topic,
              const QString &event, const QJsonObject &payload) {
        // A null string becomes JSON null, while an empty but non-null one would go out as "".
        // Callers pass QString() for a ref that the frame does not have.
        auto refValue = [](const QString &r) { return r.isNull() ? QJsonValue() : QJsonValue(r); };
        for (QWebSocket *s : std::as_const(m_sockets)) {
            QString text;
            if (v2)
                text = QString::fromUtf8(QJsonDocument(QJsonArray{refValue(joinRef), refValue(ref),
                                                                  topic, event, payload})
                                             .toJson(QJsonDocument::Compact));
            else
                text = QString::fromUtf8(
                    QJsonDocument(QJsonObject{{QStringLiteral("topic"), topic},
                                              {QStringLiteral("event"), event},
                                              {QStringLiteral("payload"), payload},
                                              {QStringLiteral("ref"), refValue(ref)}})
                        .toJson(QJsonDocument::Compact));
            s->sendTextMessage(text);
        }
    }

    // Sends a database change as the server would push it: both refs are null because it answers
    // no request. ids holds the numbers given out in the join reply, so {101} addresses the second
    // binding of a channel. Schema and timestamp are fixed.
    void sendChange(const QString &topic, const QList<int> &ids, const QString &type,
                    const QString &table, const QJsonObject &record) {
        QJsonArray idArray;
        for (int id : ids)
            idArray.append(id);
        const QJsonObject payload{{QStringLiteral("ids"), idArray},
                                  {QStringLiteral("data"),
                                   QJsonObject{{QStringLiteral("schema"), QStringLiteral("public")},
                                               {QStringLiteral("table"), table},
                                               {QStringLiteral("commit_timestamp"),
                                                QStringLiteral("2026-12-15T03:00:00.000Z")},
                                               {QStringLiteral("type"), type},
                                               {QStringLiteral("record"), record},
                                               {QStringLiteral("errors"), QJsonValue()}}}};
        send(QString(), QString(), topic, QStringLiteral("postgres_changes"), payload);
    }

    // Aborts without a closing handshake, so the client sees a lost connection. The loop runs over
    // a copy because abort() can run the disconnected handler at once, and that removes entries
    // from m_sockets.
    void dropConnections() {
        const auto sockets = m_sockets;
        for (QWebSocket *s : sockets)
            s->abort();
    }

    // One decoded client frame, the same for both serializer versions. A ref that was null or
    // absent reads as an empty string.
    struct Received {
        QString joinRef, ref, topic, event;
        QJsonObject payload;
    };
    // Messages in order of arrival, over all connections of the server. The list is not cleared on
    // a reconnect, so a second phx_join raises the count from 1 to 2.
    QList<Received> received;
    // Filters the messages received so far into a new list. Tests call it again and again inside
    // QTRY_COMPARE until the expected count is there.
    QList<Received> of(const QString &event) const {
        QList<Received> out;
        for (const auto &r : received)
            if (r.event == event)
                out << r;
        return out;
    }

    quint16 port = 0;
    // Counts accepted connections and is not lowered when one closes, so 2 means that the client
    // has reconnected once.
    int connections = 0;
    QString lastPath;
    QUrlQuery lastQuery;
    // Set anew by onText from each incoming message and read by send(). A frame sent before the
    // client has spoken would go out as V2.
    bool v2 = true;
    JoinMode joinMode = JoinMode::Ok;
    bool deaf = false; // ignore heartbeats

private:
    // Decodes a client message, records it, then answers it. Since recording comes first, a test
    // that has seen the client react to a reply can read the request from of() without another
    // wait.
    void onText(QWebSocket *s, const QString &text) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        Received r;
        // The JSON type alone tells the version: V2 frames are arrays, V1 frames are objects. The
        // vsn in the URL is not consulted, so a client that asks for one version and speaks the
        // other still gets answers in the one it speaks.
        v2 = doc.isArray();
        if (doc.isArray()) {
            const QJsonArray a = doc.array();
            r = {a.at(0).toString(), a.at(1).toString(), a.at(2).toString(), a.at(3).toString(),
                 a.at(4).toObject()};
        } else {
            const QJsonObject o = doc.object();
            r = {o.value(QStringLiteral("join_ref")).toString(),
                 o.value(QStringLiteral("ref")).toString(),
                 o.value(QStringLiteral("topic")).toString(),
                 o.value(QStringLiteral("event")).toString(),
                 o.value(QStringLiteral("payload")).toObject()};
        }
        // Stored before any of the early returns below, so joins that are refused or left
        // unanswered count as well.
        received << r;
        Q_UNUSED(s);
        // The reply repeats the heartbeat's own ref, by which the client can match it, and has no
        // join ref because it belongs to the connection and not to a channel.
        if (r.event == QLatin1String("heartbeat") && !deaf)
            send(QString(), r.ref, QStringLiteral("phoenix"), QStringLiteral("phx_reply"),
                 {{QStringLiteral("status"), QStringLiteral("ok")},
                  {QStringLiteral("response"), QJsonObject()}});
        // A join's own ref also serves as the join ref of the channel from then on, which is why
        // the replies below pass r.ref twice.
        if (r.event == QLatin1String("phx_join")) {
            if (joinMode == JoinMode::NoReply)
                return;
            if (joinMode == JoinMode::Error) {
                send(r.ref, r.ref, r.topic, QStringLiteral("phx_reply"),
                     {{QStringLiteral("status"), QStringLiteral("error")},
                      {QStringLiteral("response"),
                       QJsonObject{
                           {QStringLiteral("reason"), QStringLiteral("Unauthorized: no")}}}});
                return;
            }
            // Missing keys turn into empty objects and arrays, so a join without bindings gets an
            // ok reply with an empty list.
            QJsonArray changes = r.payload.value(QStringLiteral("config"))
                                     .toObject()
                                     .value(QStringLiteral("postgres_changes"))
                                     .toArray();
            QJsonArray reply;
            // Echoes the bindings in the order they came and numbers them from 100: the first gets
            // 100, the second 101. The ids that tests give to sendChange rely on this.
            for (int i = 0; i < changes.size(); ++i) {
                QJsonObject e = changes.at(i).toObject();
                e.insert(QStringLiteral("id"), 100 + i);
                // The id is still valid and the status below is still ok. Just the table differs
                // from what was asked, and no test subscribes to a table named "other".
                if (joinMode == JoinMode::Mismatch)
                    e.insert(QStringLiteral("table"), QStringLiteral("other"));
                reply.append(e);
            }
            send(r.ref, r.ref, r.topic, QStringLiteral("phx_reply"),
                 {{QStringLiteral("status"), QStringLiteral("ok")},
                  {QStringLiteral("response"),
                   QJsonObject{{QStringLiteral("postgres_changes"), reply}}}});
        }
        // A leave has a ref of its own, so unlike the join reply this one takes the join ref from
        // the message.
        if (r.event == QLatin1String("phx_leave"))
            send(r.joinRef, r.ref, r.topic, QStringLiteral("phx_reply"),
                 {{QStringLiteral("status"), QStringLiteral("ok")},
                  {QStringLiteral("response"), QJsonObject()}});
    }

    QWebSocketServer m_server;
    // The sockets that are open now. An entry goes away in the disconnected handler, or with the
    // whole server in the destructor.
    QList<QWebSocket *> m_sockets;
};

// Records the status callbacks of one channel. statuses and errors grow together, so the entries
// at one index belong to the same call.
struct StatusLog {
    QList<SubscribeStatus> statuses;
    QStringList errors;
    // The returned function writes through this, so it fills the log it was taken from and not a
    // copy of it.
    RealtimeChannel::StatusHandler handler() {
        return [this](SubscribeStatus s, const QString &e) {
            statuses << s;
            errors << e;
        };
    }
    // Counts how often a status was reported since the start, not whether it holds now. A rejoin
    // shows as a second Subscribed.
    int count(SubscribeStatus s) const { return int(statuses.count(s)); }
};

// Builds a binding for one table and leaves the other fields at their defaults. Without a filter
// it stands for changes to the whole table.
PostgresBinding binding(const QString &table, const QString &filter = {}) {
    PostgresBinding b;
    b.table = table;
    b.filter = filter;
    return b;
}

} // namespace

// Runs the client over a real loopback socket but with its timers on a ManualScheduler. Time
// therefore moves only through clock.advance(), while network effects need real waiting with
// QTRY_* or qWait. Before advancing, a test must wait until the client has handled what came
// before, or the step is spent on the wrong timer. Server and clock are declared before the
// client, so they outlive it.
class TestClientRealtime : public QObject {
    Q_OBJECT

private:
    // These delays run on the manual clock, so they cost no real time. Tests step to 1 ms before a
    // limit and then 1 ms further to pin it exactly: 399 + 1 for the heartbeat, 999 + 1 for the
    // join timeout.
    static RealtimeOptions fastOptions(RealtimeVsn vsn = RealtimeVsn::V2) {
        RealtimeOptions o;
        o.vsn = vsn;
        o.heartbeatMs = 400;
        o.joinTimeoutMs = 1000;
        // With no grace period the socket is due to close as soon as the last channel is gone,
        // which removedChannelIsSilent triggers with advance(0).
        o.disconnectWhenEmptyMs = 0;
        return o;
    }

    // Heartbeats far apart, for tests that step far without answering them.
    static RealtimeOptions slowHeartbeat() {
        // joinFailures moves the clock by 4000 ms in all. At the 400 ms of fastOptions up to ten
        // heartbeats would fall due on the way, and one unanswered in time would close the socket
        // and disturb the backoff under test.
        RealtimeOptions o = fastOptions();
        o.heartbeatMs = 60000;
        return o;
    }

private slots:
    // Runs the same test once for each serializer version, since the frames differ in shape but
    // the behaviour must not.
    void subscribeAndReceive_data() {
        QTest::addColumn<bool>("v2");
        QTest::newRow("vsn 2.0.0") << true;
        QTest::newRow("vsn 1.0.0") << false;
    }
    // One channel with two bindings: checks the connection URL, the join payload and that each
    // change reaches the handler of its own binding.
    void subscribeAndReceive() {
        QFETCH(bool, v2);
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")},
                              fastOptions(v2 ? RealtimeVsn::V2 : RealtimeVsn::V1), nullptr, &clock);
        // Set before subscribe(), so the token travels inside the join and needs no separate push.
        client.setAuth(QStringLiteral("token-1"));
        QList<PostgresChange> statusChanges, avatarChanges;
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("avatar-sync:u1"));
        // The order of these calls fixes the server ids: status becomes 100 and avatars 101.
        ch->onPostgresChanges(binding(QStringLiteral("status"), QStringLiteral("user_id=eq.u1")),
                              [&](const PostgresChange &c) { statusChanges << c; })
            ->onPostgresChanges(binding(QStringLiteral("avatars"), QStringLiteral("user_id=eq.u1")),
                                [&](const PostgresChange &c) { avatarChanges << c; });
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        QCOMPARE(ch->state(), RealtimeChannel::State::Joined);
        QCOMPARE(server.lastPath, QStringLiteral("/realtime/v1/websocket"));
        QCOMPARE(server.lastQuery.queryItemValue(QStringLiteral("apikey")), QStringLiteral("pk"));
        QCOMPARE(server.lastQuery.queryItemValue(QStringLiteral("vsn")),
                 v2 ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0"));
        const auto joins = server.of(QStringLiteral("phx_join"));
        QCOMPARE(joins.size(), 1);
        // The client puts "realtime:" in front of the channel name, and ch->topic() returns the
        // full form.
        QCOMPARE(joins.first().topic, QStringLiteral("realtime:avatar-sync:u1"));
        QCOMPARE(joins.first().payload.value(QStringLiteral("access_token")).toString(),
                 QStringLiteral("token-1"));

        server.sendChange(ch->topic(), {101}, QStringLiteral("UPDATE"), QStringLiteral("avatars"),
                          {{QStringLiteral("hair_id"), QStringLiteral("shaggy")}});
        // Another topic's change, then ours: once ours is in, the other was
        // handled (and dropped).
        server.sendChange(QStringLiteral("realtime:other"), {100}, QStringLiteral("INSERT"),
                          QStringLiteral("status"), {});
        // The same id 100 was just sent on another topic, so the topic has to be checked before
        // the id.
        server.sendChange(ch->topic(), {100}, QStringLiteral("INSERT"), QStringLiteral("status"),
                          {{QStringLiteral("message"), QStringLiteral("hi")}});
        QTRY_COMPARE(statusChanges.size(), 1);
        QTRY_COMPARE(avatarChanges.size(), 1);
        // Would fail if the other topic's change had been delivered, because that one came first
        // and had an empty record.
        QCOMPARE(statusChanges.first().newRecord.value(QStringLiteral("message")).toString(),
                 QStringLiteral("hi"));
        QCOMPARE(avatarChanges.first().eventType, QStringLiteral("UPDATE"));
        // Neither the changes nor the foreign topic led to a further status call.
        QCOMPARE(log.statuses.size(), 1);
    }

    // Walks the heartbeat through both outcomes: three that are answered, then one that is not. On
    // the manual clock the fourth goes out at 1600 ms, and its missing answer is noticed at 2000
    // ms, when the fifth would be due.
    void heartbeatsAndDeadConnection() {
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, fastOptions(), nullptr,
                              &clock);
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        int changes = 0;
        ch->onPostgresChanges(binding(QStringLiteral("avatars")),
                              [&](const PostgresChange &) { ++changes; });
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        // Once a change sent after the server's replies is in, so are they.
        const auto settle = [&] {
            // Messages on one socket arrive in order, so a change sent after a heartbeat reply
            // proves that the reply was read. Without this the clock could reach the next
            // heartbeat while the reply is still on its way, and the client would take the
            // connection for dead.
            const int before = changes;
            server.sendChange(ch->topic(), {100}, QStringLiteral("INSERT"),
                              QStringLiteral("avatars"), {});
            QTRY_COMPARE(changes, before + 1);
        };
        // One heartbeat every 400 ms; answered ones keep the socket.
        for (int i = 1; i <= 3; ++i) {
            // One millisecond short of the interval, so the count must still be that of the
            // previous round.
            clock.advance(399);
            QCOMPARE(server.of(QStringLiteral("heartbeat")).size(), i - 1);
            clock.advance(1);
            QTRY_COMPARE(server.of(QStringLiteral("heartbeat")).size(), i);
            settle();
        }
        // Heartbeats use the topic "phoenix" and have no join ref because they belong to the
        // socket, not to channel "c".
        const auto hb = server.of(QStringLiteral("heartbeat")).first();
        QCOMPARE(hb.topic, QStringLiteral("phoenix"));
        QVERIFY(hb.joinRef.isEmpty());
        QCOMPARE(log.count(SubscribeStatus::ChannelError), 0);

        // The server stops answering: at the next heartbeat the client gives
        // up on the socket, reports the channel error, reconnects after the
        // first backoff step (1 s) and joins again.
        nookling::testing::LogCapture capture;
        // Switched off after the third answer was read, so the fourth heartbeat is the first
        // without a reply. Changes are still delivered, and settle() goes on working.
        server.deaf = true;
        clock.advance(400);
        QTRY_COMPARE(server.of(QStringLiteral("heartbeat")).size(), 4);
        settle();
        // 1999 ms in all: the fourth heartbeat has been open for 399 ms and that is not yet an
        // error.
        clock.advance(399);
        QCOMPARE(log.count(SubscribeStatus::ChannelError), 0);
        clock.advance(1);
        QTRY_COMPARE(log.count(SubscribeStatus::ChannelError), 1);
        QVERIFY(capture.contains(QStringLiteral("[Realtime] heartbeat timeout")));
        // Heartbeats must be answered again before the client reconnects, so that the new
        // connection can last.
        server.deaf = false;
        // The backoff runs on the manual clock too: after 999 ms there is still one connection,
        // and the next millisecond starts the second.
        clock.advance(999);
        QCOMPARE(server.connections, 1);
        clock.advance(1);
        // The test does not call subscribe() again. The channel joins by itself and reports
        // Subscribed a second time.
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 2);
        QCOMPARE(server.connections, 2);
    }

    // Drops the socket under a joined channel and follows it through the error, the backoff and
    // the second join. It then checks that a message from the first join cannot touch the second.
    void rejoinsAfterServerDrop() {
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, fastOptions(), nullptr,
                              &clock);
        StatusLog log;
        QList<PostgresChange> changes;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")),
                              [&](const PostgresChange &c) { changes << c; });
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        // Kept from the first join to address an outdated message to it later.
        const QString firstJoinRef = server.of(QStringLiteral("phx_join")).first().ref;
        server.dropConnections();
        QTRY_COMPARE(log.count(SubscribeStatus::ChannelError), 1);
        // Just the beginning is compared, so the rest of the text may vary with the cause of the
        // close.
        QVERIFY(log.errors.last().startsWith(QStringLiteral("socket closed")));
        // Reconnects after the first backoff step (1 s).
        clock.advance(999);
        QCOMPARE(server.connections, 1);
        clock.advance(1);
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 2);
        const auto joins = server.of(QStringLiteral("phx_join"));
        QCOMPARE(joins.size(), 2);
        // A new ref for every join is what lets the client tell late messages of the old one from
        // current ones.
        QVERIFY(joins.last().ref != firstJoinRef);
        // A stale message of the first join is dropped; fresh ones arrive.
        server.send(firstJoinRef, QString(), ch->topic(), QStringLiteral("phx_close"), {});
        // Sent after the stale phx_close on the same socket, so once it is in, the close was
        // handled as well. Had the close been accepted, the state below would no longer be Joined.
        server.sendChange(ch->topic(), {100}, QStringLiteral("INSERT"), QStringLiteral("status"),
                          {});
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(ch->state(), RealtimeChannel::State::Joined);
    }

    // Shows the two ways a new token reaches the server: as an access_token push on a channel that
    // is joined, and inside the payload of the next join after a reconnect.
    void accessTokenPushedToJoinedChannels() {
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, fastOptions(), nullptr,
                              &clock);
        client.setAuth(QStringLiteral("old"));
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")), [](const PostgresChange &) {});
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        client.setAuth(QStringLiteral("new"));
        QTRY_COMPARE(server.of(QStringLiteral("access_token")).size(), 1);
        const auto push = server.of(QStringLiteral("access_token")).first();
        QCOMPARE(push.topic, ch->topic());
        QCOMPARE(push.payload.value(QStringLiteral("access_token")).toString(),
                 QStringLiteral("new"));
        // The push names the join it belongs to: its join ref equals the ref of the phx_join
        // message.
        QCOMPARE(push.joinRef, server.of(QStringLiteral("phx_join")).first().ref);
        client.setAuth(QStringLiteral("new")); // unchanged: nothing sent
        server.dropConnections();
        // The client must notice the loss before the clock moves. Otherwise the backoff timer
        // would not exist yet and the 1000 ms below would pass without effect.
        QTRY_VERIFY(!client.isConnected());
        clock.advance(1000); // the backoff
        QTRY_COMPARE(server.of(QStringLiteral("phx_join")).size(), 2);
        QCOMPARE(server.of(QStringLiteral("phx_join"))
                     .last()
                     .payload.value(QStringLiteral("access_token"))
                     .toString(),
                 QStringLiteral("new"));
        // Still the one push from before: the second connection got the token in its join.
        QCOMPARE(server.of(QStringLiteral("access_token")).size(), 1);
    }

    // The join must not go out with the token already known while the token source has yet to
    // answer. Holding the callbacks in a list lets the test choose the moment of that answer.
    void joinWaitsForARefreshedToken() {
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, fastOptions(), nullptr,
                              &clock);
        client.setAuth(QStringLiteral("expired"));
        // The token source answers later, as after a refresh that was due.
        QList<TokenAccess::TokenDone> asked;
        TokenAccess access;
        // Keeps the callback instead of calling it, which leaves the channel waiting between
        // subscribe() and its join.
        access.current = [&](TokenAccess::TokenDone done) { asked << done; };
        client.setTokenAccess(access);
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")), [](const PostgresChange &) {});
        ch->subscribe(log.handler());
        QTRY_COMPARE(asked.size(), 1);
        // Real time, not clock time: a join sent too early gets the chance to reach the server
        // before the check.
        QTest::qWait(100);
        QVERIFY(server.of(QStringLiteral("phx_join")).isEmpty());
        // takeFirst() removes the callback before it is called, so the list is empty again and the
        // size checked for the second channel counts just its own request.
        asked.takeFirst()(QStringLiteral("fresh"));
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        const auto joins = server.of(QStringLiteral("phx_join"));
        QCOMPARE(joins.size(), 1);
        // The value from the token source wins over "expired", which was set with setAuth()
        // before.
        QCOMPARE(joins.first().payload.value(QStringLiteral("access_token")).toString(),
                 QStringLiteral("fresh"));

        // A channel removed while its token is awaited never joins.
        RealtimeChannel *other = client.channel(QStringLiteral("d"));
        other->onPostgresChanges(binding(QStringLiteral("status")), [](const PostgresChange &) {});
        other->subscribe();
        // Needs no wait: the socket is already up, so the token is asked for within the
        // subscribe() call.
        QCOMPARE(asked.size(), 1);
        client.removeChannel(other);
        // The answer comes after the channel was removed. Calling back must neither fail nor send
        // a join, so the count stays at 1.
        asked.takeFirst()(QStringLiteral("fresh"));
        QTest::qWait(100);
        QCOMPARE(server.of(QStringLiteral("phx_join")).size(), 1);
    }

    // Takes one channel through a refusal, a timeout and a success. On the manual clock the
    // refusal comes at 0 ms, the second join at 1000, its timeout at 2000 and the third join at
    // 4000. Both kinds of failure move the same backoff on, from 1 s to 2 s.
    void joinFailures() {
        FakeRealtimeServer server;
        // Set before the client connects, so the very first join is refused.
        server.joinMode = FakeRealtimeServer::JoinMode::Error;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, slowHeartbeat(), nullptr,
                              &clock);
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")), [](const PostgresChange &) {});
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::ChannelError), 1);
        // The reason from the reply reaches the status handler word for word.
        QCOMPARE(log.errors.first(), QStringLiteral("Unauthorized: no"));
        // Retried after the backoff (1 s), then no answer at all: TIMED_OUT
        // after the join timeout, and a leave.
        server.joinMode = FakeRealtimeServer::JoinMode::NoReply;
        clock.advance(999);
        QCOMPARE(server.of(QStringLiteral("phx_join")).size(), 1);
        clock.advance(1);
        // The join has to arrive while the server is in NoReply mode, so the test waits for it
        // before the timeout is stepped through.
        QTRY_COMPARE(server.of(QStringLiteral("phx_join")).size(), 2);
        clock.advance(999);
        QCOMPARE(log.count(SubscribeStatus::TimedOut), 0);
        clock.advance(1);
        // Compared without waiting, because the timeout fires inside advance(). The leave below
        // goes over the socket and has to be waited for.
        QCOMPARE(log.count(SubscribeStatus::TimedOut), 1);
        QTRY_VERIFY(!server.of(QStringLiteral("phx_leave")).isEmpty());
        // The next backoff step is 2 s.
        server.joinMode = FakeRealtimeServer::JoinMode::Ok;
        clock.advance(2000);
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
    }

    // The server accepts the join but names another table. The client treats that as an error of
    // its own finding and, unlike the refusal in joinFailures, does not try again.
    void bindingMismatchIsAnError() {
        FakeRealtimeServer server;
        server.joinMode = FakeRealtimeServer::JoinMode::Mismatch;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, slowHeartbeat(), nullptr,
                              &clock);
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")), [](const PostgresChange &) {});
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::ChannelError), 1);
        QCOMPARE(
            log.errors.first(),
            QStringLiteral("mismatch between server and client bindings for postgres changes"));
        // Only the heartbeat is planned, no rejoin; well past every backoff
        // step nothing was sent again.
        QCOMPARE(clock.pendingCount(), 1);
        // Longer than the largest backoff step of 10 s, yet short of the 60 s heartbeat, so
        // nothing is due on the way.
        clock.advance(30000);
        QTest::qWait(100);
        QCOMPARE(server.of(QStringLiteral("phx_join")).size(), 1); // not retried
    }

    // A phx_close with the ref of the current join ends the channel with Closed.
    // rejoinsAfterServerDrop sends the same event with an old ref, and there it is dropped.
    void serverCloseReportsClosed() {
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, fastOptions(), nullptr,
                              &clock);
        StatusLog log;
        RealtimeChannel *ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")), [](const PostgresChange &) {});
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        const QString joinRef = server.of(QStringLiteral("phx_join")).first().ref;
        server.send(joinRef, joinRef, ch->topic(), QStringLiteral("phx_close"), {});
        QTRY_COMPARE(log.count(SubscribeStatus::Closed), 1);
        QCOMPARE(ch->state(), RealtimeChannel::State::Closed);
    }

    // After removeChannel() the server is told with a leave, the object is deleted and neither
    // handler runs again. The socket closes too, as no channel is left.
    void removedChannelIsSilent() {
        FakeRealtimeServer server;
        ManualScheduler clock;
        RealtimeClient client({server.baseUrl(), QStringLiteral("pk")}, fastOptions(), nullptr,
                              &clock);
        StatusLog log;
        int changes = 0;
        // A QPointer turns null when the channel is deleted, so the test can wait for that without
        // touching a dead object.
        QPointer<RealtimeChannel> ch = client.channel(QStringLiteral("c"));
        ch->onPostgresChanges(binding(QStringLiteral("status")),
                              [&](const PostgresChange &) { ++changes; });
        ch->subscribe(log.handler());
        QTRY_COMPARE(log.count(SubscribeStatus::Subscribed), 1);
        // Copied now because the channel may be gone by the time the topic is compared and used
        // again.
        const QString topic = ch->topic();
        client.removeChannel(ch);
        QTRY_COMPARE(server.of(QStringLiteral("phx_leave")).size(), 1);
        QCOMPARE(server.of(QStringLiteral("phx_leave")).first().topic, topic);
        // Waited for, since the deletion may come after removeChannel() has returned.
        QTRY_VERIFY(ch.isNull());
        QVERIFY(client.channels().isEmpty());
        server.sendChange(topic, {100}, QStringLiteral("INSERT"), QStringLiteral("status"), {});
        clock.advance(0); // last channel gone: the socket closes at once
        QTRY_VERIFY(!client.isConnected());
        QTest::qWait(100);
        QCOMPARE(changes, 0);
        // The single entry is the first Subscribed: a removal asked for by the client is not
        // reported as Closed.
        QCOMPARE(log.statuses.size(), 1);
    }
};

// Runs the tests with a QCoreApplication: sockets need an event loop but no display. The include
// below is needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClientRealtime)
#include "tst_client_realtime.moc"
