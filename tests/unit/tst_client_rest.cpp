// Single-row reads of the auth/database project against a fake server.

#include "clientfakeserver.h"
#include "net/supabase/supabaserest.h"

#include <QNetworkAccessManager>
#include <QtTest>

using namespace nookling::net;
using nookling::testing::FakeHttpServer;
using nookling::testing::FakeRequest;
using nookling::testing::FakeResponse;

// Sends real HTTP requests to a FakeHttpServer on which each test decides the answer. It covers
// what the client puts on the wire, how an answer becomes a row or an error, and what cancelling
// does.
class TestClientRest : public QObject {
    Q_OBJECT

private:
    QNetworkAccessManager m_nam;
    // SupabaseRest gets a function that returns this, not the value, so a change between two reads
    // shows in the next request.
    QString m_token;

    // Turns the asynchronous read into a blocking one by running the event loop until the callback
    // has come.
    RowResult read(SupabaseRest &rest, const EqFilters &eq) {
        RowResult out;
        bool done = false;
        // The space after the first comma is deliberate: it must not show up in the request.
        rest.maybeSingle(QStringLiteral("status"), QStringLiteral("message, mood,updated_at"), eq,
                         [&](const RowResult &r) {
                             out = r;
                             done = true;
                         });
        // On failure QTRY_VERIFY leaves its function with a bare return, which would not compile
        // here, where a RowResult is due. The lambda gives it a void function. After a timeout the
        // test is marked as failed and the result is empty.
        [&] { QTRY_VERIFY(done); }();
        return out;
    }

private slots:
    void requestOnTheWire() {
        FakeHttpServer server([](const FakeRequest &) {
            return FakeResponse{200, R"([{"message":"hi"}])"};
        });
        m_token = QStringLiteral("user-token");
        SupabaseRest rest({QUrl(server.baseUrl()), QStringLiteral("pk")}, &m_nam,
                          [this] { return m_token; });
        const RowResult r = read(rest, {{QStringLiteral("user_id"), QStringLiteral("u 1")}});
        QVERIFY(r.row.has_value());
        QCOMPARE(r.row->value(QStringLiteral("message")).toString(), QStringLiteral("hi"));
        const FakeRequest req = server.requests().first();
        QCOMPARE(req.method, QByteArray("GET"));
        // Commas are encoded as %2C, the space between the columns is gone, and the one inside the
        // value "u 1" is kept as %20.
        QCOMPARE(req.target,
                 QByteArray("/rest/v1/status?select=message%2Cmood%2Cupdated_at&user_id=eq.u%201"));
        QCOMPARE(req.header("apikey"), QByteArray("pk"));
        QCOMPARE(req.header("authorization"), QByteArray("Bearer user-token"));
        QCOMPARE(req.header("accept-profile"), QByteArray("public"));

        // Signed out: the publishable key stands in for the user's token.
        m_token.clear();
        read(rest, {});
        QCOMPARE(server.requests().last().header("authorization"), QByteArray("Bearer pk"));
    }

    // An errorStatus of 0 stands for no error at all.
    void outcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<int>("errorStatus");
        QTest::addColumn<QString>("errorMessage");
        QTest::newRow("none") << 200 << QByteArray("[]") << false << 0 << "";
        QTest::newRow("one") << 200 << QByteArray(R"([{"message":"x"}])") << true << 0 << "";
        // The server answers 200, so the 406 and its text come from the client, which refuses to
        // choose between two rows.
        QTest::newRow("two") << 200 << QByteArray(R"([{"message":"x"},{"message":"y"}])") << false
                             << 406 << "JSON object requested, multiple (or no) rows returned";
        QTest::newRow("expired jwt")
            << 401
            << QByteArray(
                   R"({"code":"PGRST303","message":"JWT expired","details":null,"hint":null})")
            << false << 401 << "JWT expired";
        QTest::newRow("500 empty") << 500 << QByteArray() << false << 500 << "Request failed: 500";
    }
    void outcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasRow);
        QFETCH(int, errorStatus);
        QFETCH(QString, errorMessage);
        FakeHttpServer server([&](const FakeRequest &) { return FakeResponse{status, body}; });
        m_token = QStringLiteral("t");
        SupabaseRest rest({QUrl(server.baseUrl()), QStringLiteral("pk")}, &m_nam,
                          [this] { return m_token; });
        const RowResult r = read(rest, {{QStringLiteral("user_id"), QStringLiteral("u")}});
        QCOMPARE(r.row.has_value(), hasRow);
        // For the row "none" both are false: an empty answer is neither a row nor an error.
        QCOMPARE(r.error.has_value(), errorStatus != 0);
        if (r.error) {
            QCOMPARE(r.error->status, errorStatus);
            QCOMPARE(r.error->message, errorMessage);
        }
    }

    void cancelledReadIsNeverReported() {
        FakeHttpServer server([](const FakeRequest &) {
            FakeResponse r;
            // The call has to be still open when it is cancelled, so the server must not answer
            // it.
            r.hold = true;
            return r;
        });
        SupabaseRest rest({QUrl(server.baseUrl()), QStringLiteral("pk")}, &m_nam,
                          [] { return QStringLiteral("t"); });
        int calls = 0;
        CallHandle h = rest.maybeSingle(QStringLiteral("avatars"), QStringLiteral("slot_index"), {},
                                        [&](const RowResult &) { ++calls; });
        // Cancelling before the request has reached the server would test a different case.
        QTRY_COMPARE(server.requests().size(), 1);
        h.cancel();
        // The server sees the connection close, so the cancel ended the transfer and did not just
        // mute the callback.
        QTRY_COMPARE(server.connectionsClosedByClient(), 1);
        QTest::qWait(50);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestClientRest)
#include "tst_client_rest.moc"
