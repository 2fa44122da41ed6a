// Loading, editing and saving a large show: an operator opens and saves shows of thousands of
// cues between scenes, so the whole round trip has to stay well below a frame of hesitation.
#include "engine/engine.h"
#include "registeredbenchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// Together with MovedCues this fixes the stride of the selection: 5000 / 100 = 50. Keep MovedCues
// at or below CueCount, since a stride of 0 would pick the first cue every time.
constexpr int CueCount = 5000;
constexpr int MovedCues = 100;

// A show of realistic cues (defaults, markers, a track on every tenth cue) over a few media
// files that exist, so that loading also checks every cue's media on disk.
struct Show
{
    // Owns the folder that holds the media, the show and the benchmarks' saved copies; it is
    // removed when the Show is destroyed.
    QTemporaryDir dir;
    QString path;

    Show()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Media"));
        Engine engine;
        // One byte per file is enough for the media to exist on disk; nothing here plays it.
        for (int file = 0; file < 10; ++file) {
            QFile media(dir.filePath(QStringLiteral("Media/clip%1.wav").arg(file)));
            media.open(QIODevice::WriteOnly);
            media.write("x");
        }
        // Media repeats every ten cues, so each file serves 500 of them, while ids, names and
        // durations differ from cue to cue (60000 to 64999 ms).
        for (int index = 0; index < CueCount; ++index) {
            QJsonObject cue = engine.defaults;
            const QString media = dir.filePath(QStringLiteral("Media/clip%1.wav").arg(index % 10));
            cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
            cue.insert(QStringLiteral("name"), QStringLiteral("Cue %1").arg(index));
            cue.insert(QStringLiteral("mediaPath"), media);
            cue.insert(QStringLiteral("durationMs"), 60000 + index);
            cue.insert(QStringLiteral("markers"), QJsonArray { QJsonObject { { "positionMs", 1000 }, { "channel", 1 } } });
            // The 500 cues with a track have indexes ending in 0, so cue and track both name
            // clip0.wav.
            if (index % 10 == 0) {
                cue.insert(QStringLiteral("mediaTracks"),
                           QJsonArray { QJsonObject { { "id", QUuid::createUuid().toString() }, { "kind", "audio" },
                                                      { "mediaPath", media }, { "settings", QJsonObject() } } });
            }
            engine.cues.append(cue);
        }
        path = dir.filePath(QStringLiteral("Show.lumorin"));
        engine.save(path);
    }
};

// Built on the first call and kept until the process exits, so the repeated calls Google Benchmark
// makes to each function share one show.
Show& show()
{
    static Show instance;
    return instance;
}

// Takes cues 0, 50, 100 up to 4950, so the selection is scattered over the list instead of forming
// one block.
QStringList idsToMove(const Engine& engine)
{
    QStringList ids;
    for (int index = 0; index < MovedCues; ++index)
        ids << engine.cues.at(index * (CueCount / MovedCues)).toObject().value(QStringLiteral("id")).toString();
    return ids;
}

void loadProject(benchmark::State& state)
{
    Engine engine;
    for (auto _ : state) {
        if (!engine.load(show().path))
            state.SkipWithError("load failed");
    }
}

void moveCues(benchmark::State& state)
{
    Engine engine;
    engine.load(show().path);
    // Ids name the cues wherever they stand, so one list serves all iterations although the
    // positions change.
    const QStringList ids = idsToMove(engine);
    int target = 0;
    for (auto _ : state) {
        // Alternates between the end and the start, beginning with the end, so that successive
        // moves have different targets.
        target = target == 0 ? int(engine.cues.size()) : 0;
        if (!engine.moveCues(ids, target))
            state.SkipWithError("move failed");
    }
}

void saveProject(benchmark::State& state)
{
    Engine engine;
    engine.load(show().path);
    // A separate file, so the show the other benchmarks load stays as it was built.
    const QString target = show().dir.filePath(QStringLiteral("Saved.lumorin"));
    for (auto _ : state) {
        if (!engine.save(target))
            state.SkipWithError("save failed");
    }
}

void loadMoveSave(benchmark::State& state)
{
    Engine engine;
    const QString target = show().dir.filePath(QStringLiteral("RoundTrip.lumorin"));
    for (auto _ : state) {
        engine.load(show().path);
        // The ids are collected again after each load, and that lookup is part of the measured
        // time.
        engine.moveCues(idsToMove(engine), int(engine.cues.size()));
        if (!engine.save(target))
            state.SkipWithError("save failed");
    }
}

// Floors: what Qt's JSON reader and writer alone cost for this show.
void parseOnly(benchmark::State& state)
{
    QFile file(show().path);
    file.open(QIODevice::ReadOnly);
    // Read before the loop, so only parsing is timed, not the disk.
    const QByteArray data = file.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(data).object());
}

void writeOnly(benchmark::State& state)
{
    QFile file(show().path);
    file.open(QIODevice::ReadOnly);
    // Parsed once up front; the loop times serialising to memory, with no file written.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.toJson(QJsonDocument::Indented));
}

} // namespace

// Benchmarks run in the order registered, so a full run builds the show in parseOnly, ahead of its
// timed loop.
BENCHMARK(parseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(writeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(loadProject)->Unit(benchmark::kMillisecond);
BENCHMARK(moveCues)->Unit(benchmark::kMillisecond);
BENCHMARK(saveProject)->Unit(benchmark::kMillisecond);
BENCHMARK(loadMoveSave)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Has to precede the application object, which picks its platform plugin on construction; a
    // value already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return runRegisteredBenchmarks(argc, argv);
}
