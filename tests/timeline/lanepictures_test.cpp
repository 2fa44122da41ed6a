// The lanes' waveforms and gain envelopes are drawn from pictures kept between paints: after
// every change of what they show, the timeline looks exactly as one drawn afresh.
#include "engine/engine.h"
#include "media/waveformstore.h"
#include "timeline/multitimeline.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

// Used for both the waveform's length and the cue's, so the peaks span the whole cue.
constexpr qint64 CueMs = 60000;

// Builds a stereo waveform without decoding anything. Levels run from 0.1 to 0.9, so there is
// something to draw at every peak, and another seed gives another pattern.
QSharedPointer<Waveform> wave(int peaks, double seed)
{
    auto made = QSharedPointer<Waveform>::create();
    made->channels = 2;
    // Microseconds here, milliseconds in the cue: 60000 ms become 60000000 µs.
    made->durationUs = CueMs * 1000;
    made->peaks.resize(peaks);
    for (int i = 0; i < peaks; ++i) {
        const float level = float(0.1 + 0.8 * std::abs(std::sin(i * seed)));
        for (int c = 0; c < 2; ++c) {
            made->peaks[i].minimum[c] = -level;
            made->peaks[i].maximum[c] = level;
        }
    }
    made->ready = true;
    return made;
}

using Change = std::function<void(MultiTimeline&, QSharedPointer<Waveform>&)>;

}

class LanePicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        path = folder.filePath(QStringLiteral("a.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A single byte is not audio; the waveform to draw is put into the store by the test
        // itself.
        file.write("a");
    }

    void looksAsDrawnAfresh_data()
    {
        QTest::addColumn<Change>("change");
        // The explicit Change is needed because each lambda has its own type, while the column
        // holds Change.
        QTest::newRow("gain point moved") << Change([](MultiTimeline& t, QSharedPointer<Waveform>&) {
            // The point keeps its id and goes from 20000 ms at -12 dB to 40000 ms at -30 dB.
            t.editLane(0, QStringLiteral("gainMarkers"),
                       QJsonArray { QJsonObject { { "id", "{p}" }, { "positionMs", 40000 }, { "db", -30 } } });
        });
        QTest::newRow("lane moved in time") << Change([](MultiTimeline& t, QSharedPointer<Waveform>&) {
            t.editLane(0, QStringLiteral("offsetMs"), 7000);
        });
        QTest::newRow("zoomed") << Change([](MultiTimeline& t, QSharedPointer<Waveform>&) { t.setZoom(4); });
        QTest::newRow("resized") << Change([](MultiTimeline& t, QSharedPointer<Waveform>&) { t.resize(900, t.height()); });
        // The peaks are replaced inside the same Waveform object, from 4000 to 8000, and the
        // timeline is not told. A picture recognised by the waveform's address alone would stay
        // stale here.
        QTest::newRow("analysis went on") << Change([](MultiTimeline&, QSharedPointer<Waveform>& shown) {
            const QSharedPointer<Waveform> more = wave(8000, 0.02);
            shown->peaks = more->peaks;
        });
    }

    void looksAsDrawnAfresh()
    {
        QFETCH(Change, change);
        QSharedPointer<Waveform> shown = wave(4000, 0.01);
        // Inserted before a timeline exists, so that the first paint can already find it.
        WaveformStore::instance()->insertForCheck(WaveformStore::cacheKey(path), shown);
        Engine engine;
        const QJsonObject lane { { "id", "{a}" }, { "kind", "audio" }, { "mediaPath", path }, { "offsetMs", 0 },
                                 { "gainMarkers", QJsonArray { QJsonObject { { "id", "{p}" }, { "positionMs", 20000 }, { "db", -12 } } } },
                                 { "settings", QJsonObject() } };
        engine.cues = QJsonArray { QJsonObject { { "id", "cue" }, { "durationMs", CueMs }, { "mediaTracks", QJsonArray { lane } } } };
        MultiTimeline kept(engine);
        kept.resize(1200, 400);
        // This first grab makes the timeline paint once before the change, so that pictures kept
        // from it could wrongly survive.
        const QImage before = kept.grab().toImage();
        change(kept, shown);
        const QImage after = kept.grab().toImage();
        // Without this, a change that has no visible effect would pass the comparison below
        // without proving anything.
        QVERIFY(after != before);
        MultiTimeline fresh(engine);
        // Lane edits reach the second timeline through the shared engine, but size and zoom belong
        // to the widget and have to be copied. Otherwise the "resized" and "zoomed" cases would
        // differ for that reason alone.
        fresh.resize(kept.size());
        fresh.setZoom(kept.zoomFactor());
        QCOMPARE(after, fresh.grab().toImage());
    }

private:
    QTemporaryDir folder;
    QString path;
};

QTEST_MAIN(LanePicturesTest)
#include "lanepictures_test.moc"
