/*
 * Checks the UTF-16 helpers truncateUtf16 and storableText against tables of input and expected
 * text. Qt Test runs a test function once for each row added by the function of the same name
 * ending in _data, so the column names and types must agree between the two. Lengths are counted
 * in UTF-16 units, and the rows centre on surrogate pairs, which neither helper may break.
 */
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
        // 38 letters and the emoji's two units make exactly 40, so nothing is cut.
        QTest::newRow("emoji fits") << QString(38, 'a') + cat << 40 << QString(38, 'a') + cat;
        // The emoji would take units 40 and 41. A plain cut at 40 would keep its high surrogate
        // alone, so the result stops at 39.
        QTest::newRow("emoji would split") << QString(39, 'a') + cat << 40 << QString(39, 'a');
        QTest::newRow("zero") << "abc" << 0 << "";
    }
    void truncate() {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(nookling::truncateUtf16(text, limit), expected);
    }

    void storable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QChar hi(0xD83D), lo(0xDC31), fffd(QChar::ReplacementCharacter);
        const QChar bom(0xFEFF), swapped(0xFFFE), joiner(0x2060);
        const QString cat = QString(hi) + lo;
        QTest::newRow("plain") << "Hello"
                               << "Hello";
        QTest::newRow("pair kept") << "a" + cat + "b"
                                   << "a" + cat + "b";
        QTest::newRow("lone high before a letter")
            << QString(hi) + "Hello" << QString(fffd) + "Hello";
        QTest::newRow("lone high at the end") << "Hi" + QString(hi) << "Hi" + QString(fffd);
        QTest::newRow("lone low") << QString(lo) + "x" << QString(fffd) + "x";
        // Only the second high is followed by a low, so the first is replaced and the pair
        // survives.
        QTest::newRow("two highs then low") << QString(hi) + cat << QString(fffd) + cat;
        QTest::newRow("reversed pair") << QString(lo) + hi << QString(fffd) + fffd;
        QTest::newRow("U+FFFE and U+FFFF")
            << QString(swapped) + "x" + QChar(0xFFFF) << QString(fffd) + "x" + fffd;
        // At the start of a text U+FEFF can be read as a byte order mark, so it becomes U+2060
        // there and only there.
        QTest::newRow("leading U+FEFF") << QString(bom) + "Hi" << QString(joiner) + "Hi";
        QTest::newRow("inner U+FEFF kept") << "a" + QString(bom) + "b"
                                           << "a" + QString(bom) + "b";
        QTest::newRow("empty") << QString() << QString();
    }
    void storable() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(nookling::storableText(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestUtf16)
#include "tst_utf16.moc"
