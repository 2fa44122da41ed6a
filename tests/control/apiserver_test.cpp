// The control API serves its sockets on a thread of its own and asks the GUI thread only for
// the engine's status or a command: the answers carry exactly the status record controllers
// have always read, an answer never predates a command or an edit made before it was asked
// for, and nothing on the wire waits for a busy GUI thread.
#include "control/api/api.h"
#include "engine/engine.h"
#include "output/soundcardoutputs.h"
#include "runtime/cueruntime.h"
#include "selfcheck/selfcheckharness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

const QByteArray Token = "server-token";

QByteArray get(const QByteArray& path, const QByteArray& token = Token)
{
    return "GET " + path + " HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

QByteArray post(const QByteArray& body)
{
    return "POST /api/v1/players/1/command HTTP/1.1\r\nAuthorization: Bearer " + Token
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// One request on its own connection, blocking the calling thread: everything the server sent
// until it closed, or what came before the deadline.
QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 10000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        received += socket.readAll();
    }
    return received + socket.readAll();
}

int statusOf(const QByteArray& answer)
{
    const QList<QByteArray> line = answer.left(answer.indexOf("\r\n")).split(' ');
    return line.size() == 3 && line.at(2) == "Response" ? line.at(1).toInt() : 0;
}

QByteArray bodyOf(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

QByteArray compact(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Runs blocking client work on a thread of its own while this thread serves the engine.
template<typename Result>
Result overTheWire(const std::function<Result()>& work)
{
    std::future<Result> result = std::async(std::launch::async, work);
    if (!QTest::qWaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000))
        qFatal("a client did not finish within a minute");
    return result.get();
}

// Where two bodies part, with some text around it.
QString difference(const char* row, const QByteArray& actual, const QByteArray& expected)
{
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 120);
    return QStringLiteral("%1, from byte %2:\n%3\n%4").arg(QString::fromLatin1(row)).arg(from).arg(
        QString::fromUtf8(actual.mid(from, 240)), QString::fromUtf8(expected.mid(from, 240)));
}

QString nameAt(const Engine& engine, int index)
{
    return index >= 0 && index < engine.cues.size() ? engine.cues.at(index).toObject().value(QStringLiteral("name")).toString() : QString();
}

// The status record written out key by key from the engine's own accessors, the way the API
// has always answered: cue records without media paths, proxy paths or linked items, with
// their ready and running flags.
QJsonObject reference(const Engine& engine)
{
    const int ready = engine.readyIndex();
    QJsonArray cues;
    for (int index = 0; index < engine.cues.size(); ++index) {
        QJsonObject cue = engine.cues.at(index).toObject();
        cue.remove(QStringLiteral("mediaPath"));
        cue.remove(QStringLiteral("linkedItems"));
        if (cue.contains(QStringLiteral("proxy"))) {
            QJsonObject proxy = cue.value(QStringLiteral("proxy")).toObject();
            proxy.remove(QStringLiteral("path"));
            cue.insert(QStringLiteral("proxy"), proxy);
        }
        if (cue.contains(QStringLiteral("mediaTracks"))) {
            QJsonArray tracks;
            for (const QJsonValue& track : cue.value(QStringLiteral("mediaTracks")).toArray()) {
                QJsonObject object = track.toObject();
                object.remove(QStringLiteral("mediaPath"));
                tracks.append(object);
            }
            cue.insert(QStringLiteral("mediaTracks"), tracks);
        }
        cue.insert(QStringLiteral("ready"), index == ready);
        cue.insert(QStringLiteral("running"), engine.cueRunning(index));
        cues.append(cue);
    }
    const int shown = engine.runtime() ? ready : engine.selectedIndex;
    const QMediaPlayer::PlaybackState state = engine.playbackState();
    return QJsonObject {
        { QStringLiteral("apiVersion"), QStringLiteral("v1") },
        { QStringLiteral("version"), QStringLiteral("0.1.28") },
        { QStringLiteral("playerId"), 1 },
        { QStringLiteral("selectedIndex"), shown },
        { QStringLiteral("inspectedIndex"), engine.selectedIndex },
        { QStringLiteral("armedIndex"), ready },
        { QStringLiteral("runningInstances"), engine.runningInstances() },
        { QStringLiteral("activeIndex"), engine.activeIndex },
        { QStringLiteral("cueName"), nameAt(engine, shown) },
        { QStringLiteral("activeCueName"), nameAt(engine, engine.activeIndex) },
        { QStringLiteral("state"), state == QMediaPlayer::PlayingState ? QStringLiteral("playing")
                                   : state == QMediaPlayer::PausedState ? QStringLiteral("paused")
                                                                        : QStringLiteral("stopped") },
        { QStringLiteral("positionMs"), engine.position() },
        { QStringLiteral("durationMs"), engine.duration() },
        { QStringLiteral("masterDb"), engine.masterDb },
        { QStringLiteral("muted"), engine.muted },
        { QStringLiteral("error"), engine.lastError },
        { QStringLiteral("dmx"), engine.dmxStatus },
        { QStringLiteral("midi"), engine.midiStatus },
        { QStringLiteral("soundCards"), engine.runtime() ? engine.runtime()->soundCards->state()
                                                          : QJsonObject { { QStringLiteral("state"), QStringLiteral("none") },
                                                                          { QStringLiteral("error"), QString() } } },
        { QStringLiteral("cues"), cues },
    };
}

bool soundCardsSettled(const Engine& engine)
{
    const QString state = engine.snapshot().soundCards.value(QStringLiteral("state")).toString();
    return state != QLatin1String("opening") && state != QLatin1String("waitingForServer");
}

// A show with what a status cue leaves out or rewrites: media paths, a proxy with its path,
// tracks with theirs (and one that is no object), linked items, text that needs escaping.
QJsonArray representativeShow(const Engine& engine, const QString& clip)
{
    const auto cue = [&](const QString& id, const QString& name) {
        QJsonObject record = engine.defaults;
        record.insert(QStringLiteral("id"), id);
        record.insert(QStringLiteral("name"), name);
        record.insert(QStringLiteral("mediaPath"), clip);
        return record;
    };
    QJsonObject first = cue(QStringLiteral("6a1f0c52-1c1e-4f55-9a0b-3c1f7d2e4a01"), QStringLiteral("Intro"));
    first.insert(QStringLiteral("proxy"), QJsonObject { { QStringLiteral("path"), QStringLiteral("/show/proxies/intro.mov") },
                                                        { QStringLiteral("key"), QStringLiteral("k1") },
                                                        { QStringLiteral("enabled"), true } });
    QJsonObject second = cue(QStringLiteral("6a1f0c52-1c1e-4f55-9a0b-3c1f7d2e4a02"), QString::fromUtf8("\u00dcbergang \"B\"\n\t/\\"));
    second.insert(QStringLiteral("mediaTracks"),
                  QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("t1") }, { QStringLiteral("mediaPath"), clip },
                                             { QStringLiteral("gainDb"), -3.25 } },
                               QStringLiteral("not a track") });
    QJsonObject third = cue(QStringLiteral("6a1f0c52-1c1e-4f55-9a0b-3c1f7d2e4a03"), QStringLiteral("Linked"));
    third.insert(QStringLiteral("linkedItems"), QJsonArray { QJsonObject { { QStringLiteral("mediaPath"), clip } } });
    third.insert(QStringLiteral("proxy"), QStringLiteral("no object"));
    QJsonObject fourth = cue(QStringLiteral("6a1f0c52-1c1e-4f55-9a0b-3c1f7d2e4a04"), QStringLiteral("Markers"));
    fourth.insert(QStringLiteral("markers"), QJsonArray { QJsonObject { { QStringLiteral("positionMs"), 1500 },
                                                                        { QStringLiteral("name"), QStringLiteral("M") } } });
    return QJsonArray { first, second, third, fourth };
}

} // namespace

class ApiServerTest : public QObject
{
    Q_OBJECT

private:
    SelfCheck::TemporaryFolder folder;
    QString clip;

    // Waits for the engine to report a state, serving its events meanwhile.
    static bool waitForState(const Engine& engine, QMediaPlayer::PlaybackState state)
    {
        return QTest::qWaitFor([&] { return engine.playbackState() == state; }, 20000);
    }

private slots:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        clip = folder.file(QStringLiteral("clip.wav"));
        QVERIFY(SelfCheck::wave(clip, 6000));
    }

    // For each state of a representative show, the status and cue-list bodies are byte for
    // byte the record written out from the engine's accessors, the first time and again.
    void bodiesAreTheStatusRecord()
    {
        struct Row
        {
            const char* name;
            std::function<bool(Engine&)> setUp;
        };
        const std::vector<Row> rows {
            { "new engine", [](Engine&) { return true; } },
            { "a cue selected", [](Engine& engine) { return engine.select(2); } },
            { "levels and texts", [](Engine& engine) {
                  engine.masterDb = -6.5;
                  engine.muted = true;
                  engine.lastError = QStringLiteral("Fehler \"x\"\n");
                  engine.dmxStatus = QStringLiteral("RX 0 | TX 4");
                  engine.midiStatus = QStringLiteral("MIDI: none");
                  return engine.select(1);
              } },
            { "runtime, a cue armed", [](Engine& engine) {
                  engine.enableCueRuntime();
                  return engine.select(1);
              } },
            { "runtime, a run paused", [](Engine& engine) {
                  engine.enableCueRuntime();
                  // Paused once its length is known, so nothing moves while the two are read.
                  return engine.select(0) && engine.command(QStringLiteral("play"), {})
                      && waitForState(engine, QMediaPlayer::PlayingState)
                      && QTest::qWaitFor([&] { return engine.duration() > 0; }, 20000)
                      && engine.command(QStringLiteral("pause"), {}) && waitForState(engine, QMediaPlayer::PausedState);
              } },
            { "a show whose answer spans many writes", [](Engine& engine) {
                  // About 1,500 cues: the cue text alone is several times what one write hands on.
                  const QJsonArray show = engine.cues;
                  for (int copy = 0; copy < 375; ++copy) {
                      for (const QJsonValue& cue : show)
                          engine.cues.append(cue);
                  }
                  return engine.select(1);
              } },
            { "own player, cue list edited in place", [](Engine& engine) {
                  QJsonObject renamed = engine.cues.at(3).toObject();
                  renamed.insert(QStringLiteral("name"), QStringLiteral("Renamed"));
                  engine.cues.replace(3, renamed);
                  engine.cues.removeAt(0);
                  return engine.select(2);
              } },
        };
        for (const Row& row : rows) {
            Engine engine;
            engine.cues = representativeShow(engine, clip);
            Api api(&engine, Token);
            QVERIFY(api.listen(QHostAddress::LocalHost, 0));
            QVERIFY2(row.setUp(engine), row.name);
            // The runtime opens its sound cards on its own time, and their state is part of the
            // status: compare once they have opened, so both readings see the same state.
            QTRY_VERIFY_WITH_TIMEOUT(soundCardsSettled(engine), 10000);
            for (int repeat = 0; repeat < 2; ++repeat) {
                const QByteArray status = overTheWire<QByteArray>([&] { return exchange(api.port(), get("/api/v1/status")); });
                QVERIFY2(statusOf(status) == 200, row.name);
                const QJsonObject expected = reference(engine);
                QVERIFY2(bodyOf(status) == compact(expected), qPrintable(difference(row.name, bodyOf(status), compact(expected))));
                const QByteArray cues = overTheWire<QByteArray>([&] { return exchange(api.port(), get("/api/v1/cues")); });
                QVERIFY2(bodyOf(cues) == compact(QJsonObject { { QStringLiteral("cues"), expected.value(QStringLiteral("cues")) } }),
                         row.name);
            }
        }
    }

    // While other controllers poll without pause, a status asked for after a command's answer
    // shows that command, and one asked for after an edit of the list shows the edit.
    void noAnswerPredatesWhatCameBefore()
    {
        Engine engine;
        for (int i = 0; i < 200; ++i) {
            QJsonObject cue = engine.defaults;
            cue.insert(QStringLiteral("id"), QStringLiteral("cue-%1").arg(i));
            cue.insert(QStringLiteral("name"), QStringLiteral("Cue %1").arg(i));
            engine.cues.append(cue);
        }
        Api api(&engine, Token);
        QVERIFY(api.listen(QHostAddress::LocalHost, 0));
        std::atomic_bool polling { true };
        std::vector<std::thread> pollers;
        for (int i = 0; i < 4; ++i) {
            pollers.emplace_back([&] {
                while (polling.load())
                    exchange(api.port(), get("/api/v1/status"));
            });
        }
        const auto stopPolling = qScopeGuard([&] {
            polling.store(false);
            for (std::thread& poller : pollers)
                poller.join();
        });
        for (int round = 0; round < 60; ++round) {
            const int index = 1 + round % 7;
            const QString failure = overTheWire<QString>([&]() -> QString {
                const QByteArray commanded = exchange(api.port(), post("{\"action\":\"select\",\"index\":" + QByteArray::number(index) + "}"));
                if (statusOf(commanded) != 200)
                    return QStringLiteral("select answered %1").arg(statusOf(commanded));
                const QJsonObject status = QJsonDocument::fromJson(bodyOf(exchange(api.port(), get("/api/v1/status")))).object();
                const QJsonArray cues = status.value(QStringLiteral("cues")).toArray();
                if (status.value(QStringLiteral("selectedIndex")).toInt(-2) != index
                    || !cues.at(index).toObject().value(QStringLiteral("ready")).toBool())
                    return QStringLiteral("round %1: status after selecting %2 shows %3").arg(round).arg(index).arg(
                        status.value(QStringLiteral("selectedIndex")).toInt(-2));
                return {};
            });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));

            // An edit in place, with no notice to anyone.
            QJsonObject renamed = engine.cues.at(index).toObject();
            const QString name = QStringLiteral("Edit %1").arg(round);
            renamed.insert(QStringLiteral("name"), name);
            engine.cues.replace(index, renamed);
            const QJsonObject cues = QJsonDocument::fromJson(bodyOf(overTheWire<QByteArray>([&] {
                                         return exchange(api.port(), get("/api/v1/cues"));
                                     }))).object();
            QCOMPARE(cues.value(QStringLiteral("cues")).toArray().at(index).toObject().value(QStringLiteral("name")).toString(), name);
        }
    }

    // Answers that need no engine leave while the GUI thread is busy; a status asked for
    // meanwhile is answered once it is free again.
    void wireDoesNotWaitForABusyGuiThread()
    {
        Engine engine;
        engine.cues = representativeShow(engine, clip);
        Api api(&engine, Token);
        QVERIFY(api.listen(QHostAddress::LocalHost, 0));
        const quint16 port = api.port();
        std::future<QList<int>> refused = std::async(std::launch::async, [port] {
            return QList<int> { statusOf(exchange(port, get("/api/v1/status", "wrong"))), statusOf(exchange(port, get("/nowhere"))),
                                statusOf(exchange(port, "GET /api/v1/status\r\n\r\n")) };
        });
        std::future<QByteArray> status = std::async(std::launch::async, [port] { return exchange(port, get("/api/v1/status")); });
        // Busy without serving events, as in a long tick, until the refusals are in or 8 s passed.
        QElapsedTimer busy;
        busy.start();
        while (refused.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && busy.elapsed() < 8000) {
        }
        QVERIFY2(refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready, "the refusals waited for the GUI thread");
        QCOMPARE(refused.get(), (QList<int> { 401, 404, 400 }));
        QVERIFY(QTest::qWaitFor([&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
        QCOMPARE(bodyOf(status.get()), compact(reference(engine)));
    }
};

QTEST_MAIN(ApiServerTest)
#include "apiserver_test.moc"
