// The timeline of a long cue as the timeline dialog shows it: a 2-hour cue with 8 lanes (2 video,
// 6 audio, each with a stereo waveform of full resolution), gain points and 500 DMX and 100 MIDI
// markers, on a 1400 x 900 widget at zoom 1 (every pixel column scans about a hundred peaks).
// It prints median and 99th percentile in ms of a full repaint and of a playhead move (the
// owner's setPlayheadMs and the repaint that follows), and the time from construction to the
// first painted picture while no waveform has been analysed yet; then the time the timeline
// dialog takes to open on that cue, from its construction to its timeline's first picture, with
// the waveforms analysed and with none yet. Goals: playhead move p99 < 2 ms, full repaint p99
// < 16 ms, the dialog open within 300 ms whatever the analysis state.
#include "engine/engine.h"
#include "media/waveformstore.h"
#include "timeline/multitimeline.h"
#include "timeline/timelinedialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr qint64 CueMs = 2 * 3600 * 1000;
constexpr int Lanes = 8;
constexpr int Rounds = 300;

// Counts the paints the timeline receives, so that every measured move really painted.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

QSharedPointer<Waveform> analysed()
{
    auto wave = QSharedPointer<Waveform>::create();
    wave->channels = 2;
    wave->durationUs = CueMs * 1000;
    wave->peaks.resize(Waveform::MaximumPeaks);
    for (int i = 0; i < wave->peaks.size(); ++i) {
        const float level = float(0.2 + 0.7 * std::abs(std::sin(i * 0.001)));
        for (int c = 0; c < 2; ++c) {
            wave->peaks[i].minimum[c] = -level;
            wave->peaks[i].maximum[c] = level * 0.9f;
        }
    }
    wave->ready = true;
    return wave;
}

// Media files whose waveforms the store already holds (analysed, or still pending).
QJsonArray lanes(const QTemporaryDir& folder, const QString& name, bool ready)
{
    QJsonArray list;
    for (int i = 0; i < Lanes; ++i) {
        const bool video = i < 2;
        const QString path = folder.filePath(QStringLiteral("%1-%2.%3").arg(name).arg(i).arg(video ? "mov" : "wav"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(i));
        file.close();
        QSharedPointer<Waveform> wave = ready ? analysed() : QSharedPointer<Waveform>::create();
        WaveformStore::instance()->insertForCheck(WaveformStore::cacheKey(path), wave);
        QJsonArray points;
        for (int k = 1; k <= 6; ++k)
            points.append(QJsonObject { { "id", QStringLiteral("{p%1}").arg(k) }, { "positionMs", k * CueMs / 7 }, { "db", -3.0 * k } });
        list.append(QJsonObject { { "id", QStringLiteral("{lane-%1}").arg(i) }, { "kind", video ? "video" : "audio" }, { "mediaPath", path },
                                  { "offsetMs", 0 }, { "gainMarkers", points },
                                  { "settings", QJsonObject { { "inMs", 60000 }, { "outMs", CueMs - 60000 }, { "fadeInMs", 5000 },
                                                              { "fadeOutMs", 8000 }, { "syncMs", 120000 } } } });
    }
    return list;
}

QJsonObject cue(const QJsonArray& tracks)
{
    QJsonArray markers;
    for (int i = 0; i < 500; ++i)
        markers.append(QJsonObject { { "id", QStringLiteral("m%1").arg(i) }, { "positionMs", qint64(i) * CueMs / 500 } });
    QJsonArray midi;
    for (int i = 0; i < 100; ++i)
        midi.append(QJsonObject { { "id", QStringLiteral("n%1").arg(i) }, { "positionMs", qint64(i) * CueMs / 100 + 777 } });
    return QJsonObject { { "id", "cue" }, { "name", "Two hours" }, { "durationMs", CueMs }, { "mediaTracks", tracks },
                         { "markers", markers }, { "midiMarkers", midi } };
}

// CPU time of this thread in ms: on a machine busy with other work the wall time also counts
// the waits for a core; this is what the paint itself costs.
double cpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Wall and CPU time of one call.
struct Sample
{
    double wall;
    double cpu;
};

template<typename F>
Sample measure(F&& call)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = cpuMs();
    call();
    return { clock.nsecsElapsed() / 1e6, cpuMs() - cpu };
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(share * double(values.size()))));
}

void report(const char* name, const std::vector<Sample>& samples)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Sample& sample : samples) {
        wall.push_back(sample.wall);
        cpu.push_back(sample.cpu);
    }
    std::printf("%-16s wall median %7.3f ms  p99 %7.3f ms  max %7.3f ms | cpu median %7.3f ms  p99 %7.3f ms  (%zu rounds)\n",
                name, percentile(wall, 0.5), percentile(wall, 0.99), percentile(wall, 1.0), percentile(cpu, 0.5),
                percentile(cpu, 0.99), samples.size());
}

// Watches for the first paint of a timeline inside the dialog: once it is done, the time is
// taken and the dialog closed.
class OpenWatch : public QObject
{
public:
    explicit OpenWatch(QElapsedTimer& clock)
        : clock(clock)
    {
    }

    double openedMs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted && watched->objectName() == QLatin1String("MultiTimeline")) {
            painted = true;
            // Queued: runs once this paint has finished.
            QTimer::singleShot(0, this, [this] {
                openedMs = clock.nsecsElapsed() / 1e6;
                if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    dialog->reject();
            });
        }
        return false;
    }

private:
    QElapsedTimer& clock;
    bool painted = false;
};

// Construction of the dialog on the show's selected cue to its timeline's first picture, in ms.
double dialogOpenMs(Engine& show)
{
    QElapsedTimer clock;
    OpenWatch watch(clock);
    qApp->installEventFilter(&watch);
    // A dialog that never paints is closed after a while, and reports nothing.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    stuck.start(20000);
    clock.start();
    { TimelineDialog dialog(show); }
    qApp->removeEventFilter(&watch);
    return watch.openedMs;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;

    // The process's first paint loads fonts and styles once; the show program has done that
    // long before a timeline opens.
    {
        Engine engine;
        engine.cues = QJsonArray { QJsonObject { { "id", "warm" }, { "mediaTracks", QJsonArray { QJsonObject { { "kind", "audio" } } } } } };
        MultiTimeline timeline(engine);
        timeline.resize(400, 300);
        timeline.grab();
    }

    // First paint while the analysis has not delivered any peaks yet.
    {
        Engine engine;
        engine.cues = QJsonArray { cue(lanes(folder, QStringLiteral("pending"), false)) };
        QImage picture;
        const Sample first = measure([&] {
            MultiTimeline timeline(engine);
            timeline.resize(1400, 900);
            picture = timeline.grab().toImage();
        });
        std::printf("first paint with no peaks analysed yet: wall %7.3f ms | cpu %7.3f ms (%s)\n", first.wall, first.cpu,
                    picture.isNull() ? "no picture" : "painted");
    }

    Engine engine;
    QJsonObject shown = cue(lanes(folder, QStringLiteral("ready"), true));
    engine.cues = QJsonArray { shown };
    MultiTimeline timeline(engine);
    timeline.resize(1400, 900);
    timeline.show();
    PaintCounter counter;
    timeline.installEventFilter(&counter);
    QApplication::processEvents();

    std::vector<Sample> full;
    for (int i = 0; i < Rounds; ++i)
        full.push_back(measure([&] { timeline.repaint(); }));

    std::vector<Sample> moves;
    const int before = counter.paints;
    for (int i = 0; i < Rounds; ++i) {
        moves.push_back(measure([&] {
            // About one pixel column further, as the preview timer moves it through a long cue.
            timeline.setPlayheadMs(600000 + qint64(i) * 6000);
            QApplication::processEvents();
        }));
    }
    const int painted = counter.paints - before;

    report("full repaint", full);
    report("playhead move", moves);
    std::printf("playhead moves that painted: %d of %d\n", painted, Rounds);

    bool opened = true;
    for (const bool ready : { true, false }) {
        Engine show;
        show.cues = QJsonArray { cue(lanes(folder, ready ? QStringLiteral("dialog-ready") : QStringLiteral("dialog-pending"), ready)) };
        show.selectedIndex = 0;
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(dialogOpenMs(show));
        const double slowest = *std::max_element(times.begin(), times.end());
        opened = opened && *std::min_element(times.begin(), times.end()) >= 0;
        std::printf("dialog open, %s: median %7.1f ms  slowest %7.1f ms (5 opens)\n",
                    ready ? "waveforms analysed" : "no waveform analysed yet", percentile(times, 0.5), slowest);
    }
    return painted >= Rounds && opened ? 0 : 1;
}
