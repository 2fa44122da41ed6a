// The body of the status and cue-list answers: byte for byte the compact serialisation of the
// snapshot's record, whatever its cues and flags, also after the cues or their flags change;
// an unchanged cue list is answered with the text kept from before.
#include "control/api/apistatusbody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

QByteArray plain(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

QJsonObject cue(const QString& id, const QString& name)
{
    return QJsonObject { { "id", id }, { "name", name }, { "mediaPath", "/show/" + name + ".wav" }, { "gainDb", -3.5 } };
}

StatusSnapshot show()
{
    StatusSnapshot snapshot;
    QJsonObject tracks = cue("b", QStringLiteral("\u00dc \"quoted\"\n"));
    tracks.insert("mediaTracks", QJsonArray { QJsonObject { { "id", "{t}" }, { "mediaPath", "/x.wav" } }, 7 });
    QJsonObject proxy = cue("c", "C");
    proxy.insert("proxy", QJsonObject { { "path", "/p.mov" }, { "key", "k" }, { "enabled", true } });
    proxy.insert("linkedItems", QJsonArray { QJsonObject { { "mediaPath", "/l.wav" } } });
    snapshot.cueRecords = QJsonArray { cue("a", "A"), tracks, proxy, cue("a", "A again"), QStringLiteral("no object") };
    snapshot.cueName = "A \"B\"";
    snapshot.dmx = "RX 0 | TX 4";
    snapshot.masterDb = -0.25;
    snapshot.runningInstances = QJsonArray { QJsonObject { { "cues", QJsonArray() } } };
    return snapshot;
}

void compareWithPlain(ApiStatusBody& body, const StatusSnapshot& snapshot)
{
    QCOMPARE(body.status(snapshot).joined(), plain(snapshot.toJson()));
    QCOMPARE(body.cueList(snapshot).joined(), plain(QJsonObject { { "cues", snapshot.statusCues() } }));
}

} // namespace

class ApiStatusBodyTest : public QObject
{
    Q_OBJECT

private slots:
    void sameAsPlainSerialisation_data()
    {
        QTest::addColumn<int>("armed");
        QTest::addColumn<int>("runningIndex");
        QTest::addColumn<QStringList>("runningIds");
        QTest::addColumn<bool>("empty");
        QTest::newRow("nothing ready") << -1 << -1 << QStringList() << false;
        QTest::newRow("ready cue") << 1 << -1 << QStringList() << false;
        QTest::newRow("own player runs a cue") << 3 << 2 << QStringList() << false;
        // Runs name their cues by id: both cues with id "a" run.
        QTest::newRow("runs by id") << 0 << -1 << QStringList { "a", "gone" } << false;
        QTest::newRow("no cues") << -1 << -1 << QStringList() << true;
    }

    void sameAsPlainSerialisation()
    {
        QFETCH(int, armed);
        QFETCH(int, runningIndex);
        QFETCH(QStringList, runningIds);
        QFETCH(bool, empty);
        StatusSnapshot snapshot = show();
        if (empty)
            snapshot.cueRecords = QJsonArray();
        snapshot.armedIndex = armed;
        snapshot.running = RunningCues { runningIndex, QSet<QString>(runningIds.begin(), runningIds.end()) };
        ApiStatusBody body;
        const ApiBody first = body.status(snapshot);
        QCOMPARE(first.joined(), plain(snapshot.toJson()));
        QCOMPARE(first.size(), plain(snapshot.toJson()).size());
        // The second answer comes from the kept text of the cues, shared rather than copied.
        const ApiBody second = body.status(snapshot);
        QCOMPARE(second.joined(), first.joined());
        QCOMPARE(second.pieces.at(1).constData(), first.pieces.at(1).constData());
        QCOMPARE(body.cueList(snapshot).pieces.at(1).constData(), first.pieces.at(1).constData());
        compareWithPlain(body, snapshot);
    }

    void followsChanges()
    {
        ApiStatusBody body;
        StatusSnapshot snapshot = show();
        snapshot.armedIndex = 0;
        compareWithPlain(body, snapshot);

        // The ready cue moves, a run starts and ends.
        snapshot.armedIndex = 2;
        compareWithPlain(body, snapshot);
        snapshot.running.ids = { "c" };
        compareWithPlain(body, snapshot);
        snapshot.running.ids.clear();
        snapshot.running.index = 1;
        compareWithPlain(body, snapshot);

        // Edited in place: the list kept is no longer the one seen.
        QJsonObject renamed = snapshot.cueRecords.at(2).toObject();
        renamed.insert("name", "C2");
        snapshot.cueRecords.replace(2, renamed);
        compareWithPlain(body, snapshot);

        // A new list of the same content is written the same way.
        snapshot.cueRecords = QJsonDocument::fromJson(QJsonDocument(snapshot.cueRecords).toJson()).array();
        compareWithPlain(body, snapshot);

        // Cues added and removed move the others to new places.
        snapshot.cueRecords.prepend(cue("z", "Z"));
        snapshot.cueRecords.append(cue("y", "Y"));
        compareWithPlain(body, snapshot);
        snapshot.cueRecords.removeAt(1);
        compareWithPlain(body, snapshot);

        // A member beside the cues changes; the cue text stays the one kept.
        const QByteArray* kept = nullptr;
        const ApiBody before = body.status(snapshot);
        kept = &before.pieces.at(1);
        snapshot.positionMs = 1234;
        const ApiBody after = body.status(snapshot);
        QCOMPARE(after.joined(), plain(snapshot.toJson()));
        QCOMPARE(after.pieces.at(1).constData(), kept->constData());

        snapshot.cueRecords = QJsonArray();
        compareWithPlain(body, snapshot);
    }
};

QTEST_GUILESS_MAIN(ApiStatusBodyTest)
#include "apistatusbody_test.moc"
