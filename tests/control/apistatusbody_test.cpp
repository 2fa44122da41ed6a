// The body of the status and cue-list answers: byte for byte the compact serialisation of the
// record, whatever its members and wherever "cues" falls among them, also after the cues change.
#include "control/api/apistatusbody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

QByteArray plain(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

} // namespace

class ApiStatusBodyTest : public QObject
{
    Q_OBJECT

private slots:
    void sameAsPlainSerialisation_data()
    {
        QTest::addColumn<QJsonObject>("record");
        const QJsonArray cues { QJsonObject { { "name", "A" }, { "ready", true }, { "gainDb", -3.5 },
                                              { "mediaTracks", QJsonArray { QJsonObject { { "id", "{a}" } } } } },
                                QJsonObject { { "name", QStringLiteral("\u00dc \"quoted\"\n") } } };
        QTest::newRow("status record") << QJsonObject { { "apiVersion", "v1" }, { "activeIndex", 0 },
                                                        { "cueName", "A \"B\"" }, { "cues", cues }, { "dmx", "RX 0 | TX 4" },
                                                        { "masterDb", -0.25 },
                                                        { "runningInstances", QJsonArray { QJsonObject { { "cues", QJsonArray() } } } },
                                                        { "state", "playing" } };
        QTest::newRow("cue list route") << QJsonObject { { "cues", cues } };
        QTest::newRow("cues first") << QJsonObject { { "cues", QJsonArray { 1, 2 } }, { "zone", QJsonValue() } };
        QTest::newRow("cues last") << QJsonObject { { "alpha", false }, { "cues", QJsonArray() } };
        QTest::newRow("no cues") << QJsonObject { { "cueName", "x" }, { "dmx", "" } };
        QTest::newRow("cues not an array") << QJsonObject { { "a", 1 }, { "cues", QJsonObject { { "name", "A" } } }, { "z", 2 } };
        QTest::newRow("empty record") << QJsonObject();
    }

    void sameAsPlainSerialisation()
    {
        QFETCH(QJsonObject, record);
        ApiStatusBody body;
        const ApiBody first = body.write(record);
        QCOMPARE(first.joined(), plain(record));
        QCOMPARE(first.size(), plain(record).size());
        // The second answer comes from the kept text of the cues, shared rather than copied.
        const ApiBody second = body.write(record);
        QCOMPARE(second.joined(), plain(record));
        if (record.value(QStringLiteral("cues")).isArray())
            QCOMPARE(second.pieces.at(1).constData(), first.pieces.at(1).constData());
    }

    void followsChangedCues()
    {
        ApiStatusBody body;
        QJsonObject record { { "armedIndex", 0 },
                             { "cues", QJsonArray { QJsonObject { { "name", "A" }, { "ready", true } }, QJsonObject { { "name", "B" } } } } };
        QCOMPARE(body.write(record).joined(), plain(record));

        // Edited in place: the array the writer kept is no longer the one it sees.
        QJsonArray cues = record.value(QStringLiteral("cues")).toArray();
        cues.replace(1, QJsonObject { { "name", "B" }, { "ready", true } });
        record.insert(QStringLiteral("cues"), cues);
        QCOMPARE(body.write(record).joined(), plain(record));

        // A new array of the same content is written the same way.
        record.insert(QStringLiteral("cues"), QJsonDocument::fromJson(QJsonDocument(cues).toJson()).array());
        QCOMPARE(body.write(record).joined(), plain(record));

        // Cues added and removed move the others to new places.
        cues.append(QJsonObject { { "name", "C" } });
        cues.prepend(QString::fromUtf8("\u00dcberall"));
        record.insert(QStringLiteral("cues"), cues);
        QCOMPARE(body.write(record).joined(), plain(record));
        cues.removeAt(1);
        record.insert(QStringLiteral("cues"), cues);
        QCOMPARE(body.write(record).joined(), plain(record));

        record.insert(QStringLiteral("cues"), QJsonArray());
        QCOMPARE(body.write(record).joined(), plain(record));
    }
};

QTEST_GUILESS_MAIN(ApiStatusBodyTest)
#include "apistatusbody_test.moc"
