// Realtime postgres_changes over /realtime/v1/websocket against a real
// devserver, in both frame formats (vsn 1.0.0 objects, 2.0.0 arrays).
#include "integration/devserverharness.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace devtest;

namespace {

// A frame decoded from either format.
struct Frame {
    // Kept as JSON values so that null stays distinct from a string. joinRef is null for each
    // 1.0.0 frame, because decode() does not carry it over there.
    QJsonValue joinRef, ref;
    QString topic, event;
    QJsonObject payload;
};

// A test client that queues what it receives. Incoming frames are decoded into m_frames whenever
// the event loop runs, and take() removes the ones a test asks for. Frames nobody asked for stay
// queued, so a test may look for them later and in another order than they came.
class RealtimeClient {
public:
    // Opening starts here but completes only in the event loop, so callers go through
    // waitConnected() before their first push(). The handler is connected before open(), which
    // leaves no gap in which a frame could be lost.
    RealtimeClient(const QString &base, const QString &vsn) : m_vsn(vsn) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString &t) { m_frames.append(decode(t)); });
        QString url = base;
        url.replace("http://", "ws://");
        m_socket.open(QUrl(url + "/realtime/v1/websocket?apikey=" + kApiKey + "&vsn=" + vsn));
    }
    // The state is looked at first because the socket may have come up while another client was
    // being waited for. Its connected signal would then be in the past and the spy would wait five
    // seconds for nothing.
    bool waitConnected() {
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            return true;
        QSignalSpy spy(&m_socket, &QWebSocket::connected);
        return spy.wait(5000);
    }
    // Sends one frame under a new ref, counting from "1" on each client. Read lastRef() before the
    // next push, which overwrites it.
    void push(const QString &joinRef, const QString &topic, const QString &event,
              const QJsonObject &payload) {
        const QString ref = QString::number(++m_ref);
        // An empty joinRef is sent as JSON null, not as an empty string.
        const QJsonValue jr = joinRef.isEmpty() ? QJsonValue() : QJsonValue(joinRef);
        QByteArray text;
        // The array is positional: join ref, ref, topic, event, payload. A first heartbeat goes
        // out as [null,"1","phoenix","heartbeat",{}]. decode() reads the same positions, so the
        // two must change together.
        if (m_vsn == "2.0.0")
            text = QJsonDocument(QJsonArray{jr, ref, topic, event, payload})
                       .toJson(QJsonDocument::Compact);
        else
            text = QJsonDocument(QJsonObject{{"topic", topic},
                                             {"event", event},
                                             {"payload", payload},
                                             {"ref", ref},
                                             {"join_ref", jr}})
                       .toJson(QJsonDocument::Compact);
        m_socket.sendTextMessage(QString::fromUtf8(text));
        m_lastRef = ref;
    }
    QString lastRef() const { return m_lastRef; }
    // Waits for the first not yet taken frame that satisfies `pred` and takes it.
    std::optional<Frame> take(const std::function<bool(const Frame &)> &pred, int ms = 3000) {
        // Also serves to show that something does not come: the test passes a short time and
        // expects nullopt. Such a check covers frames already queued as well as new ones.
        QElapsedTimer t;
        t.start();
        while (true) {
            // Goes through the queue in order of arrival and removes only the match, so with
            // several candidates the earliest is taken and the rest keep their order.
            for (qsizetype i = 0; i < m_frames.size(); ++i) {
                if (pred(m_frames[i]))
                    return m_frames.takeAt(i);
            }
            // Tested after the scan, so a frame that came in during the last wait is still looked
            // at before giving up.
            if (t.elapsed() > ms)
                return std::nullopt;
            // Any frame ends the wait, wanted or not, and the queue is scanned again. The
            // constructor's handler was connected before this spy, so the frame is already queued
            // by then. The lower bound of 1 keeps the timeout positive when the time has just run
            // out.
            QSignalSpy spy(&m_socket, &QWebSocket::textMessageReceived);
            spy.wait(std::max<int>(1, ms - int(t.elapsed())));
        }
    }
    std::optional<Frame> takeEvent(const QString &topic, const QString &event, int ms = 3000) {
        return take([&](const Frame &f) { return f.topic == topic && f.event == event; }, ms);
    }
    QList<Frame> &frames() { return m_frames; }
    QWebSocket &socket() { return m_socket; }
    QString vsn() const { return m_vsn; }

private:
    // Tells the formats apart by the JSON itself and not by m_vsn. Text that is not JSON ends up
    // as a frame with empty topic and event, which no test asks for.
    Frame decode(const QString &text) {
        const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8());
        if (d.isArray()) {
            const QJsonArray a = d.array();
            return {a[0], a[1], a[2].toString(), a[3].toString(), a[4].toObject()};
        }
        const QJsonObject o = d.object();
        // The flag stays set once a 1.0.0 frame contained the key, even with a null value. A test
        // can therefore check all frames so far at its end, although the decoded frame no longer
        // shows the key.
        m_sawJoinRefInV1 = m_sawJoinRefInV1 || o.contains("join_ref");
        return {QJsonValue(), o["ref"], o["topic"].toString(), o["event"].toString(),
                o["payload"].toObject()};
    }

public:
    bool m_sawJoinRefInV1 = false;

private:
    QWebSocket m_socket;
    QString m_vsn;
    QList<Frame> m_frames;
    int m_ref = 0;
    QString m_lastRef;
};

// The bindings go in unchanged and in order. That order matters to callers, who match the ids in
// the reply to their bindings by position.
QJsonObject joinPayload(const QByteArray &token, const QJsonArray &bindings) {
    return QJsonObject{
        {"config", QJsonObject{{"broadcast", QJsonObject{{"ack", false}, {"self", false}}},
                               {"presence", QJsonObject{{"key", ""}, {"enabled", false}}},
                               {"postgres_changes", bindings},
                               {"private", false}}},
        {"access_token", QString::fromLatin1(token)}};
}

// An empty userId leaves the filter key out altogether, which asks for the rows of all users; it
// does not ask for an empty user id.
QJsonObject binding(const QString &table, const QString &userId, const QString &event = "*") {
    QJsonObject b{{"event", event}, {"schema", "public"}, {"table", table}};
    if (!userId.isEmpty())
        b.insert("filter", "user_id=eq." + userId);
    return b;
}

// A complete set of layer flags for the PUT /avatar requests. The tests look at the hair and
// weapon columns and never at these.
const QJsonObject kLayers{
    {"pet", false}, {"body", true}, {"pants", true},      {"shirt", true},  {"shoes", true},
    {"hair", true}, {"hat", false}, {"accessory", false}, {"weapon", true}, {"expression", true}};

} // namespace

namespace {
// The resident size of a process in kB, from /proc.
qint64 residentKb(qint64 pid) {
    // Returns 0 when the process is gone or has no such line, so a result of 0 means unknown, not
    // small.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // From a line like "VmRSS:     5120 kB" the first six characters are cut off, the padding is
    // trimmed and the first word, 5120, is the number.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}
} // namespace

// Nearly all tests share one server and three signed-in users, so rows written by one test are
// still there in the next. Tests that depend on whether a write inserts or updates sign in a user
// of their own, and the one that moves the clock starts its own server.
class TestDevserverRealtime : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after the directory it works in: members are destroyed in reverse order, so the
    // server goes before its files do.
    DevServer m_server;
    std::unique_ptr<Http> m_http;
    Session m_a, m_b, m_c;

    // Joins and returns the join reply's binding ids.
    QJsonArray join(RealtimeClient &c, const QString &topic, const QByteArray &token,
                    const QJsonArray &bindings, QString *joinRef = nullptr) {
        // The ref of the join push also becomes the join ref of the channel. Later frames for that
        // channel need it, which is why it can be handed out through joinRef.
        c.push(QString(), topic, "phx_join", joinPayload(token, bindings));
        const QString ref = c.lastRef();
        if (joinRef)
            *joinRef = ref;
        // Matching the ref as well as the topic keeps an older reply on the same topic, still in
        // the queue, from being taken for this one.
        const auto reply = c.take([&](const Frame &f) {
            return f.topic == topic && f.event == "phx_reply" && f.ref.toString() == ref;
        });
        // No reply, a refusal and an accepted join without bindings all give an empty array. A
        // caller that passes bindings learns of success by comparing the size with their number.
        if (!reply || reply->payload["status"].toString() != "ok")
            return {};
        return reply->payload["response"]["postgres_changes"].toArray();
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0"}));
        m_http = std::make_unique<Http>(m_server.baseUrl());
        m_a = signIn(*m_http, "ria@example.com");
        m_b = signIn(*m_http, "rob@example.com");
        m_c = signIn(*m_http, "rex@example.com");
        // m_a creates a group and m_b joins it through an invite, while m_c stays outside. The
        // access test needs exactly this: one group mate and one stranger.
        const QString g =
            m_http->api("POST", "/groups", QJsonObject{{"name", "RT"}}, m_a.accessToken)
                .object()["id"]
                .toString();
        const QString code =
            m_http->api("POST", "/groups/" + g + "/invites", QJsonObject{}, m_a.accessToken)
                .object()["invite"]["code"]
                .toString();
        QCOMPARE(m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, m_b.accessToken)
                     .status,
                 200);
    }
    void cleanupTestCase() { m_server.kill(); }

    void statusChangeReachesItsChannel_data() {
        QTest::addColumn<QString>("vsn");
        QTest::newRow("vsn 1.0.0") << "1.0.0";
        QTest::newRow("vsn 2.0.0") << "2.0.0";
    }
    void statusChangeReachesItsChannel() {
        QFETCH(QString, vsn);
        RealtimeClient c(m_server.baseUrl(), vsn);
        QVERIFY(c.waitConnected());
        const QString topic = "realtime:avatar-sync:" + m_a.userId;
        // The order fixes the meaning of the ids below: ids[0] belongs to the status binding and
        // ids[1] to the avatars binding.
        const QJsonArray wanted{binding("status", m_a.userId), binding("avatars", m_a.userId)};
        QString joinRef;
        const QJsonArray ids = join(c, topic, m_a.accessToken, wanted, &joinRef);
        QCOMPARE(ids.size(), 2);
        // Each entry of the reply is the binding as it was asked for, plus a numeric id. With the
        // id removed the two must be equal, so an added or dropped key fails here.
        for (int i = 0; i < 2; ++i) {
            QJsonObject echo = ids[i].toObject();
            QVERIFY(echo["id"].isDouble());
            echo.remove("id");
            QCOMPARE(echo, wanted[i].toObject());
        }
        // The join reply alone does not complete the subscription; a separate system message on
        // the same topic confirms it.
        const auto sys = c.takeEvent(topic, "system");
        QVERIFY(sys);
        QCOMPARE(sys->payload["status"].toString(), QString("ok"));
        QCOMPARE(sys->payload["extension"].toString(), QString("postgres_changes"));
        // Can be checked for 2.0.0 only, since decode() leaves joinRef null for the other format.
        if (vsn == "2.0.0")
            QCOMPARE(sys->joinRef.toString(), joinRef);

        // heartbeat
        c.push(QString(), "phoenix", "heartbeat", {});
        const QString hbRef = c.lastRef();
        const auto hb = c.take([&](const Frame &f) {
            return f.topic == "phoenix" && f.event == "phx_reply" && f.ref.toString() == hbRef;
        });
        QVERIFY(hb);
        QCOMPARE(hb->payload["status"].toString(), QString("ok"));

        // a POST /status comes back as a change with the answered updated_at
        const Reply posted = m_http->api(
            "POST", "/status", QJsonObject{{"message", "feed " + vsn}, {"mood", "sleepy"}},
            m_a.accessToken);
        QCOMPARE(posted.status, 200);
        const auto change = c.takeEvent(topic, "postgres_changes");
        QVERIFY(change);
        const QJsonObject data = change->payload["data"].toObject();
        QCOMPARE(data["table"].toString(), QString("status"));
        QCOMPARE(data["schema"].toString(), QString("public"));
        // Both data rows write as the same user on the same server, so the status row may exist
        // already. Either type is right here; eventKindsFilter tells them apart.
        QVERIFY(data["type"].toString() == "INSERT" || data["type"].toString() == "UPDATE");
        QCOMPARE(data["record"]["message"].toString(), "feed " + vsn);
        QCOMPARE(data["record"]["mood"].toString(), QString("sleepy"));
        // Compares the feed with the HTTP answer to the same write, so the two must give the
        // timestamp in the same form and not merely as the same instant.
        QCOMPARE(data["record"]["updated_at"].toString(), posted.object()["updated_at"].toString());
        QVERIFY(data["commit_timestamp"].toString().endsWith('Z'));
        QVERIFY(!data["columns"].toArray().isEmpty());
        // The ids say which bindings a change belongs to. A status row has to name the status
        // binding and must not name the avatars one.
        QVERIFY(change->payload["ids"].toArray().contains(ids[0]["id"]));
        QVERIFY(!change->payload["ids"].toArray().contains(ids[1]["id"]));
        // Unlike the system message above, a row change carries a null join ref even in the 2.0.0
        // format.
        if (vsn == "2.0.0")
            QVERIFY(change->joinRef.isNull());
        // Covers every frame received up to here, including the join reply, the system message and
        // the heartbeat.
        QVERIFY(!c.m_sawJoinRefInV1);

        // an avatar write matches the other binding
        QCOMPARE(m_http
                     ->api("PUT", "/avatar",
                           QJsonObject{{"hairId", "shaggy"},
                                       {"weaponId", "axe"},
                                       {"layerVisibility", kLayers}},
                           m_a.accessToken)
                     .status,
                 200);
        // The status change was taken out of the queue before, so the next postgres_changes frame
        // has to be the avatar.
        const auto avatar = c.takeEvent(topic, "postgres_changes");
        QVERIFY(avatar);
        QCOMPARE(avatar->payload["data"]["record"]["hair_id"].toString(), QString("shaggy"));
        QVERIFY(avatar->payload["ids"].toArray().contains(ids[1]["id"]));

        // someone else's status does not match the filter
        m_http->api("POST", "/status", QJsonObject{{"message", "rob"}, {"mood", "neutral"}},
                    m_b.accessToken);
        // All earlier changes have been taken, so any change found within these 300 ms would be
        // one that should not have been sent.
        QVERIFY(!c.takeEvent(topic, "postgres_changes", 300));

        // leave: reply, then close; no more rows
        c.push(joinRef, topic, "phx_leave", {});
        // The leave has a ref of its own, different from the join ref passed with it, and the
        // reply answers the former.
        const QString leaveRef = c.lastRef();
        QVERIFY(c.take([&](const Frame &f) {
            return f.event == "phx_reply" && f.ref.toString() == leaveRef;
        }));
        QVERIFY(c.takeEvent(topic, "phx_close"));
        m_http->api("POST", "/status", QJsonObject{{"message", "after leave"}, {"mood", "neutral"}},
                    m_a.accessToken);
        // The socket is still open at this point, so silence shows that the channel ended, not
        // that the connection did.
        QVERIFY(!c.takeEvent(topic, "postgres_changes", 300));
    }

    // What a user may not read over the API must not leak through the feed. The listener sets no
    // filter at all, so only the server's access rules can hold rows back.
    void accessRulesApplyToTheFeed() {
        RealtimeClient c(m_server.baseUrl(), "2.0.0");
        QVERIFY(c.waitConnected());
        // Rob listens to everything on both tables, unfiltered.
        const QString topic = "realtime:friend-avatar-sync:all";
        QCOMPARE(join(c, topic, m_b.accessToken,
                      {binding("avatars", QString()), binding("status", QString())})
                     .size(),
                 2);
        // The two hidden writes come first and the visible one last. take() returns the earliest
        // match, so a leaked row would be found in place of the expected one and fail the checks
        // below.
        m_http->api("POST", "/status", QJsonObject{{"message", "private"}, {"mood", "neutral"}},
                    m_a.accessToken);
        m_http->api(
            "PUT", "/avatar",
            QJsonObject{{"hairId", "bob"}, {"weaponId", "sword"}, {"layerVisibility", kLayers}},
            m_c.accessToken);
        m_http->api(
            "PUT", "/avatar",
            QJsonObject{{"hairId", "bob"}, {"weaponId", "blunt"}, {"layerVisibility", kLayers}},
            m_a.accessToken);
        // only Ria's avatar (a group mate): not her status, not the stranger's avatar
        const auto change = c.takeEvent(topic, "postgres_changes");
        QVERIFY(change);
        QCOMPARE(change->payload["data"]["table"].toString(), QString("avatars"));
        QCOMPARE(change->payload["data"]["record"]["user_id"].toString(), m_a.userId);
        // The stranger's avatar has the weapon "sword" and the group mate's has "blunt", so this
        // also tells the two avatar writes apart.
        QCOMPARE(change->payload["data"]["record"]["weapon_id"].toString(), QString("blunt"));
        QVERIFY(!c.takeEvent(topic, "postgres_changes", 300));
    }

    // Two sockets use the same topic name but filter on different users, so the test also shows
    // that rows follow the bindings and not the topic.
    void eventKindsFilter() {
        RealtimeClient c(m_server.baseUrl(), "1.0.0");
        QVERIFY(c.waitConnected());
        const QString topic = "realtime:inserts-only";
        QCOMPARE(join(c, topic, m_c.accessToken, {binding("status", m_c.userId, "INSERT")}).size(),
                 1);
        // A new user has no status row yet, which makes the first POST an INSERT and the second an
        // UPDATE. The shared users may have written before.
        const Session fresh = signIn(*m_http, "fresh@example.com");
        RealtimeClient d(m_server.baseUrl(), "1.0.0");
        QVERIFY(d.waitConnected());
        QCOMPARE(
            join(d, topic, fresh.accessToken, {binding("status", fresh.userId, "INSERT")}).size(),
            1);
        m_http->api("POST", "/status", QJsonObject{{"message", "one"}, {"mood", "neutral"}},
                    fresh.accessToken);
        m_http->api("POST", "/status", QJsonObject{{"message", "two"}, {"mood", "neutral"}},
                    fresh.accessToken);
        const auto first = d.takeEvent(topic, "postgres_changes");
        QVERIFY(first);
        QCOMPARE(first->payload["data"]["type"].toString(), QString("INSERT"));
        // Both posts have returned
        QVERIFY(!d.takeEvent(topic, "postgres_changes", 300)); // the UPDATE is not wanted
        QVERIFY(!c.takeEvent(topic, "postgres_changes", 100)); // other user's row
    }

    void joinRefusals_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QJsonArray>("bindings");
        QTest::addColumn<QString>("reason");
        // Three parts separated by dots have the outline of a JWT but do not decode to one.
        QTest::newRow("bad token")
            << "realtime:x" << QByteArray("a.b.c") << QJsonArray{} << "InvalidJWTToken";
        // In this row and the ones after it the empty token stands for a valid one, so that the
        // join is refused for the reason named and not for its token.
        QTest::newRow("bare topic") << "realtime:" << QByteArray() << QJsonArray{} << "topic name";
        QTest::newRow("other topic")
            << "phoenix:x" << QByteArray() << QJsonArray{} << "unmatched topic";
        QTest::newRow("unknown table")
            << "realtime:x" << QByteArray() << QJsonArray{binding("users", QString())}
            << "unknown table";
        // Written out by hand because binding() can only filter on user_id.
        QTest::newRow("bad filter column") << "realtime:x" << QByteArray()
                                           << QJsonArray{QJsonObject{{"event", "*"},
                                                                     {"schema", "public"},
                                                                     {"table", "status"},
                                                                     {"filter", "secret=eq.1"}}}
                                           << "does not exist";
        QTest::newRow("bad event")
            << "realtime:x" << QByteArray() << QJsonArray{binding("status", QString(), "TRUNCATE")}
            << "event";
    }
    void joinRefusals() {
        QFETCH(QString, topic);
        QFETCH(QByteArray, token);
        QFETCH(QJsonArray, bindings);
        QFETCH(QString, reason);
        RealtimeClient c(m_server.baseUrl(), "2.0.0");
        QVERIFY(c.waitConnected());
        // An empty token in the data row is replaced by m_a's. Access tokens exist only after
        // initTestCase has signed in, so the row holds a marker here.
        c.push(QString(), topic, "phx_join",
               joinPayload(token.isEmpty() ? m_a.accessToken : token, bindings));
        const auto reply = c.takeEvent(topic, "phx_reply");
        QVERIFY(reply);
        QCOMPARE(reply->payload["status"].toString(), QString("error"));
        // The row gives only a characteristic part of the reason, so the rest of the wording may
        // change without breaking the test.
        QVERIFY2(reply->payload["response"]["reason"].toString().contains(reason),
                 qPrintable(reply->payload["response"]["reason"].toString()));
        // the connection stays usable
        c.push(QString(), "phoenix", "heartbeat", {});
        // Replies are matched by topic and event alone, which is enough because each heartbeat's
        // reply is taken before the next heartbeat is sent.
        QVERIFY(c.takeEvent("phoenix", "phx_reply"));
        // malformed frames are ignored
        c.socket().sendTextMessage("not json");
        // Valid JSON this time, but an array with too few elements. The heartbeat after it shows
        // that neither frame closed the socket or stopped its handling.
        c.socket().sendTextMessage("[1,2]");
        c.push(QString(), "phoenix", "heartbeat", {});
        QVERIFY(c.takeEvent("phoenix", "phx_reply"));
    }

    void upgradeNeedsTheKey() {
        QWebSocket ws;
        // QWebSocket::error is both a getter and a signal, so the overload has to be picked by its
        // argument type.
        QSignalSpy failed(&ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        QSignalSpy connected(&ws, &QWebSocket::connected);
        QString url = m_server.baseUrl();
        ws.open(QUrl(url.replace("http://", "ws://") +
                     "/realtime/v1/websocket?apikey=wrong&vsn=1.0.0"));
        // The key is checked during the handshake. A wrong one must fail the upgrade itself, so
        // the connected signal may not appear even briefly.
        QVERIFY(failed.wait(3000));
        QCOMPARE(connected.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ws.state(), QAbstractSocket::UnconnectedState, 3000);
    }

    // One join with thousands of bindings is refused at once (the cap is 32
    // per channel), and the server stays responsive to others.
    void bindingsPerChannelAreCapped_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("accepted");
        // 32 and 33 pin the limit from both sides; 12000 makes the join expensive to handle if it
        // is not refused early.
        QTest::newRow("32") << 32 << true;
        QTest::newRow("33") << 33 << false;
        QTest::newRow("12000") << 12000 << false;
    }
    void bindingsPerChannelAreCapped() {
        QFETCH(int, count);
        QFETCH(bool, accepted);
        // The bystander is connected before the large join is sent, so the test sees whether an
        // existing connection suffers from it.
        RealtimeClient c(m_server.baseUrl(), "2.0.0"), bystander(m_server.baseUrl(), "1.0.0");
        QVERIFY(c.waitConnected() && bystander.waitConnected());
        QJsonArray many; // 12 000 of these make about 900 kB
        // Each binding filters on a different number, which keeps all of them distinct. Equal
        // bindings share an id, as changesMatchTheirBindings shows.
        for (int i = 0; i < count; ++i)
            many.append(QJsonObject{{"event", "*"},
                                    {"schema", "public"},
                                    {"table", "status"},
                                    {"filter", "user_id=eq." + QString::number(i)}});
        const QString topic = "realtime:many-" + QString::number(count);
        c.push(QString(), topic, "phx_join", joinPayload(m_a.accessToken, many));
        const auto reply = c.takeEvent(topic, "phx_reply", 5000);
        QVERIFY(reply);
        if (accepted) {
            QCOMPARE(reply->payload["status"].toString(), QString("ok"));
            // The server must return one entry per binding; a list silently cut short would fail
            // here.
            QCOMPARE(reply->payload["response"]["postgres_changes"].toArray().size(), count);
        } else {
            QCOMPARE(reply->payload["status"].toString(), QString("error"));
            QVERIFY2(reply->payload["response"]["reason"].toString().startsWith(
                         "ChannelRateLimitReached: "),
                     qPrintable(reply->payload["response"]["reason"].toString()));
        }
        // The clock starts once the join is answered. A POST and a heartbeat on the other socket
        // then have one second together, so work left over from the join would show as delay.
        QElapsedTimer t;
        t.start();
        QCOMPARE(m_http
                     ->api("POST", "/status", QJsonObject{{"message", "busy"}, {"mood", "neutral"}},
                           m_a.accessToken)
                     .status,
                 200);
        bystander.push(QString(), "phoenix", "heartbeat", {});
        QVERIFY(bystander.takeEvent("phoenix", "phx_reply"));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(bystander.socket().state(), QAbstractSocket::ConnectedState);
    }

    // The ids of a change are those of the bindings it matches, each once,
    // whatever mix of events, tables and filters the channel holds.
    void changesMatchTheirBindings() {
        // A user of its own, so that the first write below is certain to be an INSERT and the
        // second an UPDATE.
        const Session u = signIn(*m_http, "matcher@example.com");
        const QString me = u.userId, other = m_b.userId;
        auto b = [](const QString &event, const QString &table, const QString &filter = {}) {
            QJsonObject o{{"event", event}, {"schema", "public"}, {"table", table}};
            if (!filter.isEmpty())
                o.insert("filter", filter);
            return o;
        };
        // The change under test is an UPDATE of this user's status row with mood "sleepy" and
        // is_afk false. Each binding differs from it in at most one respect, so a wrong id points
        // to the rule that failed. The numbers in the comments are the positions used in the
        // expected list below.
        const QJsonArray wanted{
            b("*", "status", "user_id=eq." + me),      // 0 yes
            b("UPDATE", "status", "user_id=eq." + me), // 1 yes
            b("INSERT", "status", "user_id=eq." + me), // 2 no: an update
            b("*", "status", "user_id=eq." + other),   // 3 no
            b("*", "*"),                               // 4 yes: any table
            b("*", "status", "user_id=neq." + other),  // 5 yes
            b("*", "status", "user_id=neq." + me),     // 6 no
            b("*", "avatars", "user_id=eq." + me),     // 7 no: other table
            b("DELETE", "status"),                     // 8 no
            b("*", "status", "mood=eq.sleepy"),        // 9 yes
            b("*", "status", "mood=eq.angry"),         // 10 no
            b("UPDATE", "status", "is_afk=eq.false"),  // 11 yes: a bool cell
            b("*", "status", "user_id=eq." + me),      // 12 same as 0: same id
        };
        RealtimeClient c(m_server.baseUrl(), "2.0.0");
        QVERIFY(c.waitConnected());
        const QString topic = "realtime:matching";
        const QJsonArray ids = join(c, topic, u.accessToken, wanted);
        QCOMPARE(ids.size(), wanted.size());
        // Identical bindings get one id between them, so a change names that id once although two
        // bindings match it.
        QCOMPARE(ids[12]["id"], ids[0]["id"]);
        const auto write = [&](const QString &mood) {
            return m_http
                ->api("POST", "/status", QJsonObject{{"message", "m"}, {"mood", mood}},
                      u.accessToken)
                .status;
        };
        QCOMPARE(write("neutral"), 200); // the INSERT
        // Taken only to clear the queue: the next change found is then the UPDATE.
        QVERIFY(c.takeEvent(topic, "postgres_changes"));
        QCOMPARE(write("sleepy"), 200); // the UPDATE
        const auto change = c.takeEvent(topic, "postgres_changes");
        QVERIFY(change);
        QCOMPARE(change->payload["data"]["type"].toString(), QString("UPDATE"));
        QList<qint64> got, expected;
        for (const QJsonValue &v : change->payload["ids"].toArray())
            got.append(v.toInteger());
        // Position 12 is missing on purpose: it has the id of position 0, and listing it would ask
        // for that id twice.
        for (int i : {0, 1, 4, 5, 9, 11})
            expected.append(ids[i]["id"].toInteger());
        // A set drops repeated values, so equal sizes mean that no id came twice.
        QCOMPARE(QSet<qint64>(got.begin(), got.end()).size(), got.size()); // each once
        // The order of the ids is not part of the contract, so both lists are sorted before they
        // are compared.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(got, expected);
    }

    // Channels per socket, oversized bindings, and input that replies echo.
    void channelLimitsAndEchoes() {
        // One socket uses up its channels, and a second one is opened for the size checks so that
        // the channel limit cannot interfere with them.
        RealtimeClient c(m_server.baseUrl(), "1.0.0");
        QVERIFY(c.waitConnected());
        // Topics ch0 to ch19 fill the limit of 20, each with one binding so that join() can tell
        // success from refusal.
        for (int i = 0; i < 20; ++i)
            QVERIFY(join(c, "realtime:ch" + QString::number(i), m_c.accessToken,
                         {binding("status", m_c.userId)})
                        .size() == 1);
        // joining one of them again replaces it; a 21st is refused
        QCOMPARE(join(c, "realtime:ch3", m_c.accessToken, {}).size(), 0);
        c.push(QString(), "realtime:ch20", "phx_join", joinPayload(m_c.accessToken, {}));
        const auto refused = c.takeEvent("realtime:ch20", "phx_reply");
        QVERIFY(refused);
        QCOMPARE(refused->payload["response"]["reason"].toString(),
                 QString("ChannelRateLimitReached: Too many channels"));

        RealtimeClient d(m_server.baseUrl(), "2.0.0");
        QVERIFY(d.waitConnected());
        QJsonObject big = binding("status", QString());
        // A key that has no meaning to the feed, there only to make a single binding big. The
        // refusal is thus about size and not about the number of bindings.
        big.insert("note", QString(4000, u'n'));
        d.push(QString(), "realtime:big", "phx_join", joinPayload(m_c.accessToken, {big}));
        const auto tooLarge = d.takeEvent("realtime:big", "phx_reply");
        QVERIFY(tooLarge);
        QVERIFY(tooLarge->payload["response"]["reason"].toString().contains("too large"));

        // a 1 MB topic is answered with the topic cut short, join or not
        const QString longTopic = "realtime:" + QString(1000 * 1000, u't');
        int replies = 0;
        for (const QString event : {"phx_join", "access_token"}) {
            // Records the raw text of the frames. The limit below applies to the whole frame, so a
            // long topic repeated elsewhere in the reply would be caught too.
            QSignalSpy frames(&d.socket(), &QWebSocket::textMessageReceived);
            d.push(QString(), longTopic, event, joinPayload(m_c.accessToken, {}));
            // The reply's topic is shortened and cannot be compared with the one sent. More than
            // 200 characters is enough to recognise it, since all other topics on this socket are
            // short.
            const auto reply = d.take(
                [](const Frame &f) { return f.event == "phx_reply" && f.topic.size() > 200; });
            QVERIFY(reply);
            ++replies;
            QCOMPARE(reply->payload["status"].toString(), QString("error"));
            // What comes back must be a plain beginning of the topic, without an ellipsis or other
            // addition.
            QVERIFY(longTopic.startsWith(reply->topic));
            for (const QList<QVariant> &frame : std::as_const(frames))
                QVERIFY(frame.at(0).toString().size() < 2000);
        }
        QCOMPARE(replies, 2);
        // a long ref is not echoed at all
        const QString ref(100000, u'7');
        // Sent past push(), which would use its own counter as the ref.
        d.socket().sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonArray{QJsonValue(), ref, "phoenix", "heartbeat", QJsonObject{}})
                .toJson(QJsonDocument::Compact)));
        d.push(QString(), "phoenix", "heartbeat", {});
        const auto hb = d.takeEvent("phoenix", "phx_reply");
        QVERIFY(hb);
        // Frames are answered in order, so a heartbeat reply that carried the long ref would have
        // been taken first and would not equal the short ref of the second heartbeat.
        QCOMPARE(hb->ref.toString(), d.lastRef());
    }

    // Sockets per user (8), and anonymous ones (the publishable key alone)
    // per address (16): past that a new one takes the oldest one's place, so
    // a crowd from one address never locks out a user behind it.
    void socketsPerClientAreCapped() {
        const Session u = signIn(*m_http, "many-sockets@example.com");
        std::vector<std::unique_ptr<RealtimeClient>> mine;
        // All nine sockets connect, because with the publishable key alone the server does not yet
        // know the user. The limit of eight per user applies only when they join.
        for (int i = 0; i < 9; ++i) {
            mine.push_back(std::make_unique<RealtimeClient>(m_server.baseUrl(), "2.0.0"));
            QVERIFY(mine.back()->waitConnected());
        }
        for (int i = 0; i < 8; ++i)
            QCOMPARE(join(*mine[i], "realtime:mine", u.accessToken, {binding("status", u.userId)})
                         .size(),
                     1);
        // Done without join(), since the test needs the reason given in the refusal and join()
        // returns only an empty array.
        mine[8]->push(QString(), "realtime:mine", "phx_join",
                      joinPayload(u.accessToken, {binding("status", u.userId)}));
        const auto refused = mine[8]->takeEvent("realtime:mine", "phx_reply");
        QVERIFY(refused);
        QCOMPARE(refused->payload["status"].toString(), QString("error"));
        QVERIFY(refused->payload["response"]["reason"].toString().contains("Too many Realtime"));
        // another user on the ninth socket is fine
        QCOMPARE(join(*mine[8], "realtime:other", m_c.accessToken, {}).size(), 0);
        // Destroying the clients closes their sockets. The user needs a free place again for the
        // join at the end of this test.
        mine.clear();

        std::vector<std::unique_ptr<QWebSocket>> crowd;
        QString url = m_server.baseUrl();
        url.replace("http://", "ws://");
        int connected = 0;
        // With a limit of 16, the 70 connections force 54 displacements. Each socket is waited for
        // before the next opens, so their order in the list is their age.
        for (int i = 0; i < 70; ++i) {
            crowd.push_back(std::make_unique<QWebSocket>());
            QSignalSpy up(crowd.back().get(), &QWebSocket::connected);
            QSignalSpy down(crowd.back().get(), &QWebSocket::disconnected);
            crowd.back()->open(QUrl(url + "/realtime/v1/websocket?apikey=" + kApiKey));
            // Waits for either signal, so a refused socket shows up as a lower count and not as a
            // timeout.
            QTRY_VERIFY_WITH_TIMEOUT(up.size() + down.size() > 0, 5000);
            connected += int(up.size());
        }
        // Every one got in; the oldest made room for the newest.
        QCOMPARE(connected, 70);
        const auto open = [&] {
            return std::count_if(crowd.begin(), crowd.end(), [](const auto &w) {
                return w->state() == QAbstractSocket::ConnectedState;
            });
        };
        // Closes reach the displaced sockets with some delay, so the count is retried until it
        // settles at the limit.
        QTRY_COMPARE_WITH_TIMEOUT(open(), 16, 5000);
        QCOMPARE(crowd.back()->state(), QAbstractSocket::ConnectedState);
        // A user behind the same address still connects and joins.
        RealtimeClient user(m_server.baseUrl(), "2.0.0");
        // This socket is anonymous as well until it joins, so it gets in only because the oldest
        // of the crowd gives way.
        QVERIFY(user.waitConnected());
        QCOMPARE(join(user, "realtime:mine", u.accessToken, {binding("status", u.userId)}).size(),
                 1);
        crowd.clear();
    }

    // A client that sends but never reads cannot make the server hold its
    // replies without end: its messages past the budget go unanswered, and
    // past a few MB unsent it would be dropped.
    void clientThatDoesNotReadCannotGrowTheServer() {
        // Plain system calls are used because QWebSocket would read the replies on its own, and
        // this client must leave them unread.
        const QUrl url(m_server.baseUrl());
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        // QVERIFY and QFAIL leave the function by returning, so the descriptor is closed by a
        // guard and not at the end.
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        // A small receive window, so the replies pile up at the server.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Once the server stops reading, send() blocks. The limit of five seconds turns that into
        // EAGAIN, so the loop below gets to check its own time.
        const timeval patience{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(url.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        const QByteArray handshake =
            "GET /realtime/v1/websocket?apikey=" + kApiKey +
            "&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        // MSG_NOSIGNAL makes a write to a closed connection return EPIPE. Without it SIGPIPE would
        // end the test program, although being dropped is an accepted outcome here.
        QCOMPARE(::send(fd, handshake.constData(), handshake.size(), MSG_NOSIGNAL),
                 ssize_t(handshake.size()));
        QByteArray answer;
        char buf[512];
        // Only the handshake answer is read, up to its blank line. From here on nothing is
        // received any more, which is what the test is about.
        while (!answer.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            QVERIFY(n > 0);
            answer.append(buf, n);
        }
        QVERIFY(answer.startsWith("HTTP/1.1 101"));

        // Heartbeats, masked with a zero key; each is answered with a reply
        // that is never read.
        const QByteArray text = "{\"topic\":\"phoenix\",\"event\":\"heartbeat\",\"payload\":{},"
                                "\"ref\":\"" +
                                QByteArray(40, '1') + "\"}";
        // 0x81 marks a final frame holding text.
        QByteArray frame("\x81", 1);
        // The high bit says that the frame is masked, the other seven hold the length. The text is
        // 101 bytes long; this short form goes up to 125, so a longer ref would need another
        // header.
        frame += char(0x80 | text.size());
        // Clients have to mask their frames, and XOR with four zero bytes leaves the text as it
        // is. A frame is 2 + 4 + 101 = 107 bytes, a batch of 1000 of them 107000.
        frame += QByteArray(4, '\0') + text;
        const QByteArray batch = frame.repeated(1000);
        // Measured after the handshake, so that the cost of the connection itself does not count
        // as growth.
        const qint64 before = residentKb(m_server.pid());
        qint64 sent = 0;
        bool dropped = false;
        QElapsedTimer t;
        t.start();
        // Ends when the server drops the connection, after 64 MiB or after ten seconds, whichever
        // is first. A server that simply stops reading therefore cannot hang the test.
        while (!dropped && sent < 64LL * 1024 * 1024 && t.elapsed() < 10000) {
            const ssize_t n = ::send(fd, batch.constData(), batch.size(), MSG_NOSIGNAL);
            // Both errors mean that the server has closed the connection, which is one of the two
            // accepted outcomes.
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
                dropped = true;
            else if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                QFAIL(qPrintable(QString::fromLocal8Bit(strerror(errno))));
        }
        // Past its budget its messages are dropped unread, so its unread
        // replies stay few; were they to pile up, it would be dropped.
        const qint64 grown = residentKb(m_server.pid()) - before;
        // A server built with AddressSanitizer keeps what it frees in
        // quarantine for a while (256 MB), so there its growth says nothing.
#if defined(__SANITIZE_ADDRESS__)
        constexpr qint64 kBoundKb = 1024 * 1024;
#else
        // 16 MiB is a quarter of the most that is sent, so a server holding on to the messages or
        // their replies would go well beyond it.
        constexpr qint64 kBoundKb = 16 * 1024;
#endif
        QVERIFY2(
            dropped || grown < kBoundKb,
            qPrintable(QStringLiteral("%1 bytes sent, server grew by %2 kB").arg(sent).arg(grown)));

        // Whatever became of the first connection, the server must still serve a new one.
        RealtimeClient bystander(m_server.baseUrl(), "2.0.0");
        QVERIFY(bystander.waitConnected());
        bystander.push(QString(), "phoenix", "heartbeat", {});
        QVERIFY(bystander.takeEvent("phoenix", "phx_reply"));
    }

    // Signing out ends the channels the session opened, at once, not when
    // their token runs out; other sessions' channels stay.
    void signOutEndsChannels_data() {
        // The channel always belongs to the first session. The columns say which session signs
        // out, with what scope, and whether the channel must end.
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("bySecond"); // the second session signs out
        QTest::addColumn<bool>("ends");
        QTest::newRow("global") << "global" << false << true;
        QTest::newRow("local") << "local" << false << true;
        QTest::newRow("others, from the other session") << "others" << true << true;
        QTest::newRow("local, the other session") << "local" << true << false;
    }
    void signOutEndsChannels() {
        QFETCH(QString, scope);
        QFETCH(bool, bySecond);
        QFETCH(bool, ends);
        const QString email = "signout-" +
                              QString(QTest::currentDataTag()).replace(' ', '-').remove(',') +
                              "@example.com";
        // Signing in twice with one address gives two sessions of the same user, which the scopes
        // tell apart.
        const Session first = signIn(*m_http, email);
        const Session second = signIn(*m_http, email);
        QVERIFY(!first.accessToken.isEmpty() && !second.accessToken.isEmpty());
        RealtimeClient c(m_server.baseUrl(), "2.0.0");
        QVERIFY(c.waitConnected());
        const QString topic = "realtime:signout";
        QCOMPARE(join(c, topic, first.accessToken, {binding("status", first.userId)}).size(), 1);
        const Reply out = m_http->supa("POST", "/auth/v1/logout?scope=" + scope, {},
                                       bySecond ? second.accessToken : first.accessToken);
        QCOMPARE(out.status, 204);
        // A close that must come gets three seconds; one that must not is watched for 300 ms,
        // since waiting for nothing always costs the full time.
        const auto closed = c.takeEvent(topic, "phx_close", ends ? 3000 : 300);
        QCOMPARE(closed.has_value(), ends);
        if (ends) {
            // May have arrived before the close that was taken above, as skipped frames stay in
            // the queue. The status is checked because the join also left a system message, with
            // status "ok".
            QVERIFY(c.take([&](const Frame &f) {
                return f.topic == topic && f.event == "system" &&
                       f.payload["status"].toString() == "error";
            }));
        }
        // a row written with a session that is still signed in
        const QByteArray writer =
            bySecond && scope == "local" ? first.accessToken : second.accessToken;
        // The second session writes, except when it was the one to sign out locally; then the
        // first does. Under "global" both are ended and the write itself must fail.
        const int written =
            m_http
                ->api("POST", "/status", QJsonObject{{"message", "after"}, {"mood", "neutral"}},
                      writer)
                .status;
        if (scope == "global") {
            QCOMPARE(written, 401);
            return;
        }
        QCOMPARE(written, 200);
        // The mirror image of the close: an ended channel stays silent, and a channel that
        // survived still delivers the row. The times are chosen as above.
        QCOMPARE(c.takeEvent(topic, "postgres_changes", ends ? 300 : 3000).has_value(), !ends);
    }

    // A deleted account's avatar row goes away for its group mates too.
    void deletedAccountReachesGroupMates() {
        // Both users are new, so deleting one of them does not disturb the accounts shared by the
        // other tests.
        const Session gone = signIn(*m_http, "leaving@example.com");
        const Session mate = signIn(*m_http, "staying@example.com");
        const QString g =
            m_http->api("POST", "/groups", QJsonObject{{"name", "Bye"}}, gone.accessToken)
                .object()["id"]
                .toString();
        const QString code =
            m_http->api("POST", "/groups/" + g + "/invites", QJsonObject{}, gone.accessToken)
                .object()["invite"]["code"]
                .toString();
        QCOMPARE(m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, mate.accessToken)
                     .status,
                 200);
        QCOMPARE(m_http
                     ->api("PUT", "/avatar",
                           QJsonObject{{"hairId", "bob"},
                                       {"weaponId", "axe"},
                                       {"layerVisibility", kLayers}},
                           gone.accessToken)
                     .status,
                 200);
        // The status row gives the deletion a second row to remove, which is needed for the check
        // at the end that the mate hears nothing of it.
        QCOMPARE(m_http
                     ->api("POST", "/status", QJsonObject{{"message", "bye"}, {"mood", "sad"}},
                           gone.accessToken)
                     .status,
                 200);
        RealtimeClient c(m_server.baseUrl(), "1.0.0");
        QVERIFY(c.waitConnected());
        const QString topic = "realtime:mates";
        // Joined after the rows were written, so no change from those writes can be in the queue
        // ahead of the DELETE.
        QCOMPARE(join(c, topic, mate.accessToken,
                      {binding("avatars", gone.userId), binding("status", gone.userId)})
                     .size(),
                 2);
        QCOMPARE(m_http->api("DELETE", "/me", QJsonValue(), gone.accessToken).status, 204);
        const auto change = c.takeEvent(topic, "postgres_changes");
        QVERIFY(change);
        const QJsonObject data = change->payload["data"].toObject();
        QCOMPARE(data["type"].toString(), QString("DELETE"));
        QCOMPARE(data["table"].toString(), QString("avatars"));
        // The row no longer exists, so its owner is read from old_record; the filter on user_id
        // has to match against that too.
        QCOMPARE(data["old_record"]["user_id"].toString(), gone.userId);
        // the status row was never the mate's to read
        QVERIFY(!c.takeEvent(topic, "postgres_changes", 300));
    }

    // Time is stepped with POST /dev/clock: tokens live 60 s on the server's
    // clock, and the test moves that clock instead of waiting.
    void expiredTokenStopsTheChannel() {
        // A separate server, because moving the clock would expire the tokens of the sessions that
        // the other tests share.
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0", "--token-lifetime", "60"}));
        Http http(s.baseUrl());
        // The step is relative, so the calls add up: 30, then 70, then 100 seconds after the
        // start.
        const auto advance = [&](int ms) {
            return http.send("POST", "/dev/clock",
                             QJsonDocument(QJsonObject{{"advance_ms", ms}}).toJson());
        };
        // Frames on one socket are handled in order: once the heartbeat is
        // answered, everything pushed before it has been applied.
        const auto settle = [](RealtimeClient &c) {
            c.push(QString(), "phoenix", "heartbeat", {});
            return c.takeEvent("phoenix", "phx_reply").has_value();
        };
        // Returns an empty object on failure, which callers check before they use the token.
        const auto refresh = [&](const QString &refreshToken) {
            const Reply r =
                http.supa("POST", "/auth/v1/token?grant_type=refresh_token",
                          QJsonDocument(QJsonObject{{"refresh_token", refreshToken}}).toJson());
            return r.status == 200 ? r.object() : QJsonObject();
        };
        const auto write = [&](const QString &message, const QString &token) {
            return http
                .api("POST", "/status", QJsonObject{{"message", message}, {"mood", "neutral"}},
                     token.toUtf8())
                .status;
        };
        // Builds a predicate for take(). The topic is captured by value, since the predicate is
        // used after this call has returned.
        const auto isExpiry = [](const QString &topic) {
            return [topic](const Frame &f) {
                return f.topic == topic && f.event == "system" &&
                       f.payload["status"].toString() == "error" &&
                       f.payload["message"].toString().contains("expired");
            };
        };

        const Session kept = signIn(http, "kept@example.com");
        const Session lapsed = signIn(http, "lapsed@example.com");
        RealtimeClient refreshed(s.baseUrl(), "2.0.0"), stale(s.baseUrl(), "1.0.0");
        QVERIFY(refreshed.waitConnected() && stale.waitConnected());
        const QString t1 = "realtime:kept", t2 = "realtime:lapsed";
        // The later access_token message has to name the join it belongs to, so this one is kept.
        QString joinRef1;
        QCOMPARE(join(refreshed, t1, kept.accessToken, {binding("status", kept.userId)}, &joinRef1)
                     .size(),
                 1);
        QCOMPARE(join(stale, t2, lapsed.accessToken, {binding("status", lapsed.userId)}).size(), 1);

        // before expiry rows flow
        QCOMPARE(write("early", QString(lapsed.accessToken)), 200);
        const auto early = stale.takeEvent(t2, "postgres_changes");
        QVERIFY(early);
        QCOMPARE(early->payload["data"]["record"]["message"].toString(), QString("early"));

        // half way through, one channel gets a fresh token, the other does not
        const Reply half = advance(30000);
        QCOMPARE(half.status, 200);
        QVERIFY(half.object()["now"].toString().endsWith('Z'));
        const QJsonObject fresh = refresh(kept.refreshToken);
        QVERIFY(!fresh.isEmpty());
        refreshed.push(joinRef1, t1, "access_token",
                       QJsonObject{{"access_token", fresh["access_token"].toString()}});
        // The clock is moved over HTTP, on another connection. Without this wait the step could
        // overtake the new token and the channel would expire with the old one.
        QVERIFY(settle(refreshed));

        // past the first tokens' end: the stale channel stops right away
        QCOMPARE(advance(40000).status, 200);
        const auto sys = stale.take(isExpiry(t2), 5000);
        QVERIFY(sys);
        QVERIFY(stale.takeEvent(t2, "phx_close"));

        // a fresh token for the lapsed user writes a row; its old channel stays silent
        const QJsonObject lapsedFresh = refresh(lapsed.refreshToken);
        QVERIFY(!lapsedFresh.isEmpty());
        QCOMPARE(write("late", lapsedFresh["access_token"].toString()), 200);
        // A new token for the user does not revive the channel: it was closed, and nobody joined
        // it again.
        QVERIFY(!stale.takeEvent(t2, "postgres_changes", 300));

        // the refreshed channel outlived its first token and still gets rows
        QCOMPARE(write("still here", fresh["access_token"].toString()), 200);
        const auto change = refreshed.takeEvent(t1, "postgres_changes");
        QVERIFY(change);
        QCOMPARE(change->payload["data"]["record"]["message"].toString(), QString("still here"));
        // A short look for an expiry message that came too early, before the clock moves again.
        QVERIFY(!refreshed.take(isExpiry(t1), 100));

        // ...until its own token runs out as well
        QCOMPARE(advance(30000).status, 200);
        QVERIFY(refreshed.take(isExpiry(t1), 5000));
        QVERIFY(refreshed.takeEvent(t1, "phx_close"));
        s.kill();
    }
};

// Needs an event loop for its sockets but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestDevserverRealtime)
#include "tst_devserver_realtime.moc"
