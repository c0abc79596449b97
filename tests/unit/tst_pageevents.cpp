/*
 * Exercises an event bus where listen() returns a subscription and dispatch() calls the listeners
 * of that name in the order they registered. The subscription object is what keeps a listener
 * attached, so the tests hold it in a variable and end it by scope or reset(). The later tests
 * cover listeners that come and go during a dispatch, and a subscription that outlives its bus.
 */
#include "core/pageevents.h"

#include <QJsonObject>
#include <QTest>

#include <optional>

using nookling::PageEvents;

class TestPageEvents : public QObject {
    Q_OBJECT
private slots:
    void listenersRunInRegistrationOrderWithDetail() {
        PageEvents bus;
        QStringList calls;
        auto a = bus.listen("nookling:x", [&](const QJsonValue &d) {
            calls << "a:" + d.toObject().value("n").toString();
        });
        // Registered between the two x listeners, to show that another name neither runs nor
        // disturbs their order.
        auto other = bus.listen("nookling:y", [&](const QJsonValue &) { calls << "y"; });
        auto b = bus.listen("nookling:x", [&](const QJsonValue &) { calls << "b"; });
        bus.dispatch("nookling:x", QJsonObject{{"n", "1"}});
        QCOMPARE(calls, (QStringList{"a:1", "b"}));
    }

    void subscriptionEndsWithItsScope() {
        PageEvents bus;
        int calls = 0;
        {
            auto sub = bus.listen("nookling:x", [&](const QJsonValue &) { ++calls; });
            bus.dispatch("nookling:x");
        }
        bus.dispatch("nookling:x");
        QCOMPARE(calls, 1);
        QCOMPARE(bus.listenerCount("nookling:x"), 0);
    }

    void changesDuringDispatch() {
        PageEvents bus;
        QStringList calls;
        // Declared ahead of the first listener, whose callback captures both by reference and
        // changes them while the bus is dispatching.
        std::optional<PageEvents::Subscription> second;
        PageEvents::Subscription late;
        auto first = bus.listen("nookling:x", [&](const QJsonValue &) {
            calls << "first";
            second.reset(); // removed before its turn: not called
            late = bus.listen("nookling:x", [&](const QJsonValue &) { calls << "late"; });
        });
        second.emplace(bus.listen("nookling:x", [&](const QJsonValue &) { calls << "second"; }));
        bus.dispatch("nookling:x");
        QCOMPARE(calls, QStringList{"first"});
        calls.clear();
        first.reset();
        bus.dispatch("nookling:x");
        // The listener added during the first dispatch had to wait for this one.
        QCOMPARE(calls, QStringList{"late"});
    }

    void subscriptionMayOutliveTheBus() {
        PageEvents::Subscription sub;
        {
            PageEvents bus;
            sub = bus.listen("nookling:x", [](const QJsonValue &) {});
        }
        sub.reset(); // must not touch the destroyed bus
        QVERIFY(!sub);
    }
};

QTEST_GUILESS_MAIN(TestPageEvents)
#include "tst_pageevents.moc"
