// The steps of the cue outputs check run against fixtures broken on purpose, to show that each
// step can fail, and with its own code: a sender that drops its first picture or sends before
// it has one, video heads that start a frame late or too early, route records that fall short.
#include "selfcheck/cueoutputsloopheads.h"
#include "selfcheck/cueoutputsmedia.h"
#include "selfcheck/cueoutputsrouterun.h"
#include "selfcheck/cueoutputssender.h"

#include "../runtime/standinreceiver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace {

using CueOutputsSender::Sender;

// A real sender on the stand-in runtime, with a fault put in front of it.
class FaultySender : public Sender
{
public:
    // Each fault breaks one step of holdAndRelease; None wraps the real sender unchanged, as the
    // control.
    enum class Fault { None, DropsFirstPicture, SendsUnasked };

    // The real sender is built from the check's own hold record with just the target replaced, so
    // the rest of its settings stay those of the real check.
    FaultySender(Fault fault, const QString& target)
        : fault(fault)
    {
        QJsonObject record = CueOutputsSender::holdRecord();
        record.insert(QStringLiteral("target"), target);
        real = CueOutputsSender::externalSender(record);
        // This goes straight to the real sender, bypassing the override below, so a picture has
        // been handed over before holdAndRelease is even called.
        if (fault == Fault::SendsUnasked)
            real->submit(picture());
    }

    void submit(const QImage& image) override
    {
        // The flag latches on the first call, so exactly one picture is lost and later ones pass
        // through.
        if (fault == Fault::DropsFirstPicture && !dropped) {
            dropped = true;
            return;
        }
        real->submit(image);
    }

    // The count comes from the wrapped sender, so a picture swallowed in submit() never reaches
    // it.
    qint64 sentFrames() const override { return real->sentFrames(); }

    static QImage picture()
    {
        QImage image(320, 180, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, so it is filled to give the same picture each
        // time.
        image.fill(Qt::darkGray);
        return image;
    }

private:
    Fault fault;
    bool dropped = false;
    std::unique_ptr<Sender> real;
};

QJsonObject head(qint64 localUs, qint64 startUs, qint64 endUs, const char* operation = "decoder.seek_ready")
{
    return { { "operation", operation }, { "localHeadUs", localUs }, { "frameStartUs", startUs }, { "frameEndUs", endUs } };
}

// Four heads inside their 40 ms frames, the first one of a pass's first seek.
QJsonArray soundHeads()
{
    // The last two heads lie 500 and 1000 µs before their frame starts, so the sound set also
    // leans on the 1 ms tolerance.
    return { head(0, 0, 40000, "decoder.initial_seek_ready"), head(200000, 200000, 240000),
             head(419500, 420000, 460000), head(839000, 840000, 880000) };
}

QJsonObject soundRoute(const QString& outputId)
{
    const QJsonObject native { { "transitionCacheHits", 4 }, { "transitionCacheMisses", 5 } };
    return { { "outputId", outputId }, { "frames", 60 }, { "audioSamples", 120000 }, { "audioNonzeroSamples", 90000 },
             { "audioRejectedBuffers", 0 }, { "audioMissingSamples", 0 },
             { "lastAudioInputFormat", QJsonObject { { "channels", 8 } } },
             { "renderer", QJsonObject { { "native", native } } } };
}

// The record is taken by value, so the caller's fixture stays as it was. Replacing a key replaces
// its whole value: an empty "renderer" also takes away the nested crossfade counters.
QJsonObject changed(QJsonObject record, const QString& key, const QJsonValue& value)
{
    record.insert(key, value);
    return record;
}

qint16 sampleAt(const QByteArray& file, int n)
{
    // Samples are 16-bit little-endian after a 44-byte header, so sample 27 starts at byte 98.
    // There is no range check: the file must hold at least 46 + 2n bytes.
    return qFromLittleEndian<qint16>(file.constData() + 44 + n * 2);
}

}

class CueOutputsChecksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("NDI_RUNTIME_DIR_V6", StandInReceiver::StandInFolder.toLocal8Bit());
    }

    void senderHoldAndRelease_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("sound sender") << int(FaultySender::Fault::None) << 0;
        QTest::newRow("drops its first picture") << int(FaultySender::Fault::DropsFirstPicture) << 364;
        QTest::newRow("sends before it has a picture") << int(FaultySender::Fault::SendsUnasked) << 363;
    }

    void senderHoldAndRelease()
    {
        QFETCH(int, fault);
        QFETCH(int, code);
        // The process id and fault number keep target names apart between rows and between test
        // processes running at once.
        const QString target = QStringLiteral("Cue Outputs Hold %1 %2").arg(QCoreApplication::applicationPid()).arg(fault);
        FaultySender sender(FaultySender::Fault(fault), target);
        QCOMPARE(CueOutputsSender::holdAndRelease(sender), code);
    }

    void videoHeads_data()
    {
        QTest::addColumn<QJsonArray>("heads");
        QTest::addColumn<int>("code");
        QTest::newRow("four heads inside their frames") << soundHeads() << 0;
        QJsonArray late = soundHeads();
        // The head equals the frame's end, which already belongs to the next frame: the end is
        // exclusive.
        late.replace(2, head(460000, 420000, 460000));
        QTest::newRow("a head one frame late") << late << 362;
        QJsonArray early = soundHeads();
        // 3999 is 1001 µs before 5000, just over the tolerance; the edge row below, at 4000, is
        // exactly 1000 µs before and passes.
        early.replace(1, head(3999, 5000, 45000));
        QTest::newRow("a head more than 1 ms before its frame") << early << 362;
        QJsonArray edge = soundHeads();
        edge.replace(1, head(4000, 5000, 45000));
        QTest::newRow("a head 1 ms before its frame") << edge << 0;
        QJsonArray negative = soundHeads();
        // Head 0 lies inside -1 to 40000, so what is refused here is the negative frame start.
        negative.replace(3, head(0, -1, 40000));
        QTest::newRow("a frame before the start") << negative << 362;
        QJsonArray three = soundHeads();
        three.removeLast();
        QTest::newRow("three heads") << three << 362;
        QJsonArray others = soundHeads();
        others.append(QJsonObject { { "operation", "decoder.open" }, { "localHeadUs", 99999999 } });
        QTest::newRow("other records are not heads") << others << 0;
    }

    void videoHeads()
    {
        QFETCH(QJsonArray, heads);
        QFETCH(int, code);
        QTemporaryDir work;
        // The report is written to the current folder, so each row gets an empty one and cannot
        // read an earlier row's report. The change outlasts this test, so later tests need full
        // paths, as tone() uses.
        QVERIFY(QDir::setCurrent(work.path()));
        QCOMPARE(CueOutputsLoopHeads::videoHeads(heads), code);
        QFile report(work.filePath(QStringLiteral("cue-video-head-test.json")));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(report.readAll()).object();
        // A failed check must leave a report too, with "passed" false.
        QCOMPARE(written.value("passed").toBool(), code == 0);
    }

    void routeRecords_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<int>("code");
        QTest::newRow("route A") << soundRoute("A") << 0;
        QTest::newRow("route B without a crossfade") << changed(soundRoute("B"), "renderer", QJsonObject()) << 0;
        // The same change passes on route B, so the crossfade counters are demanded of A and not
        // of B. Code 355 marks these route A demands, while 353 below marks shortfalls in frames
        // or samples.
        QTest::newRow("route A with crossfades never counted") << changed(soundRoute("A"), "renderer", QJsonObject()) << 355;
        QTest::newRow("route A in stereo")
            << changed(soundRoute("A"), "lastAudioInputFormat", QJsonObject { { "channels", 2 } }) << 355;
        QTest::newRow("a route with few frames") << changed(soundRoute("B"), "frames", 19) << 353;
        QTest::newRow("a route missing samples") << changed(soundRoute("A"), "audioMissingSamples", 480) << 353;
        QTest::newRow("a silent route") << changed(soundRoute("B"), "audioNonzeroSamples", 999) << 353;
    }

    void routeRecords()
    {
        QFETCH(QJsonObject, record);
        QFETCH(int, code);
        QCOMPARE(CueOutputsRouteRun::judgeRoute(record), code);
    }

    // The tone the movie carries: a 440 Hz sine of amplitude 3000 from phase 0, 6 s at 48 kHz.
    void tone()
    {
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("tone.wav"));
        QVERIFY(CueOutputsMedia::writeTone(path, 6000));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // 6 s at 48000 mono samples of 2 bytes is 576000 bytes, plus the 44-byte header. The size
        // at byte 4 leaves out the first 8 bytes, giving 576036; the one at byte 40 counts sample
        // data alone.
        QCOMPARE(bytes.size(), 576044);
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), 576036u);
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), 576000u);
        // A quarter period is about 27.3 samples, so 27 and 28 straddle the first crest and 81 is
        // near the trough; 287999 is the last sample.
        for (const int n : { 0, 1, 27, 28, 81, 287999 })
            QCOMPARE(sampleAt(bytes, n), qint16(std::lround(3000.0 * std::sin(2.0 * M_PI * 440.0 * n / 48000.0))));
        // A fixed number, independent of the formula above: the sine gives about 2999.6 here, so a
        // writer that truncates instead of rounding would store 2999.
        QCOMPARE(sampleAt(bytes, 27), qint16(3000));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CueOutputsChecksTest test;
    // qExec returns the number of failed tests, so the exit code is zero when they all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "cueoutputschecks_test.moc"
