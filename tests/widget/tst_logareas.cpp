// Each area of the signed-in page logs under its own category: a rule that
// silences one area drops that area's lines and no other's.
#include "core/contract/pageeventnames.h"
#include "support/logcapture.h"
#include "widget/signedinpage.h"

#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTest>

using namespace nookling;
using namespace nookling::testing;

class TestLogAreas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void areaIsSilencedAlone_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("kept"); // tags whose lines still show
        const QString friends = QStringLiteral("[FriendAvatarsLayer]");
        const QString chat = QStringLiteral("[ChatLayer]");
        const QString groups = QStringLiteral("[GroupsPanel]");
        QTest::newRow("nothing silenced") << QString() << QStringList{friends, chat, groups};
        QTest::newRow("friends") << "nookling.friends=false" << QStringList{chat, groups};
        QTest::newRow("chat") << "nookling.chat=false" << QStringList{friends, groups};
        QTest::newRow("groups") << "nookling.groups=false" << QStringList{friends, chat};
        QTest::newRow("the catch-all") << "nookling=false" << QStringList{friends, chat, groups};
    }
    void areaIsSilencedAlone() {
        QFETCH(QString, rules);
        QFETCH(QStringList, kept);
        QLoggingCategory::setFilterRules(rules);
        LogCapture logs;
        SignedInPage page;
        QVERIFY(page.session() && page.session()->sceneHost());
        // Each area says something: the rows fail to load their members, the
        // panel its groups, the chat starts a direct chat.
        page.scene()->friendLists().setVisibleGroupIds({QStringLiteral("g1")});
        page.clock.advance(1000);
        page.scene()->setGroupsOpen(true);
        page.events.dispatch(contract::pageevent::kStartDirectChat,
                             QJsonObject{{"group_id", "g1"}, {"to_user_id", "u2"}});
        for (const QString &tag : {QStringLiteral("[FriendAvatarsLayer]"),
                                   QStringLiteral("[ChatLayer]"), QStringLiteral("[GroupsPanel]")})
            QVERIFY2(logs.matching(tag).isEmpty() != kept.contains(tag), qPrintable(tag));
    }
};

QTEST_MAIN(TestLogAreas)
#include "tst_logareas.moc"
