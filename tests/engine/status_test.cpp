// The status record keeps its cue part between requests: it must still answer for every edit
// of the cue list and every change of the ready cue, including edits made in place without a
// changed() notice, and a record already handed out must not change afterwards.
#include "engine/engine.h"
#include "testmain.h"

#include <QJsonDocument>
#include <QTest>
#include <QUuid>

namespace {

QJsonObject cue(const Engine& engine, const QString& name)
{
    QJsonObject record = engine.defaults;
    record.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    record.insert(QStringLiteral("name"), name);
    record.insert(QStringLiteral("mediaPath"), QStringLiteral("/show/media/") + name + QStringLiteral(".wav"));
    return record;
}

} // namespace

class StatusTest : public QObject
{
    Q_OBJECT

private:
    // The record of an engine that never answered before, with the same document.
    static QJsonObject freshState(const Engine& engine)
    {
        Engine fresh;
        fresh.cues = engine.cues;
        fresh.selectedIndex = engine.selectedIndex;
        return fresh.state();
    }

private slots:
    void followsTheDocument()
    {
        Engine engine;
        engine.cues = QJsonArray { cue(engine, "A"), cue(engine, "B"), cue(engine, "C") };
        engine.selectedIndex = 0;
        const QJsonObject first = engine.state();
        const QJsonObject firstCopy = QJsonDocument::fromJson(QJsonDocument(first).toJson()).object();
        QCOMPARE(first, freshState(engine));

        // The ready cue moves: two cues change their flag.
        engine.selectedIndex = 2;
        QCOMPARE(engine.state(), freshState(engine));

        // Edits in place, with no notice.
        QJsonObject renamed = engine.cues.at(1).toObject();
        renamed.insert(QStringLiteral("name"), QStringLiteral("B2"));
        engine.cues.replace(1, renamed);
        QCOMPARE(engine.state(), freshState(engine));
        engine.cues.removeAt(0);
        QCOMPARE(engine.state(), freshState(engine));
        engine.cues.append(cue(engine, "D"));
        engine.selectedIndex = -1;
        QCOMPARE(engine.state(), freshState(engine));
        engine.cues = QJsonArray();
        QCOMPARE(engine.state(), freshState(engine));

        // What was handed out first stays as it was.
        QCOMPARE(first, firstCopy);
    }
};

LUMORIN_TEST_MAIN(StatusTest)
#include "status_test.moc"
