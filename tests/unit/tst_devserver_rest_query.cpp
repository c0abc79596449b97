/*
 * Tests the read side of the REST API in two steps: parseReadQuery turns a table name and URL
 * query into columns, filters and a limit, and projectRows applies that result to rows. The parse
 * rows look at the first step alone, including its error codes. The project rows run both steps
 * over three fixed status rows and compare which users remain. A failed parse returns nothing and
 * fills the ReadQueryError passed in.
 */
#include "devserver/rest/restapi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace devserver;

namespace {

// "column op value" for each filter, to compare in one go.
QStringList describe(const QList<ColumnFilter> &filters) {
    QStringList out;
    for (const ColumnFilter &f : filters)
        out.append(f.column + u' ' + f.op + u' ' + f.value);
    return out;
}

// Takes the names from RowStore itself, in its order, so the expected lists follow the table
// definition when a column is added.
QStringList allColumns(const QString &table) {
    QStringList out;
    for (const auto &c : RowStore::columns(table))
        out.append(c.first);
    return out;
}

} // namespace

class TestRestQuery : public QObject {
    Q_OBJECT
private slots:
    // A limit of -1 stands for no limit. In rows with an errorCode, the columns, filters and limit
    // are only fillers, because parse() returns before comparing them.
    void parse_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("columns"); // {"*"}: all of the table's
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("errorCode"); // empty: parses

        const QStringList all{"*"};
        QTest::newRow("nothing asked") << "status"
                                       << "" << all << QStringList{} << -1 << "";
        // The key travels in the same query string, so it must not be taken for a filter on a
        // column called apikey.
        QTest::newRow("apikey ignored") << "status"
                                        << "apikey=k" << all << QStringList{} << -1 << "";
        QTest::newRow("select in the order asked")
            << "status"
            << "select=mood,user_id" << QStringList{"mood", "user_id"} << QStringList{} << -1 << "";
        QTest::newRow("select star") << "status"
                                     << "select=*" << all << QStringList{} << -1 << "";
        // The plus sign and %20 both decode to blanks, which are trimmed from each name, and the
        // empty item between the commas is skipped.
        QTest::newRow("select trims and skips empty items")
            << "status"
            << "select=%20mood%20,,+message" << QStringList{"mood", "message"} << QStringList{}
            << -1 << "";
        QTest::newRow("select avatars columns")
            << "avatars"
            << "select=hair_id,layer_visibility" << QStringList{"hair_id", "layer_visibility"}
            << QStringList{} << -1 << "";
        QTest::newRow("eq and neq filters")
            << "status"
            << "user_id=eq.abc&mood=neq.sad" << all << QStringList{"user_id eq abc", "mood neq sad"}
            << -1 << "";
        // Only the first dot separates the operator from the value: eq.a.b is the operator eq with
        // the value a.b.
        QTest::newRow("filter value keeps later dots")
            << "status"
            << "message=eq.a.b" << all << QStringList{"message eq a.b"} << -1 << "";
        // The plus has to become a space before the percent escapes are decoded. In the other
        // order, %2B would turn into a plus and then into a space as well.
        QTest::newRow("filter value decoded, plus is space")
            << "status"
            << "message=eq.a%2Cb+c%2B" << all << QStringList{"message eq a,b c+"} << -1 << "";
        QTest::newRow("limit") << "status"
                               << "limit=2" << all << QStringList{} << 2 << "";
        // Zero is a real limit that returns no rows, distinct from the -1 of an absent one.
        QTest::newRow("limit zero") << "status"
                                    << "limit=0" << all << QStringList{} << 0 << "";

        // An unknown name in select gives 42703, while an unknown name used as a filter gives
        // PGRST100 further down.
        QTest::newRow("unknown select column")
            << "status"
            << "select=mood,nope" << all << QStringList{} << -1 << "42703";
        // hair_id is accepted for avatars above, so names are checked against the requested table
        // and not against all tables together.
        QTest::newRow("other table's column")
            << "status"
            << "select=hair_id" << all << QStringList{} << -1 << "42703";
        // If -1 were accepted, it would be the same as the marker for no limit.
        QTest::newRow("negative limit") << "status"
                                        << "limit=-1" << all << QStringList{} << -1 << "PGRST100";
        QTest::newRow("limit not a number")
            << "status"
            << "limit=two" << all << QStringList{} << -1 << "PGRST100";
        QTest::newRow("unknown filter column")
            << "status"
            << "nope=eq.1" << all << QStringList{} << -1 << "PGRST100";
        QTest::newRow("unsupported operator")
            << "status"
            << "mood=gt.sad" << all << QStringList{} << -1 << "PGRST100";
        QTest::newRow("no operator") << "status"
                                     << "mood=sad" << all << QStringList{} << -1 << "PGRST100";
    }
    void parse() {
        QFETCH(QString, table);
        QFETCH(QString, query);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, filters);
        QFETCH(int, limit);
        QFETCH(QString, errorCode);

        ReadQueryError error;
        const auto parsed = parseReadQuery(table, QUrlQuery(query), &error);
        if (!errorCode.isEmpty()) {
            // An error needs all three: no result, the right code and a message that is not empty.
            QVERIFY(!parsed);
            QCOMPARE(error.code, errorCode);
            QVERIFY(!error.message.isEmpty());
            return;
        }
        QVERIFY2(parsed, qPrintable(error.message));
        // The {"*"} marker of the data rows is replaced here by the real column names, since the
        // parser returns select=* expanded.
        QCOMPARE(parsed->columns, columns == QStringList{"*"} ? allColumns(table) : columns);
        QCOMPARE(describe(parsed->filters), filters);
        QCOMPARE(parsed->limit, limit);
    }

    // Filters compare cells in their text form; limit counts rows that pass.
    void project_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("users"); // user_id of each row returned, in order

        QTest::newRow("all") << "" << QStringList{"a", "b", "c"};
        QTest::newRow("eq text") << "mood=eq.sad" << QStringList{"b", "c"};
        // The JSON value true is compared as the text "true".
        QTest::newRow("eq bool") << "is_afk=eq.true" << QStringList{"c"};
        // User c has a null message, which passes neither eq nor neq, as in SQL; a is dropped for
        // having hi, so only b is left.
        QTest::newRow("neq skips null cells") << "message=neq.hi" << QStringList{"b"};
        QTest::newRow("filters combine") << "mood=eq.sad&is_afk=eq.false" << QStringList{"b"};
        // User a comes first but is not sad. Cutting to one row before filtering would return
        // nothing instead of b.
        QTest::newRow("limit after filtering") << "mood=eq.sad&limit=1" << QStringList{"b"};
        QTest::newRow("limit zero") << "limit=0" << QStringList{};
    }
    void project() {
        QFETCH(QString, query);
        QFETCH(QStringList, users);
        const QList<QJsonObject> rows{
            {{"user_id", "a"}, {"mood", "smile"}, {"is_afk", false}, {"message", "hi"}},
            {{"user_id", "b"}, {"mood", "sad"}, {"is_afk", false}, {"message", "yo"}},
            {{"user_id", "c"}, {"mood", "sad"}, {"is_afk", true}, {"message", QJsonValue()}},
        };
        ReadQueryError error;
        const auto parsed = parseReadQuery(QStringLiteral("status"), QUrlQuery(query), &error);
        QVERIFY2(parsed, qPrintable(error.message));
        const QJsonArray out = projectRows(rows, *parsed);
        // Rows are recognised by user_id, so a query added to the table must not use select to
        // leave that column out.
        QStringList got;
        for (const QJsonValue &row : out)
            got.append(row.toObject().value(QStringLiteral("user_id")).toString());
        QCOMPARE(got, users);
    }

    // The source row has four columns and two are asked for, so user_id and message must be absent
    // from the output, not null. QJsonObject ignores the order of its keys, so the order of select
    // is not checked here.
    void projectionKeepsOnlyAskedColumns() {
        const QList<QJsonObject> rows{{{"user_id", "a"},
                                       {"mood", "sad"},
                                       {"message", "x"},
                                       {"updated_at", "2026-01-01T00:00:00.000000Z"}}};
        ReadQueryError error;
        const auto parsed = parseReadQuery(
            QStringLiteral("status"), QUrlQuery(QStringLiteral("select=updated_at,mood")), &error);
        QVERIFY(parsed);
        const QJsonArray out = projectRows(rows, *parsed);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.at(0).toObject(),
                 (QJsonObject{{"mood", "sad"}, {"updated_at", "2026-01-01T00:00:00.000000Z"}}));
    }
};

QTEST_GUILESS_MAIN(TestRestQuery)
#include "tst_devserver_rest_query.moc"
