// The timeline of a long cue as the timeline dialog shows it: a 2-hour cue with 8 lanes (2 video,
// 6 audio, each with a stereo waveform of full resolution), gain points and 500 DMX and 100 MIDI
// markers, on a 1400 x 900 widget at zoom 1 (every pixel column scans about a hundred peaks).
// It prints median and 99th percentile in ms of a full repaint and of a playhead move (the
// owner's setPlayheadMs and the repaint that follows), and the time from construction to the
// first painted picture while no waveform has been analysed yet. Goals: playhead move p99 < 2 ms,
// full repaint p99 < 16 ms, first paint well within the dialog's 300 ms.
#include "engine/engine.h"
#include "media/waveformstore.h"
#include "timeline/multitimeline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(share * double(values.size()))));
}

void report(const char* name, const std::vector<double>& ms)
{
    std::printf("%-34s median %7.3f ms   p99 %7.3f ms   max %7.3f ms   (%zu rounds)\n", name, percentile(ms, 0.5),
                percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir folder;

    // First paint while the analysis has not delivered any peaks yet.
    {
        Engine engine;
        engine.cues = QJsonArray { cue(lanes(folder, QStringLiteral("pending"), false)) };
        QElapsedTimer clock;
        clock.start();
        MultiTimeline timeline(engine);
        timeline.resize(1400, 900);
        const QImage picture = timeline.grab().toImage();
        const double ms = clock.nsecsElapsed() / 1e6;
        std::printf("%-34s %7.3f ms (%s)\n", "first paint, peaks not analysed", ms, picture.isNull() ? "no picture" : "painted");
    }

    Engine engine;
    engine.cues = QJsonArray { cue(lanes(folder, QStringLiteral("ready"), true)) };
    MultiTimeline timeline(engine);
    timeline.resize(1400, 900);
    timeline.show();
    PaintCounter counter;
    timeline.installEventFilter(&counter);
    QApplication::processEvents();

    std::vector<double> full;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        timeline.repaint();
        full.push_back(clock.nsecsElapsed() / 1e6);
    }

    std::vector<double> moves;
    const int before = counter.paints;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        // About one pixel column further, as the preview timer moves it through a long cue.
        timeline.setPlayheadMs(600000 + qint64(i) * 6000);
        QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QApplication::processEvents();
        moves.push_back(clock.nsecsElapsed() / 1e6);
    }
    const int painted = counter.paints - before;

    report("full repaint", full);
    report("playhead move", moves);
    std::printf("playhead moves that painted: %d of %d\n", painted, Rounds);
    return painted >= Rounds ? 0 : 1;
}
