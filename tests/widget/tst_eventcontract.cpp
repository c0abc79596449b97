// The event contract on the client: with the whole signed-in page mounted,
// every event the server sends is passed on to the page by the presence
// socket, and some layer listens for it there; so do the page's own events.
#include "core/contract/pageeventnames.h"
#include "core/contract/socketevents.h"
#include "ui/presence/presencerules.h"
#include "widget/signedinpage.h"

#include <QStandardPaths>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;
using namespace nookling::testing;
namespace ev = nookling::contract::socketevent;
namespace page = nookling::contract::pageevent;

class TestEventContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void serverEventReachesAListener_data() {
        QTest::addColumn<QString>("socketEvent");
        for (const QString &name : ev::serverEvents())
            QTest::newRow(qPrintable(name)) << name;
    }
    void serverEventReachesAListener() {
        QFETCH(QString, socketEvent);
        SignedInPage rig;
        QVERIFY(rig.session() && rig.session()->sceneHost());
        QVERIFY(rig.session()->presenceSocket());
        QVERIFY2(relayedServerEvent(socketEvent), "the presence socket drops it");
        const QString pageEvent = windowEventName(socketEvent);
        QVERIFY2(rig.events.listenerCount(pageEvent) > 0,
                 qPrintable(pageEvent + QStringLiteral(" has no listener")));
    }

    void pageEventHasAListener_data() {
        QTest::addColumn<QString>("pageEvent");
        for (const QString &name : {page::kSocketEmit, page::kGroupsChanged, page::kStartDirectChat,
                                    page::kOpenGroupChat, page::kSocketConnected})
            QTest::newRow(qPrintable(name)) << name;
    }
    void pageEventHasAListener() {
        QFETCH(QString, pageEvent);
        SignedInPage rig;
        QVERIFY(rig.session() && rig.session()->sceneHost());
        QVERIFY(rig.events.listenerCount(pageEvent) > 0);
    }

    // Nothing else arrives from the server: the relay passes on exactly the
    // contract's server events.
    void relayPassesOnOnlyServerEvents() {
        QStringList relayed;
        for (const RelayedServerEvent &e : relayedServerEvents())
            relayed << e.socketEvent;
        relayed.sort();
        QStringList contract = ev::serverEvents();
        contract.sort();
        QCOMPARE(relayed, contract);
    }
};

QTEST_MAIN(TestEventContract)
#include "tst_eventcontract.moc"
