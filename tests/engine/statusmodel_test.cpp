// The read model a window follows: one change for a command that moved the status, however
// often the engine announced it, none for one that moved nothing, and a snapshot that is the
// status body the HTTP API sends on the wire.
#include "engine/statusmodel.h"
#include "testmain.h"

#include "apiclient.h"
#include "control/api/api.h"
#include "engine/engine.h"
#include "enginecues.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>

namespace {

const QByteArray Token = "status-model-token";

QJsonObject cueFor(const Engine& engine, const QString& name)
{
    return EngineCues::cueFor(engine, QStringLiteral("/show/media/") + name + QStringLiteral(".wav"), name);
}

QByteArray compact(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Runs a blocking API call on a thread of its own while this thread serves the API. A call still
// running after 10 s (the client's own deadline is 2 s) comes back as no answer, status 0, for
// the caller's check to fail on.
ApiClient::Answer overTheWire(const std::function<ApiClient::Answer()>& call)
{
    std::future<ApiClient::Answer> answer = std::async(std::launch::async, call);
    if (!QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000))
        return ApiClient::Answer();
    return answer.get();
}

// Delivers the model's pending refresh, if one is due.
void settle(StatusModel& model)
{
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
}

bool soundCardsSettled(const Engine& engine)
{
    const QString state = engine.snapshot().soundCards.value(QStringLiteral("state")).toString();
    return state != QLatin1String("opening") && state != QLatin1String("waitingForServer");
}

} // namespace

class StatusModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qApp->setProperty("testLanguage", QStringLiteral("English")); }

    void commands_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<int>("changes");

        QTest::newRow("select another cue") << false << QByteArray(R"({"action": "select", "index": 1})") << 1;
        QTest::newRow("select the same cue") << false << QByteArray(R"({"action": "select", "index": 0})") << 0;
        QTest::newRow("master") << false << QByteArray(R"({"action": "master", "db": -6})") << 1;
        QTest::newRow("mute") << false << QByteArray(R"({"action": "mute", "muted": true})") << 1;
        QTest::newRow("refused") << false << QByteArray(R"({"action": "rewind"})") << 1;
        QTest::newRow("stop moves the selection") << false << QByteArray(R"({"action": "stop"})") << 1;
        QTest::newRow("runtime next") << true << QByteArray(R"({"action": "next"})") << 1;
        // The runtime announces its stop and the command announces itself: nothing moved.
        QTest::newRow("runtime stop with nothing running") << true << QByteArray(R"({"action": "stop"})") << 0;
        QTest::newRow("runtime refused") << true << QByteArray(R"({"action": "pause"})") << 1;
    }

    void commands()
    {
        QFETCH(bool, runtime);
        QFETCH(QByteArray, command);
        QFETCH(int, changes);
        Engine engine;
        engine.cues = QJsonArray { cueFor(engine, "A"), cueFor(engine, "B"), cueFor(engine, "C") };
        engine.selectedIndex = 0;
        if (runtime) {
            engine.enableCueRuntime();
            // The runtime opens its sound cards on its own time; their state is part of the
            // status, so the count below starts once they have opened.
            QTRY_VERIFY_WITH_TIMEOUT(soundCardsSettled(engine), 10000);
        }
        Api api(&engine, Token);
        QVERIFY(api.listen(QHostAddress::LocalHost, 0));
        const ApiClient client(api.port(), Token);
        StatusModel model(engine);
        QSignalSpy modelChanged(&model, &StatusModel::changed);
        QSignalSpy engineChanged(&engine, &Engine::changed);

        const QJsonObject arguments = QJsonDocument::fromJson(command).object();
        const ApiClient::Answer answer = overTheWire([&] { return client.command(arguments); });
        QVERIFY(answer.status == 200 || answer.status == 422);
        settle(model);
        QVERIFY(engineChanged.count() >= 1);
        QCOMPARE(modelChanged.count(), changes);

        const ApiClient::Answer status = overTheWire([&] { return client.status(); });
        QCOMPARE(status.status, 200);
        QCOMPARE(compact(model.snapshot().toJson()), compact(status.body));
        settle(model);
        QCOMPARE(modelChanged.count(), changes);
    }

    // Edits made in place and announced several times in one turn arrive as one change.
    void editsInPlaceArriveOnce()
    {
        Engine engine;
        engine.cues = QJsonArray { cueFor(engine, "A"), cueFor(engine, "B") };
        StatusModel model(engine);
        QSignalSpy modelChanged(&model, &StatusModel::changed);

        QJsonObject renamed = engine.cues.at(1).toObject();
        renamed.insert(QStringLiteral("name"), QStringLiteral("B2"));
        engine.cues.replace(1, renamed);
        engine.selectedIndex = 1;
        for (int i = 0; i < 3; ++i)
            emit engine.changed();
        settle(model);
        QCOMPARE(modelChanged.count(), 1);
        QCOMPARE(model.snapshot().cueName, QStringLiteral("B2"));
        QCOMPARE(model.snapshot().selectedIndex, 1);
        QCOMPARE(model.snapshot().statusCue(1).value(QStringLiteral("name")).toString(), QStringLiteral("B2"));

        emit engine.changed();
        settle(model);
        QCOMPARE(modelChanged.count(), 1);
    }
};

LUMORIN_TEST_MAIN(StatusModelTest)
#include "statusmodel_test.moc"
