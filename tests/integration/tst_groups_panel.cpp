// The groups panel of one signed-in user against a real nookling-server,
// with a second user scripted through the presence client directly.

#include "clientdevserver.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "net/presence/presenceapi.h"
#include "net/supabase/supabaseclient.h"
#include "services/presencegroupsclient.h"
#include "ui/groups/grouprow.h"
#include "ui/groups/groupspanel.h"
#include "ui/groups/groupswidgets.h"
#include "ui/groups/memberrow.h"
#include "ui/scene/friendlists.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace nookling;
using namespace nookling::net;
using namespace nookling::testing;
using namespace nookling::ui;
using namespace nookling::ui::groups;

namespace {

// Drives a groups panel with simulated clicks, keys and drags while a real server process answers
// it, and checks each step from two sides. The panel's own state, the shown groups in the friend
// lists and a count of groups-changed events tell what the first user sees; direct calls through
// either user's presence client tell what the server holds. Everything happens in one long test
// whose steps build on each other: groups made, renamed or joined early are the ones later
// reordered, left or deleted, so moving a step changes the numbers expected after it.
constexpr int kWaitMs = 20000; // generous: the machine is shared

// One signed-in user: session storage, auth client and presence client.
struct Account {
    // The presence client takes its token access from the auth client, so the auth client has to
    // exist first. Each user needs a profile directory of their own to keep the two sessions
    // apart, while the network manager can be shared.
    Account(const QString &baseUrl, const QString &profileDir, QNetworkAccessManager *nam) {
        const SupabaseConfig config{QUrl(baseUrl), kDevKey};
        storage = SupabaseClient::createSessionStorage(config, profileDir, &owner);
        client = std::make_unique<SupabaseClient>(config, nam, storage);
        presence = std::make_unique<PresenceApi>(baseUrl, nam, client->auth()->tokenAccess());
    }
    SupabaseAuth *auth() { return client->auth(); }
    // Valid only after sign-in, because the current session is dereferenced without a check.
    QString userId() { return auth()->currentSession()->userId(); }

    // A call made and waited for.
    PresenceResult call(const std::function<CallHandle(PresenceApi::Done)> &start) {
        PresenceResult out;
        bool done = false;
        start([&](const PresenceResult &r) {
            out = r;
            done = true;
        });
        // The wait macro leaves its function with a bare return on timeout, which a function
        // returning a result can't contain, so it sits in a void lambda. After a timeout the test
        // is marked failed and the caller gets a default-constructed result.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs); }();
        return out;
    }
    QJsonObject detail(const QString &groupId) {
        // A reply that carries no object turns into an empty one, so lookups in it give empty
        // strings rather than an error.
        return call([&](auto done) { return presence->groupDetail(groupId, done); })
            .value.toObject();
    }

    // Declared first and so destroyed last: the presence client goes first, then the auth client,
    // and only then the object that was handed to the storage.
    QObject owner;
    SessionStorage *storage = nullptr;
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<PresenceApi> presence;
};

// Gives an empty object when the user is not among the members, which the test uses as the sign of
// having left.
QJsonObject memberOf(const QJsonObject &detail, const QString &userId) {
    for (const QJsonValue &m : detail.value(QStringLiteral("members")).toArray())
        if (m.toObject().value(QStringLiteral("user_id")).toString() == userId)
            return m.toObject();
    return {};
}

QString groupIdNamed(const QList<GroupSummary> &groups, const QString &name) {
    for (const GroupSummary &g : groups)
        if (g.name == name)
            return g.id;
    return {};
}

} // namespace

class TestGroupsPanelDevserver : public QObject {
    Q_OBJECT

private:
    // Holds the server's data, both profiles and the local store. As the first member it is
    // destroyed last, after the server object and the network manager.
    QTemporaryDir m_dir;
    QNetworkAccessManager m_nam;
    DevServerProcess m_server;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Set before the server starts, as a child process that inherits the environment gets it
        // at launch.
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg-data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("xdg-config")).toUtf8());
        // Checked ahead of the start so that a missing binary fails with the name of the variable
        // to set.
        QVERIFY2(QFile::exists(devtest::serverBinary()),
                 "NOOKLING_DEVSERVER must name the devserver");
        QVERIFY(m_server.start(m_dir.filePath(QStringLiteral("server-data")), 3600));
    }

    void cleanupTestCase() { m_server.kill(); }

    void panelAgainstTheServer() {
        Account a(m_server.baseUrl(), m_dir.filePath(QStringLiteral("profile-a")), &m_nam);
        Account b(m_server.baseUrl(), m_dir.filePath(QStringLiteral("profile-b")), &m_nam);
        QVERIFY(signInByEmail(*a.auth(), m_nam, m_server.baseUrl(),
                              QStringLiteral("anna@example.com")));
        QVERIFY(
            signInByEmail(*b.auth(), m_nam, m_server.baseUrl(), QStringLiteral("ben@example.com")));
        const QString aId = a.userId();
        const QString bId = b.userId();

        LocalStore store(m_dir.filePath(QStringLiteral("store-a.json")));
        FriendLists lists(store);
        PageEvents events;
        int announced = 0;
        // Most steps below wait on this count, as it rises once the panel has carried out a
        // change. They compare it with a value taken before the action, so earlier announcements
        // don't matter.
        const auto sub =
            events.listen(kGroupsChangedEvent, [&](const QJsonValue &) { ++announced; });
        auto *auth = a.auth();
        // The predicate reads the token at each call, so the client follows the current sign-in
        // state. It holds a plain pointer into the first account, which must outlive it.
        services::PresenceGroupsClient client(*a.presence,
                                              [auth] { return !auth->accessToken().isEmpty(); });

        QWidget root;
        root.resize(1280, 1400);
        // The panel is a child of root yet lives on the stack, so root must be declared first. The
        // panel is then destroyed first and takes itself out of root's children; in the other
        // order root would try to delete it.
        GroupsPanel panel(client, lists, events,
                          GroupsPanelUser{aId, QStringLiteral("anna@example.com")}, std::nullopt,
                          &root);
        panel.show();
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        auto child = [&](const char *name) {
            QWidget *w = panel.findChild<QWidget *>(QLatin1String(name));
            // The warning tells which name was not found, which the check in click alone would not
            // show.
            if (!w)
                qWarning("no child %s", name);
            return w;
        };
        // A failed check in here leaves only the lambda: the test is marked as failed but runs on
        // with its next line. The same holds for waitIdle.
        auto click = [&](const char *name) {
            QWidget *w = child(name);
            QVERIFY(w && w->isVisible());
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        };
        auto waitIdle = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(panel.loadState() == GroupsPanel::LoadState::Idle, kWaitMs);
        };

        // No groups yet: the create tab.
        QTRY_COMPARE_WITH_TIMEOUT(panel.tab(), GroupsPanel::Tab::Create, kWaitMs);
        waitIdle();

        // Create.
        QTest::keyClicks(qobject_cast<QLineEdit *>(child("createName")), "Cats");
        QTest::keyClicks(qobject_cast<QLineEdit *>(child("createNickname")), "Anna");
        click("createButton");
        QTRY_COMPARE_WITH_TIMEOUT(announced, 1, kWaitMs);
        const QString cats = groupIdNamed(panel.groups(), QStringLiteral("Cats"));
        QVERIFY(!cats.isEmpty());
        QCOMPARE(lists.visibleGroupIds(), QStringList{cats});
        QCOMPARE(panel.selectedGroupId(), std::optional<QString>(cats));
        // The detail is waited for separately, since the announcement does not promise that it has
        // been loaded.
        QTRY_VERIFY_WITH_TIMEOUT(panel.detail().has_value(), kWaitMs);
        // The same button reads "Delete" while Anna is the sole member and "Leave" once Ben has
        // joined.
        QCOMPARE(qobject_cast<GroupsButton *>(child("leaveButton"))->text(),
                 QStringLiteral("Delete"));
        QCOMPARE(panel.memberRow(aId)->nameText(), QStringLiteral("Anna (You)"));

        // Invite, and copy the code.
        click("inviteButton");
        QTRY_VERIFY_WITH_TIMEOUT(child("inviteCode")->isVisible(), kWaitMs);
        const QString code = qobject_cast<GroupsButton *>(child("inviteCode"))->text();
        QVERIFY(!code.isEmpty());
        click("inviteCode");
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QCOMPARE(panel.notice(), std::optional<QString>("Invite code copied"));

        // The second user joins with a lower-case code; "Refresh" shows them.
        QVERIFY(b.call([&](auto done) {
                     return b.presence->joinGroup(code.toLower(), QStringLiteral("Ben"), done);
                 }).ok);
        click("refresh");
        QTRY_VERIFY_WITH_TIMEOUT(panel.memberRow(bId) != nullptr, kWaitMs);
        QCOMPARE(panel.groups().first().memberCount, 2);
        QCOMPARE(qobject_cast<GroupsButton *>(child("leaveButton"))->text(),
                 QStringLiteral("Leave"));

        // Rename: the other member sees the new name.
        click("renameButton");
        auto *rename = qobject_cast<QLineEdit *>(child("renameField"));
        // Without the selection the typed letters would be added to the old name instead of
        // replacing it.
        rename->selectAll();
        QTest::keyClicks(rename, "Dogs");
        click("renameSave");
        QTRY_COMPARE_WITH_TIMEOUT(panel.detail()->group.name, QStringLiteral("Dogs"), kWaitMs);
        // Asked through Ben's client, so the name comes from the server and not from the panel's
        // copy. The id in cats stays the same although the group is now called Dogs.
        QCOMPARE(b.detail(cats).value("group").toObject().value("name").toString(),
                 QStringLiteral("Dogs"));

        // Nickname.
        auto *nick = qobject_cast<QLineEdit *>(child("nicknameField"));
        nick->selectAll();
        QTest::keyClicks(nick, "Boss");
        click("nicknameSave");
        QTRY_COMPARE_WITH_TIMEOUT(panel.notice(), std::optional<QString>("Nickname updated"),
                                  kWaitMs);
        QCOMPARE(memberOf(b.detail(cats), aId).value("display_name").toString(),
                 QStringLiteral("Boss"));

        // A member reorder, by dragging the friend's row onto mine, announces.
        const int beforeReorder = announced;
        MemberRow *benRow = panel.memberRow(bId);
        MemberRow *myRow = panel.memberRow(aId);
        QTest::mousePress(benRow, Qt::LeftButton, {}, QPoint(10, 5));
        // The press goes to the row, but the move and the release go to root, so the target point
        // is mapped into root's coordinates.
        QTest::mouseMove(&root, myRow->mapTo(&root, QPoint(10, 5)));
        QTest::mouseRelease(&root, Qt::LeftButton, {}, myRow->mapTo(&root, QPoint(10, 5)));
        QCOMPARE(lists.memberOrders().value(cats), (QStringList{bId, aId}));
        // Compared without waiting: the new order and its announcement must both be there when the
        // release returns.
        QCOMPARE(announced, beforeReorder + 1);

        // Join from the panel: letters typed in lower case go out upper case.
        const PresenceResult bGroup = b.call(
            [&](auto done) { return b.presence->createGroup(QStringLiteral("Birds"), {}, done); });
        const QString birds = bGroup.value.toObject().value("id").toString();
        const QString birdsCode =
            b.call([&](auto done) { return b.presence->createInvite(birds, done); })
                .value.toObject()
                .value("invite")
                .toObject()
                .value("code")
                .toString();
        // With an empty code the upper-case comparison below would pass with nothing typed.
        QVERIFY(!birdsCode.isEmpty());
        click("tabJoin");
        auto *codeField = qobject_cast<QLineEdit *>(child("joinCode"));
        QTest::keyClicks(codeField, birdsCode.toLower());
        QCOMPARE(codeField->text(), birdsCode.toUpper());
        click("joinButton");
        // Two more than before the reorder: one for the drag, one for this join.
        QTRY_COMPARE_WITH_TIMEOUT(announced, beforeReorder + 2, kWaitMs);
        QCOMPARE(panel.selectedGroupId(), std::optional<QString>(birds));
        QCOMPARE(lists.visibleGroupIds(), (QStringList{cats, birds}));
        QVERIFY(!memberOf(b.detail(birds), aId).isEmpty());

        // Three more groups of my own: four can be shown, not a fifth.
        QStringList solos;
        // Made through the presence client, past the panel, so they show up in its list only after
        // a refresh and none of them is visible yet.
        for (const char *name : {"Solo 1", "Solo 2", "Solo 3"})
            solos << a.call([&](auto done) {
                          return a.presence->createGroup(QLatin1String(name), {}, done);
                      })
                         .value.toObject()
                         .value("id")
                         .toString();
        click("refresh");
        // Cats (now Dogs), Birds and the three solos.
        QTRY_COMPARE_WITH_TIMEOUT(panel.groups().size(), 5, kWaitMs);
        waitIdle();
        auto *list = panel.findChild<QScrollArea *>(QStringLiteral("groupList"));
        auto toggle = [&](const QString &id) {
            GroupRow *row = panel.groupRow(id);
            list->ensureWidgetVisible(row, 0, 0);
            QTest::mouseClick(row->toggleButton(), Qt::LeftButton);
        };
        toggle(solos[0]);
        toggle(solos[1]);
        QCOMPARE(lists.visibleGroupIds(), (QStringList{cats, birds, solos[0], solos[1]}));
        // Two groups were shown and two toggles made it four, so this one is refused: the list
        // keeps its four entries and a notice says why.
        toggle(solos[2]);
        QCOMPARE(lists.visibleGroupIds().size(), 4);
        QCOMPARE(panel.notice(), std::optional<QString>("Up to 4 groups can be shown at once"));

        // A group reorder by its handle announces.
        const int beforeGroupMove = announced;
        GroupRow *first = panel.groupRow(cats);
        GroupRow *second = panel.groupRow(birds);
        list->ensureWidgetVisible(first, 0, 0);
        QTest::mousePress(first->handle(), Qt::LeftButton, {}, first->handle()->rect().center());
        list->ensureWidgetVisible(second, 0, 0);
        // Mapped only after scrolling, which moves the rows. The point lies 3 pixels above the
        // row's bottom edge, so in a row 40 high y is 37, and the drop puts Cats after Birds.
        const QPoint lower =
            second->mapTo(&root, QPoint(second->width() / 2, second->height() - 3));
        QTest::mouseMove(&root, lower);
        QTest::mouseRelease(&root, Qt::LeftButton, {}, lower);
        QCOMPARE(lists.visibleGroupIds().mid(0, 2), (QStringList{birds, cats}));
        QCOMPARE(announced, beforeGroupMove + 1);

        // Leave as owner with another member: ownership moves to Ben.
        list->ensureWidgetVisible(panel.groupRow(cats), 0, 0);
        QTest::mouseClick(panel.groupRow(cats)->nameButton(), Qt::LeftButton);
        // The detail can be empty or still belong to the group selected before, so the wait is for
        // the right id and not just for a value.
        QTRY_COMPARE_WITH_TIMEOUT(panel.detail() ? panel.detail()->group.id : QString(), cats,
                                  kWaitMs);
        QCOMPARE(qobject_cast<GroupsButton *>(child("leaveButton"))->text(),
                 QStringLiteral("Leave"));
        click("leaveButton");
        QCOMPARE(qobject_cast<QLabel *>(child("confirmText"))->text(),
                 QStringLiteral("Ownership will move to the next member who joined this group."));
        const int beforeLeave = announced;
        click("confirmButton");
        QTRY_COMPARE_WITH_TIMEOUT(announced, beforeLeave + 1, kWaitMs);
        // Looked up by the name it was given in the rename step; searching for "Cats" would find
        // nothing even if the group were still there.
        QVERIFY(groupIdNamed(panel.groups(), QStringLiteral("Dogs")).isEmpty());
        QVERIFY(!lists.visibleGroupIds().contains(cats));
        QCOMPARE(memberOf(b.detail(cats), bId).value("role").toString(), QStringLiteral("owner"));
        QVERIFY(memberOf(b.detail(cats), aId).isEmpty());

        // Delete as the last owner: the group is gone.
        waitIdle();
        list->ensureWidgetVisible(panel.groupRow(solos[0]), 0, 0);
        QTest::mouseClick(panel.groupRow(solos[0])->nameButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(panel.detail() ? panel.detail()->group.id : QString(), solos[0],
                                  kWaitMs);
        QCOMPARE(qobject_cast<GroupsButton *>(child("leaveButton"))->text(),
                 QStringLiteral("Delete"));
        click("leaveButton");
        const int beforeDelete = announced;
        click("confirmButton");
        QTRY_COMPARE_WITH_TIMEOUT(announced, beforeDelete + 1, kWaitMs);
        // Asks the server directly, as the panel dropping the row would not prove that the group
        // was deleted.
        const PresenceResult gone =
            a.call([&](auto done) { return a.presence->groupDetail(solos[0], done); });
        QVERIFY(!gone.ok);
        QCOMPARE(gone.status, 404);
        waitIdle();
        // Five groups less the one left and the one deleted: Birds, Solo 2 and Solo 3.
        QCOMPARE(panel.groups().size(), 3);
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestGroupsPanelDevserver)
#include "tst_groups_panel.moc"
