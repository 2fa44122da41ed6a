// The compiled text catalog: its rows, their exact wording, and that it was generated from
// the current table in the repository.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// A resource that cannot be opened and JSON that does not parse both end as an empty array, which
// the row count in initTestCase() then reports.
QJsonArray compiledCatalog()
{
    QFile file(QStringLiteral(":/i18n/catalog.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Undoes the table's escapes in one pass from left to right. A backslash followed by n or t
// becomes a line feed or a tab; before any other character it is dropped and that character kept.
// Both characters are consumed together, so two backslashes and an n give one backslash and the
// letter n, not a line break.
QString unescape(const QString& field)
{
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied as it is; the check also
        // keeps the ++i below inside the field.
        if (field[i] != u'\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const QChar code = field[++i];
        out += code == u'n' ? QChar(u'\n') : code == u't' ? QChar(u'\t') : code;
    }
    return out;
}

}

// The rows are loaded once in initTestCase(), which Qt Test runs before the tests, and are only
// read afterwards. row_data() supplies the samples that row() checks one by one, while rowShape()
// and matchesRepositoryTable() go through the whole catalog.
class CatalogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowShape();
    void row_data();
    void row();
    void matchesRepositoryTable();

private:
    QJsonArray rows;
};

void CatalogTest::initTestCase()
{
    rows = compiledCatalog();
    // A failure here keeps Qt Test from running the other tests. When a row is added or removed,
    // this count changes, and the numbers in row_data() behind that place shift.
    QCOMPARE(rows.size(), 431);
}

void CatalogTest::rowShape()
{
    int withSource = 0;
    for (const QJsonValue& value : std::as_const(rows)) {
        QVERIFY(value.isObject());
        const QJsonObject row = value.toObject();
        QVERIFY(row.value(QStringLiteral("de")).isString() && !row.value(QStringLiteral("de")).toString().isEmpty());
        QVERIFY(row.value(QStringLiteral("en")).isString() && !row.value(QStringLiteral("en")).toString().isEmpty());
        if (row.contains(QStringLiteral("source"))) {
            QVERIFY(row.value(QStringLiteral("source")).isString());
            ++withSource;
        }
        // The texts were checked above, so a size of 2, or 3 with a source, means that the row
        // holds no further key.
        QCOMPARE(row.size(), row.contains(QStringLiteral("source")) ? 3 : 2);
    }
    QCOMPARE(withSource, 18);
}

void CatalogTest::row_data()
{
    // The number counts from 1, as the rows of the table do without its header. An empty source
    // stands for a row that must not have that key at all.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("de");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("source");

    QTest::newRow("first") << 1 << "Gewählter Monitor nicht verfügbar – Output neu zuordnen"
                           << "Selected monitor unavailable – remap output" << "";
    QTest::newRow("21") << 21 << "Über Lumorin" << "About Lumorin" << "";
    QTest::newRow("23") << 23 << "DMX-Marker" << "DMX markers" << "";
    QTest::newRow("44") << 44 << "Endaktion" << "End action" << "";
    QTest::newRow("empty lines") << 61
        << "Unterstütze meine Projekte\n\nWenn du meine Projekte nützlich findest, kannst du ihre Weiterentwicklung "
           "finanziell unterstützen und dazu beitragen, dass diese Skripte und Tools weiterhin für alle kostenlos "
           "verfügbar bleiben.\n\nJede Unterstützung ist freiwillig und wird sehr geschätzt."
        << "Support my projects\n\nIf you find my projects useful, you can financially support their continued "
           "development and help keep these scripts and tools available free of charge to everyone.\n\nEvery "
           "contribution is voluntary and greatly appreciated."
        << "";
    QTest::newRow("98") << 98 << "Ende" << "End action" << "";
    // The source differs from the German text here, so the row has to carry it as a third member.
    QTest::newRow("older mixed source") << 100
        << "Verzögerung: Sekunden ab Markerzeitpunkt. Ende: Halten / Rücksetzen / vorheriger Wert."
        << "Delay: seconds after the marker. End action: Hold / Reset / Restore."
        << "Delay: Sekunden ab Markerzeitpunkt. Ende: Hold / Reset / Restore.";
    // The blank at the end belongs to the text; a catalog that trims its entries fails here, and
    // the next sample does the same for a leading one.
    QTest::newRow("trailing space") << 107 << "Nicht verfügbar: " << "Unavailable: " << "";
    QTest::newRow("leading space") << 222 << " · Analyse …" << " · Analysing …" << "";
    QTest::newRow("242") << 242 << "DMX Marker" << "DMX markers" << "";
    QTest::newRow("line breaks") << 264
        << "%1%2: Cue-Auswahl (1-basiert; 0 = keine Änderung)\n%3 GO · %4 Pause · %5 Stop · %6 Next · %7 Previous · "
           "%8 Master\nTrigger benötigen zuerst einen niedrigen Wert. Erstes Paket und Senderwechsel lösen keine Tasten aus."
        << "%1%2: Cue selection (1-based; 0 = unchanged)\n%3 GO · %4 Pause · %5 Stop · %6 Next · %7 Previous · "
           "%8 Master\nTriggers require a low value first. The first packet and sender changes do not trigger buttons."
        << "";
    QTest::newRow("filter piece") << 298 << ");;Alle Dateien (*)" << ");;All files (*)" << "";
    QTest::newRow("English literal") << 333 << "Zeitüberschreitung beim Laden der Medien" << "Media loading timed out" << "";
    // This row and number 346 have the same German and English texts and differ only in the letter
    // case of their source.
    QTest::newRow("command word") << 339 << "Stopp" << "Stop" << "stop";
    QTest::newRow("end action word") << 346 << "Stopp" << "Stop" << "Stop";
    QTest::newRow("older German") << 360 << "Verzögerung s" << "Delay s" << "Verzug s";
    QTest::newRow("last") << 431 << "Gerät nicht verfügbar" << "Device unavailable" << "";
}

void CatalogTest::row()
{
    QFETCH(int, number);
    QFETCH(QString, de);
    QFETCH(QString, en);
    QFETCH(QString, source);

    // Number 1 reads index 0. A number beyond the end gives an empty object, so the text
    // comparison fails instead of reading out of range.
    const QJsonObject row = rows.at(number - 1).toObject();
    QCOMPARE(row.value(QStringLiteral("de")).toString(), de);
    QCOMPARE(row.value(QStringLiteral("en")).toString(), en);
    // A missing key also reads as an empty string, so the comparison below could not tell an
    // absent source from an empty one.
    QCOMPARE(row.contains(QStringLiteral("source")), !source.isEmpty());
    QCOMPARE(row.value(QStringLiteral("source")).toString(), source);
}

// The JSON is generated from the readable table; a table edit without regenerating shows here.
void CatalogTest::matchesRepositoryTable()
{
    // The macro has to be a string literal, as it is joined with the path at compile time. The
    // test needs the source tree at that place when it runs.
    QFile table(QStringLiteral(LUMORIN_SOURCE_DIR "/resources/i18n/catalog.tsv"));
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    // Skipping empty parts drops the piece after the final line feed. Line breaks inside a text
    // are escaped in the table, so each remaining line is one row.
    QStringList lines = QString::fromUtf8(table.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Taking the header out of the list makes line i correspond to row i in the loop below.
    QCOMPARE(lines.takeFirst(), QStringLiteral("de\ten\tsource"));
    QCOMPARE(lines.size(), rows.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        // This split keeps empty fields, so a row without a source still needs its second tab to
        // count as three.
        QCOMPARE(fields.size(), 3);
        const QJsonObject row = rows.at(i).toObject();
        QCOMPARE(row.value(QStringLiteral("de")).toString(), unescape(fields[0]));
        QCOMPARE(row.value(QStringLiteral("en")).toString(), unescape(fields[1]));
        // An absent source reads as an empty string and so equals the empty third field.
        QCOMPARE(row.value(QStringLiteral("source")).toString(), unescape(fields[2]));
    }
}

QTEST_APPLESS_MAIN(CatalogTest)
#include "catalog_test.moc"
