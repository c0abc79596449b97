// The chat layer's state transitions, notices and emits, without widgets.
#include "ui/chat/chatstate.h"

#include <QJsonArray>
#include <QtTest>

using namespace nookling::ui::chat;
using T = ChatAction::Type;

namespace {

const QString kMe = QStringLiteral("u-me");

QJsonObject person(const QString &id, const QString &name = {}) {
    QJsonObject p{{"user_id", id}};
    if (!name.isNull())
        p["display_name"] = name;
    return p;
}

QJsonObject request(const QString &id, const QString &group, const QString &from, const QString &to,
                    const QString &kind = QStringLiteral("direct")) {
    return {{"request_id", id},
            {"kind", kind},
            {"group_id", group},
            {"from", person(from, from.toUpper())},
            {"to", person(to, to.toUpper())}};
}

QJsonObject session(const QString &id, const QString &group, const QStringList &users,
                    const QString &kind = QStringLiteral("direct")) {
    QJsonArray people;
    for (const QString &u : users)
        people << person(u, u.toUpper());
    return {{"session_id", id}, {"kind", kind}, {"group_id", group}, {"participants", people}};
}

QJsonObject message(const QString &session, const QString &id, const QString &from) {
    return {{"session_id", session}, {"message_id", id}, {"from_user_id", from}, {"body", id}};
}

struct Run {
    ChatState state;
    ChatContext context{kMe, true, true};
    QList<SocketEmit> emits;
    QList<LogLine> logs;
    int noticesShown = 0;

    Run &operator()(T type, const QJsonValue &detail = QJsonValue()) {
        ChatOutcome out = reduce(state, {type, detail}, context);
        state = out.state;
        emits << out.emits;
        logs << out.logs;
        noticesShown += out.noticeShown ? 1 : 0;
        return *this;
    }
};

QStringList ids(const QList<QJsonObject> &list, const QString &key = QStringLiteral("request_id")) {
    QStringList out;
    for (const QJsonObject &o : list)
        out << o.value(key).toString();
    return out;
}

QStringList sessionIds(const ChatState &s) {
    QStringList out;
    for (const SessionState &st : s.sessions)
        out << st.sessionId();
    return out;
}

} // namespace

class TestChatState : public QObject {
    Q_OBJECT

private slots:
    void keys_data() {
        QTest::addColumn<QJsonObject>("a");
        QTest::addColumn<QJsonObject>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("request both ways")
            << request("r1", "g", "b", "a") << request("r2", "g", "a", "b") << true;
        QTest::newRow("request other group")
            << request("r1", "g", "a", "b") << request("r2", "h", "a", "b") << false;
        QTest::newRow("direct session, participants in any order")
            << session("s1", "g", {"zed", "amy"}) << session("s2", "g", {"amy", "zed"}) << true;
        QTest::newRow("group session, same group")
            << session("s1", "g", {"a", "b"}, "group") << session("s2", "g", {"a", "c"}, "group")
            << true;
        QTest::newRow("direct and group of one group")
            << session("s1", "g", {"a", "b"}) << session("s2", "g", {"a", "b"}, "group") << false;
    }
    void keys() {
        QFETCH(QJsonObject, a);
        QFETCH(QJsonObject, b);
        QFETCH(bool, same);
        const bool isSession = a.contains("session_id");
        const auto key = [&](const QJsonObject &o) {
            return isSession ? sessionKey(o) : requestPairKey(o);
        };
        QCOMPARE(key(a) == key(b), same);
        if (isSession && a.value("kind") == "direct")
            QCOMPARE(sessionKey(a), QStringLiteral("direct:g:%1").arg(same ? "amy:zed" : "a:b"));
        if (!isSession)
            QCOMPARE(requestPairKey(a), QStringLiteral("g:a:b"));
    }

    void displayNames_data() {
        QTest::addColumn<QJsonValue>("who");
        QTest::addColumn<QString>("name");
        QTest::newRow("trimmed") << QJsonValue(person("x", "  Mina \t")) << "Mina";
        QTest::newRow("blank") << QJsonValue(person("x", "   ")) << "Friend";
        QTest::newRow("absent") << QJsonValue(person("x")) << "Friend";
        QTest::newRow("not a text") << QJsonValue(QJsonObject{{"display_name", 5}}) << "Friend";
        QTest::newRow("no person") << QJsonValue() << "Friend";
    }
    void displayNames() {
        QFETCH(QJsonValue, who);
        QFETCH(QString, name);
        QCOMPARE(displayName(who), name);
    }

    // A newer request with the same id or pair key takes the older one's place
    // at the end of the list; other requests stay where they are.
    void requestReplacement_data() {
        QTest::addColumn<T>("type");
        QTest::addColumn<QList<QJsonObject>>("arriving");
        QTest::addColumn<QStringList>("expected");
        for (T type : {T::RequestReceived, T::RequestSent}) {
            const QByteArray list = type == T::RequestReceived ? "incoming " : "pending ";
            QTest::newRow(list + "same friend, same group")
                << type
                << QList<QJsonObject>{request("r1", "g", "b", kMe), request("x", "h", "c", kMe),
                                      request("r2", "g", kMe, "b")}
                << QStringList{"x", "r2"};
            QTest::newRow(list + "same id")
                << type
                << QList<QJsonObject>{request("r1", "g", "b", kMe), request("x", "h", "c", kMe),
                                      request("r1", "k", "d", kMe)}
                << QStringList{"x", "r1"};
            QTest::newRow(list + "same friend, other group")
                << type
                << QList<QJsonObject>{request("r1", "g", "b", kMe), request("r2", "h", "b", kMe)}
                << QStringList{"r1", "r2"};
        }
    }
    void requestReplacement() {
        QFETCH(T, type);
        QFETCH(QList<QJsonObject>, arriving);
        QFETCH(QStringList, expected);
        Run run;
        for (const QJsonObject &r : arriving)
            run(type, r);
        QCOMPARE(ids(type == T::RequestReceived ? run.state.incoming : run.state.pending),
                 expected);
        QVERIFY((type == T::RequestReceived ? run.state.pending : run.state.incoming).isEmpty());
        QVERIFY(run.emits.isEmpty());
    }

    void startDirectChat_data() {
        QTest::addColumn<QString>("ownId");
        QTest::addColumn<bool>("openSession");
        QTest::addColumn<bool>("pendingRequest");
        QTest::addColumn<QJsonValue>("detail");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("emitted");
        const QJsonValue ask(QJsonObject{{"group_id", "g"}, {"to_user_id", "b"}});
        QTest::newRow("nothing open") << kMe << false << false << ask << QString() << true;
        QTest::newRow("chat open")
            << kMe << true << false << ask << "Chat is already open." << false;
        QTest::newRow("chat open with that friend in another group")
            << kMe << true << false
            << QJsonValue(QJsonObject{{"group_id", "h"}, {"to_user_id", "b"}}) << QString() << true;
        QTest::newRow("own request pending")
            << kMe << false << true << ask << "Chat request is already pending." << false;
        QTest::newRow("pending, own id unknown")
            << QString() << false << true << ask << QString() << true;
        QTest::newRow("no friend")
            << kMe << false << false << QJsonValue(QJsonObject{{"group_id", "g"}}) << QString()
            << false;
        QTest::newRow("no detail") << kMe << false << false << QJsonValue() << QString() << false;
    }
    void startDirectChat() {
        QFETCH(QString, ownId);
        QFETCH(bool, openSession);
        QFETCH(bool, pendingRequest);
        QFETCH(QJsonValue, detail);
        QFETCH(QString, notice);
        QFETCH(bool, emitted);
        Run run;
        if (openSession)
            run(T::SessionStarted, session("s1", "g", {kMe, "b"}));
        if (pendingRequest)
            run(T::RequestSent, request("r1", "g", kMe, "b"));
        run.context.ownUserId = ownId;
        run.state.notice.reset();
        run(T::StartDirectChat, detail);
        QCOMPARE(run.state.notice.value_or(QString()), notice);
        QCOMPARE(run.emits.size(), emitted ? 1 : 0);
        if (emitted) {
            QCOMPARE(run.emits[0], (SocketEmit{"chat:request", detail.toObject()}));
            QCOMPARE(run.logs.last().text, QStringLiteral("[ChatLayer] start direct chat:"));
        }
    }

    void openGroupChat() {
        Run run;
        const QJsonObject ask{{"group_id", "g"}};
        run(T::SessionStarted, session("s1", "g", {kMe, "b"}));          // a direct chat of g
        run(T::SessionStarted, session("s2", "h", {kMe, "b"}, "group")); // a group chat of h
        run(T::OpenGroupChat, ask);
        run(T::OpenGroupChat, QJsonObject{{"group_id", "h"}});
        run(T::OpenGroupChat, QJsonObject{});
        QCOMPARE(run.emits, (QList<SocketEmit>{{"chat:group:request", ask},
                                               {"chat:group:rejoin", {{"group_id", "h"}}}}));
    }

    // A session that starts under a new id for the same chat takes over the
    // old entry: history carried unless the record brings its own, the user no
    // longer marked as left, and the entry moved to the end.
    void sessionTakeOver_data() {
        QTest::addColumn<QJsonObject>("restart");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("new id, no history: carried, moved to the end")
            << session("s3", "g", {"b", kMe}) << QStringList{"s2", "s3"} << QStringList{"m1", "m2"}
            << QStringList{"b"};
        QJsonObject withHistory = session("s3", "g", {kMe, "b"});
        withHistory["messages"] = QJsonArray{message("s3", "h1", "b")};
        QTest::newRow("new id with its own history")
            << withHistory << QStringList{"s2", "s3"} << QStringList{"h1"} << QStringList{"b"};
        QJsonObject emptyHistory = session("s3", "g", {kMe, "b"});
        emptyHistory["messages"] = QJsonArray{};
        QTest::newRow("new id with an empty history")
            << emptyHistory << QStringList{"s2", "s3"} << QStringList{} << QStringList{"b"};
        QTest::newRow("same id: replaced in place")
            << session("s1", "g", {kMe, "b"}) << QStringList{"s1", "s2"} << QStringList{"m1", "m2"}
            << QStringList{"b"};
        QTest::newRow("other friend: a chat of its own")
            << session("s3", "g", {kMe, "c"}) << QStringList{"s1", "s2", "s3"} << QStringList{}
            << QStringList{};
    }
    void sessionTakeOver() {
        QFETCH(QJsonObject, restart);
        QFETCH(QStringList, order);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, left);
        Run run;
        run(T::SessionStarted, session("s1", "g", {kMe, "b"}));
        run(T::SessionStarted, session("s2", "g", {kMe, "c"}, "group"));
        run(T::MessageReceived, message("s1", "m1", "b"));
        run(T::MessageReceived, message("s1", "m2", kMe));
        run(T::ParticipantLeft, QJsonObject{{"session_id", "s1"}, {"user_id", "b"}});
        run(T::ParticipantLeft, QJsonObject{{"session_id", "s1"}, {"user_id", kMe}});
        run(T::SessionStarted, restart);
        QCOMPARE(sessionIds(run.state), order);
        const SessionState *st = run.state.session(restart.value("session_id").toString());
        QVERIFY(st);
        QCOMPARE(st->session, restart);
        QCOMPARE(ids(st->messages, "message_id"), messages);
        QStringList leftIds(st->leftUserIds.begin(), st->leftUserIds.end());
        QCOMPARE(leftIds, left);
    }

    // A started session clears the requests of its pair (direct) or of its
    // group and kind (group, or a direct one without a known peer).
    void sessionClearsRequests_data() {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("ownId");
        QTest::addColumn<QStringList>("incoming");
        QTest::addColumn<QStringList>("pending");
        QTest::newRow("direct with b") << session("s", "g", {kMe, "b"}) << kMe
                                       << QStringList{"in-c", "in-grp"} << QStringList{"out-c"};
        QJsonObject selfGiven = session("s", "g", {"b", kMe});
        selfGiven["self_user_id"] = kMe;
        QTest::newRow("self id from the record")
            << selfGiven << "someone-else" << QStringList{"in-c", "in-grp"} << QStringList{"out-c"};
        QTest::newRow("group of g") << session("s", "g", {kMe, "b"}, "group") << kMe
                                    << QStringList{"in-b", "in-c"} << QStringList{"out-b", "out-c"};
        QTest::newRow("direct, own id unknown: by group and kind")
            << session("s", "g", {kMe, "b"}) << QString() << QStringList{"in-grp"} << QStringList{};
    }
    void sessionClearsRequests() {
        QFETCH(QJsonObject, record);
        QFETCH(QString, ownId);
        QFETCH(QStringList, incoming);
        QFETCH(QStringList, pending);
        Run run;
        run.context.ownUserId = ownId;
        run(T::RequestReceived, request("in-b", "g", "b", kMe));
        run(T::RequestReceived, request("in-c", "g", "c", kMe));
        run(T::RequestReceived, request("in-grp", "g", "e", kMe, "group"));
        run(T::RequestSent, request("out-b", "g", kMe, "b"));
        run(T::RequestSent, request("out-c", "g", kMe, "c"));
        run(T::SessionStarted, record);
        QCOMPARE(ids(run.state.incoming), incoming);
        QCOMPARE(ids(run.state.pending), pending);
    }

    void sessionEvents() {
        Run run;
        run(T::SessionStarted, session("s1", "g", {kMe, "b", "c"}, "group"));
        const auto typing = [&](const QString &user, bool on, const QString &sid = "s1") {
            run(T::TypingChanged,
                QJsonObject{{"session_id", sid}, {"user_id", user}, {"is_typing", on}});
        };
        typing(kMe, true); // about the user: ignored
        typing("b", true);
        typing("c", true);
        typing("c", true, "unknown");
        QCOMPARE(run.state.sessions[0].typingUserIds, (QSet<QString>{"b", "c"}));
        run(T::MessageReceived, message("s1", "m1", "b")); // ends b's typing
        run(T::MessageReceived, message("s1", "m1", "b")); // not de-duplicated
        run(T::MessageReceived, message("other", "m2", "b"));
        QCOMPARE(run.state.sessions[0].typingUserIds, QSet<QString>{"c"});
        QCOMPARE(ids(run.state.sessions[0].messages, "message_id"), (QStringList{"m1", "m1"}));
        run(T::ParticipantLeft, QJsonObject{{"session_id", "s1"}, {"user_id", "c"}});
        QCOMPARE(run.state.sessions[0].leftUserIds, QSet<QString>{"c"});
        QVERIFY(run.state.sessions[0].typingUserIds.isEmpty());
        typing("b", true);
        run(T::ParticipantRejoined, QJsonObject{{"session_id", "s1"}, {"user_id", "c"}});
        run(T::ParticipantRejoined, QJsonObject{{"session_id", "s1"}, {"user_id", "b"}});
        QVERIFY(run.state.sessions[0].leftUserIds.isEmpty());
        QVERIFY(run.state.sessions[0].typingUserIds.isEmpty());
        run(T::SessionClosed, QJsonObject{{"session_id", "s1"}});
        QVERIFY(run.state.sessions.isEmpty());
        QVERIFY(run.emits.isEmpty());
    }

    void userOperations() {
        Run run;
        run(T::RequestReceived, request("in", "g", "b", kMe));
        run(T::RequestReceived, request("in2", "g", "c", kMe));
        run(T::RequestSent, request("out", "g", kMe, "d"));
        run(T::SessionStarted, session("s1", "h", {kMe, "b"}));
        run.emits.clear();
        run(T::Accept, "in");
        run(T::Decline, "in2");
        run(T::Withdraw, "out");
        run(T::Close, "s1");
        run(T::Accept, "in"); // gone already: nothing more
        QCOMPARE(run.emits, (QList<SocketEmit>{{"chat:accept", {{"request_id", "in"}}},
                                               {"chat:decline", {{"request_id", "in2"}}},
                                               {"chat:cancel", {{"request_id", "out"}}},
                                               {"chat:close", {{"session_id", "s1"}}}}));
        QVERIFY(run.state.incoming.isEmpty());
        QVERIFY(run.state.pending.isEmpty());
        QVERIFY(run.state.sessions.isEmpty());
    }

    // Every notice with its cause, and what the preference gates change.
    void notices_data() {
        QTest::addColumn<T>("type");
        QTest::addColumn<QJsonValue>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("nudge");
        const auto reason = [](const char *r) { return QJsonValue(QJsonObject{{"reason", r}}); };
        QTest::newRow("sent direct") << T::RequestSent << QJsonValue(request("r", "g", kMe, "mina"))
                                     << "Chat request sent to MINA." << false;
        QTest::newRow("sent group")
            << T::RequestSent << QJsonValue(request("r", "g", kMe, "mina", "group"))
            << "Group chat invite sent to MINA." << false;
        QTest::newRow("rejected already_in_chat")
            << T::RequestRejected << reason("already_in_chat") << "Chat is already open." << false;
        QTest::newRow("rejected offline")
            << T::RequestRejected << reason("offline") << "That friend is offline." << false;
        QTest::newRow("rejected group_chat_exists")
            << T::RequestRejected << reason("group_chat_exists")
            << "Group chat is already open. Rejoin it first." << false;
        QTest::newRow("rejected no_group_chat") << T::RequestRejected << reason("no_group_chat")
                                                << "No open group chat to rejoin." << false;
        QTest::newRow("rejected no_available_group_members")
            << T::RequestRejected << reason("no_available_group_members")
            << "No online group members to invite." << false;
        QTest::newRow("rejected other")
            << T::RequestRejected << reason("cooldown") << "Chat request failed." << false;
        QTest::newRow("rejected without detail")
            << T::RequestRejected << QJsonValue() << "Chat request failed." << false;
        QTest::newRow("accept rejected")
            << T::AcceptRejected << QJsonValue(QJsonObject{{"request_id", "zz"}})
            << "That chat request expired." << false;
        QTest::newRow("accept rejected without detail")
            << T::AcceptRejected << QJsonValue() << "That chat request expired." << false;
        QTest::newRow("own request declined")
            << T::Declined << QJsonValue(QJsonObject{{"request_id", "r"}, {"from_user_id", kMe}})
            << "Chat request declined." << false;
        QTest::newRow("declined by the user")
            << T::Declined << QJsonValue(QJsonObject{{"request_id", "r"}, {"from_user_id", "b"}})
            << QString() << false;
        QTest::newRow("nudged") << T::NudgeReceived
                                << QJsonValue(QJsonObject{{"group_id", "g"},
                                                          {"from", person("b", " Bo ")}})
                                << "Bo nudged you." << true;
        QTest::newRow("nudge sent") << T::NudgeSent << QJsonValue(QJsonObject{{"to", person("b")}})
                                    << "Nudged Friend." << true;
        QTest::newRow("nudge cooldown")
            << T::NudgeRejected << reason("cooldown") << "Nudge cooldown is still active." << true;
        QTest::newRow("nudge self")
            << T::NudgeRejected << reason("self_nudge") << "You cannot nudge yourself." << true;
        QTest::newRow("nudge offline")
            << T::NudgeRejected << reason("offline") << "That friend is offline." << true;
        QTest::newRow("nudge other")
            << T::NudgeRejected << reason("already_in_chat") << "Nudge failed." << true;
        QTest::newRow("nudge without detail")
            << T::NudgeReceived << QJsonValue() << QString() << true;
    }
    void notices() {
        QFETCH(T, type);
        QFETCH(QJsonValue, detail);
        QFETCH(QString, text);
        QFETCH(bool, nudge);
        for (const bool gateOn : {true, false}) {
            Run run;
            run(T::RequestReceived, request("r", "g", "b", kMe));
            run(T::RequestSent, request("r", "g", kMe, "c"));
            run.state.notice.reset();
            run.noticesShown = 0;
            (nudge ? run.context.nudgeNotices : run.context.chatNotices) = gateOn;
            // The other kind's gate never matters.
            (nudge ? run.context.chatNotices : run.context.nudgeNotices) = false;
            const ChatState before = run.state;
            run(type, detail);
            const bool shown = gateOn && !text.isNull();
            QCOMPARE(run.state.notice.value_or(QString()), shown ? text : QString());
            QCOMPARE(run.noticesShown, shown ? 1 : 0);
            // The gate changes nothing but the notice.
            run.state.notice.reset();
            Run other;
            other.state = before;
            other.context = run.context;
            other.context.chatNotices = other.context.nudgeNotices = true;
            other(type, detail);
            other.state.notice.reset();
            QCOMPARE(run.state, other.state);
        }
    }

    void declinedAndExpiredRemoveRequests() {
        Run run;
        run(T::RequestReceived, request("r1", "g", "b", kMe));
        run(T::RequestReceived, request("r2", "g", "c", kMe));
        run(T::RequestSent, request("r3", "g", kMe, "d"));
        run(T::AcceptRejected, QJsonObject{{"request_id", "r2"}});
        QCOMPARE(ids(run.state.incoming), QStringList{"r1"});
        run(T::Declined, QJsonObject{{"request_id", "r3"}, {"from_user_id", kMe}});
        run(T::Declined, QJsonObject{{"request_id", "r1"}, {"from_user_id", "b"}});
        QVERIFY(run.state.incoming.isEmpty());
        QVERIFY(run.state.pending.isEmpty());
        run(T::RequestRejected, QJsonObject{{"reason", "offline"}});
        QVERIFY(run.logs.last().warning);
        QCOMPARE(run.logs.last().text, QStringLiteral("[ChatLayer] request rejected:"));
        run(T::ClearNotice);
        QVERIFY(!run.state.notice);
    }

    void windowViews_data() {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("selfId");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("typing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QStringList>("groupSlots");
        QTest::addColumn<QString>("typingRow");
        const QStringList six{"a", "b", kMe, "c", "d", "e"};
        QTest::newRow("group of six") << session("s", "g", six, "group") << kMe << QStringList{}
                                      << QStringList{"d", "b", kMe} << "Group chat"
                                      << "6 in room \u00b7 reopen from group label"
                                      << QStringList{"a", "b", "c", kMe} << "B, D ...";
        QTest::newRow("group, self unknown")
            << session("s", "g", {"a", "b"}, "group") << QString() << QStringList{} << QStringList{}
            << "Group chat"
            << "2 in room \u00b7 reopen from group label" << QStringList{"a", "b"} << QString();
        QTest::newRow("direct") << session("s", "g", {kMe, "b"}) << kMe << QStringList{}
                                << QStringList{"b"} << "B"
                                << " " << QStringList{} << "...";
        QTest::newRow("direct, peer left")
            << session("s", "g", {kMe, "b"}) << kMe << QStringList{"b"} << QStringList{} << "B"
            << "B left." << QStringList{} << QString();
        QTest::newRow("direct with self only")
            << session("s", "g", {kMe}) << kMe << QStringList{} << QStringList{} << "U-ME"
            << " " << QStringList{} << QString();
    }
    void windowViews() {
        QFETCH(QJsonObject, record);
        QFETCH(QString, selfId);
        QFETCH(QStringList, left);
        QFETCH(QStringList, typing);
        QFETCH(QString, title);
        QFETCH(QString, stage);
        QFETCH(QStringList, groupSlots);
        QFETCH(QString, typingRow);
        SessionState st;
        st.session = record;
        st.leftUserIds = QSet<QString>(left.begin(), left.end());
        st.typingUserIds = QSet<QString>(typing.begin(), typing.end());
        const WindowView v = windowView(st, selfId);
        QCOMPARE(v.title, title);
        QCOMPARE(v.stageText, stage);
        QCOMPARE(ids(v.groupSlots, "user_id"), groupSlots);
        QCOMPARE(typingRowText(v).value_or(QString()), typingRow);
    }

    void windowGeometry() {
        const QSize area(1920, 1080);
        QCOMPARE(initialWindowPosition(area, 0), QPoint(1518, 580));
        QCOMPARE(initialWindowPosition(area, 2), QPoint(1920 - 458, 1080 - 548));
        QCOMPARE(initialWindowPosition(QSize(400, 500), 2), QPoint(16, 16));
        QCOMPARE(initialWindowSize(area), QSize(390, 460));
        QCOMPARE(initialWindowSize(QSize(300, 300)), QSize(320, 340));
        QCOMPARE(draggedWindowPosition({100, 100}, {-500, -500}, area), QPoint(0, 0));
        QCOMPARE(draggedWindowPosition({100, 100}, {5000, 5000}, area), QPoint(1740, 1024));
        QCOMPARE(draggedWindowPosition({10, 10}, {5, 5}, QSize(100, 40)), QPoint(0, 0));
    }

    // Where windows overlap, the feed under them shows only what none hides;
    // overlapping covers count once.
    void visibleShares_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QList<QRect>>("covers");
        QTest::addColumn<double>("share");
        const QRect area(100, 100, 100, 100);
        QTest::newRow("nothing above") << area << QList<QRect>{} << 1.0;
        QTest::newRow("beside it") << area << QList<QRect>{{200, 100, 50, 50}} << 1.0;
        QTest::newRow("left half") << area << QList<QRect>{{0, 0, 150, 400}} << 0.5;
        QTest::newRow("two overlapping halves hide all")
            << area << QList<QRect>{{100, 100, 60, 100}, {140, 100, 60, 100}} << 0.0;
        QTest::newRow("the same cover twice")
            << area << QList<QRect>{{100, 100, 50, 100}, {100, 100, 50, 100}} << 0.5;
        QTest::newRow("a cascaded window") << area << QList<QRect>{{110, 110, 100, 100}} << 0.19;
        QTest::newRow("no area") << QRect() << QList<QRect>{} << 0.0;
    }

    void visibleShares() {
        QFETCH(QRect, area);
        QFETCH(QList<QRect>, covers);
        QFETCH(double, share);
        QCOMPARE(visibleShare(area, covers), share);
    }

    // The glide steps on the frame interval while it moves, skips the
    // eased tail's one-pixel creeps and always ends exactly at the bottom.
    void feedGlides_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("maxSteps");
        QTest::addColumn<bool>("everyFrame");
        QTest::newRow("one new row") << 0 << 40 << 8 << false;
        QTest::newRow("a long way") << 0 << 600 << 12 << true;
        QTest::newRow("a few pixels") << 0 << 10 << 5 << false;
        QTest::newRow("upwards") << 300 << 260 << 8 << false;
        QTest::newRow("one pixel") << 0 << 1 << 0 << false;
        // Before the new rows are laid out the bottom has not moved: the
        // glide keeps looking, a frame at a time, for as long as it lasts.
        QTest::newRow("bottom not moved yet") << 5 << 5 << 13 << false;
    }

    void feedGlides() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, maxSteps);
        QFETCH(bool, everyFrame);
        qint64 at = 0;
        int position = feedScrollPosition(from, to, at);
        int steps = 0;
        while (const auto next = nextFeedScrollStepMs(from, to, at)) {
            QVERIFY2(*next > at && *next <= kFeedScrollMs, qPrintable(QString::number(*next)));
            if (everyFrame)
                QCOMPARE(*next - at, qint64(kFeedScrollFrameMs));
            const int moved = feedScrollPosition(from, to, *next);
            QVERIFY(from == to || std::abs(to - moved) < std::abs(to - position));
            QVERIFY2(
                moved == to || std::abs(moved - position) >= kFeedScrollMinStepPx,
                qPrintable(QStringLiteral("%1 -> %2 at %3").arg(position).arg(moved).arg(*next)));
            position = moved;
            at = *next;
            QVERIFY(++steps <= maxSteps);
        }
        QCOMPARE(position, to);
        QVERIFY(at <= kFeedScrollMs);
    }

    void composer_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<QString>("sent");
        QTest::newRow("one space") << " "
                                   << " " << false << QString();
        QTest::newRow("padded") << "  hi\n"
                                << "  hi\n"
                                << true << "hi";
        QTest::newRow("two lines") << "a\nb"
                                   << "a\nb" << true << "a\nb";
        QTest::newRow("250 pasted")
            << QString(250, 'x') << QString(200, 'x') << true << QString(200, 'x');
        const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // two code units
        QTest::newRow("no half of a pair")
            << QString(199, 'x') + pair << QString(199, 'x') << true << QString(199, 'x');
    }
    void composer() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, typing);
        QFETCH(QString, sent);
        const QString text = composerText(typed);
        QCOMPARE(text, kept);
        QCOMPARE(composerIsTyping(text), typing);
        const auto sending = messageEmit("s1", text);
        QCOMPARE(sending.has_value(), !sent.isNull());
        if (sending)
            QCOMPARE(sending->payload, (QJsonObject{{"session_id", "s1"}, {"body", sent}}));
        QVERIFY(!messageEmit("s1", QString(201, 'y')));
    }

    void eventNames() {
        QCOMPARE(listenedEvents().size(), 16);
        QVERIFY(actionForEvent("nookling:chat-session-started") == T::SessionStarted);
        QVERIFY(actionForEvent("nookling:start-direct-chat") == T::StartDirectChat);
        QVERIFY(!actionForEvent("nookling:presence-changed"));
    }
};

QTEST_GUILESS_MAIN(TestChatState)
#include "tst_chatstate.moc"
