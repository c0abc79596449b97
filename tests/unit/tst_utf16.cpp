#include "core/utf16.h"

#include <QTest>

class TestUtf16 : public QObject {
    Q_OBJECT
private slots:
    void truncate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        const QString cat = QString::fromUtf8("\xF0\x9F\x90\xB1"); // one emoji, two units
        QTest::newRow("shorter") << "abc" << 40 << "abc";
        QTest::newRow("exact") << QString(40, 'a') << 40 << QString(40, 'a');
        QTest::newRow("longer") << QString(45, 'a') << 40 << QString(40, 'a');
        QTest::newRow("emoji fits") << QString(38, 'a') + cat << 40 << QString(38, 'a') + cat;
        QTest::newRow("emoji would split") << QString(39, 'a') + cat << 40 << QString(39, 'a');
        QTest::newRow("zero") << "abc" << 0 << "";
    }
    void truncate() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(nookling::truncateUtf16(text, limit), expected);
    }
};

QTEST_GUILESS_MAIN(TestUtf16)
#include "tst_utf16.moc"
