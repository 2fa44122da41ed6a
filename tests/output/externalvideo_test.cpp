// The external output sender without network or hardware: its statistics, queue bounds and
// status texts on an output whose device cannot open, the NDI loader's candidates, and a whole
// run into a virtual SDI device whose recorded picture and sound are checked.
#include "output/externalvideo.h"
#include "output/ndiruntime.h"
#include "output/uyvypacker.h"
#include "platform/decklink/decklinkapi.h"
#include "selfcheck/testcard.h"

#include "app/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// The path is derived from the LUMORIN_PROGRAM macro and so does not depend on the directory the
// test is started in.
const QString StandInFolder = QFileInfo(QStringLiteral(LUMORIN_PROGRAM)).dir().filePath(QStringLiteral("ndi-standin"));

// A format that passes the checks, so an open with this record gets as far as the runtime lookup
// and fails there. At 25 fps one frame lasts 40 ms, the step of the media times used below.
QJsonObject ndiRecord(bool embeddedAudio)
{
    return {{"kind", "NDI"}, {"target", "Unit"}, {"width", 64}, {"height", 36}, {"fps", "25"}, {"embeddedAudio", embeddedAudio}};
}

// Only the low eight bits of the tag reach the colour. Each call makes a new image, so two results
// are different images even for equal tags; a test of repeats has to submit one and the same
// QImage.
QImage picture(int tag)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(tag & 255, 0, 0));
    return image;
}

// Reads a counter without asking for the frame trace. An absent key also reads as 0, so a misspelt
// name would satisfy a comparison with zero.
qint64 count(const ExternalVideo& sender, const char* key)
{
    return sender.statistics(false).value(QLatin1String(key)).toInteger();
}

// Y, U and V of an RGB colour by the BT.709 video-range formula, as a reference for the bars.
void reference(QRgb c, double& y, double& u, double& v)
{
    // White gives y = 16 + 219 = 235 and u = v = 128; pure red gives y of about 62.6, u of about
    // 102.3 and v = 240. The results are left unrounded, so the caller must allow for the rounding
    // of the packed bytes.
    const double r = qRed(c), g = qGreen(c), b = qBlue(c);
    y = 16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219 / 255;
    u = 128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224 / 255;
    v = 128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224 / 255;
}

// Rising zero crossings per second of one channel of interleaved 32-bit samples.
double toneHz(const QByteArray& raw, int channels, int channel, double& peak)
{
    const auto* samples = reinterpret_cast<const qint32*>(raw.constData());
    const qsizetype frames = raw.size() / qsizetype(sizeof(qint32)) / channels;
    qint64 crossings = 0;
    // Starting from 0 keeps the first sample from counting as a crossing, since only a step from a
    // negative value to zero or above counts.
    qint32 previous = 0;
    peak = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        const qint32 s = samples[i * channels + channel];
        crossings += previous < 0 && s >= 0;
        previous = s;
        peak = qMax(peak, std::fabs(double(s) / 2147483647.0));
    }
    // Scales crossings to one second at 48 kHz: 880 crossings in 96000 frames are 440 Hz. Empty
    // data gives 0 Hz and a peak of 0, so a lost recording fails the tone check without a division
    // by zero.
    return frames > 0 ? crossings * 48000.0 / double(frames) : 0;
}

} // namespace

// The cases steer the sender through environment variables, which belong to the whole process. A
// case that changes one has to put it back, because later slots count on the state that
// initTestCase sets up.
class ExternalVideoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("LUMORIN_FRAME_TRACE", "1");
        // Values inherited from the shell would change what the cases expect: the default
        // presentation clock, and a DeckLink open that finds no device.
        qunsetenv("LUMORIN_PRESENTATION_CLOCK");
        qunsetenv("LUMORIN_VIRTUAL_DECKLINK_DIR");
        QVERIFY(emptyFolder.isValid());
        qputenv("NDI_RUNTIME_DIR_V6", emptyFolder.path().toLocal8Bit());
    }

    void statisticsBeforeAnyFrame()
    {
        ExternalVideo sender;
        const QJsonObject record = sender.statistics(false);
        // Pins the number of keys in the record, so adding or removing a statistic means changing
        // this value too.
        QCOMPARE(record.size(), 40);
        QCOMPARE(record.value("frames").toInteger(), 0);
        // The elapsed time is -1 as long as no output has run, which keeps it apart from a real 0.
        // The mean send time is 0 and must not come from a division by zero frames.
        QCOMPARE(record.value("videoOutputElapsedMs").toDouble(), -1.0);
        QCOMPARE(record.value("videoSendMeanUs").toDouble(), 0.0);
        QCOMPARE(record.value("videoQueueCapacity").toInt(), 12);
        QCOMPARE(record.value("presentationClock").toString(), QStringLiteral("cadence-slot"));
        QCOMPARE(record.value("videoPacing").toString(), QStringLiteral("bounded-phase"));
        QCOMPARE(record.value("frameTrace").toObject(), QJsonObject());
        // A frame before any configuration is ignored.
        sender.submit(picture(1), 1.0, 0, 0);
        QCOMPARE(sender.statistics(true).value("frameTrace").toObject().value("submitted").toArray().size(), 0);
    }

    void failedOpensSetTheirStatus_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("status");
        // The first three rows each change one field of a record that otherwise gets as far as the
        // runtime lookup, as the fourth row shows. The format status can thus only come from the
        // changed field.
        QJsonObject wide = ndiRecord(false);
        wide["width"] = 7681;
        QJsonObject flat = ndiRecord(false);
        flat["height"] = 15;
        QJsonObject tooFast = ndiRecord(false);
        tooFast["fps"] = "61";
        QTest::newRow("width 7681") << wide << "Ungültiges Ausgabeformat";
        QTest::newRow("height 15") << flat << "Ungültiges Ausgabeformat";
        QTest::newRow("61 fps") << tooFast << "Ungültiges Ausgabeformat";
        QTest::newRow("no NDI runtime") << ndiRecord(false) << "NDI Runtime 6 nicht verfügbar";
        QTest::newRow("no SDI device") << QJsonObject{{"kind", "DeckLink"}, {"deviceId", "index:1"}, {"modeId", 1215312437}}
                                       << "Blackmagic-Ausgabegerät nicht verfügbar";
    }
    void failedOpensSetTheirStatus()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, status);
        ExternalVideo sender;
        sender.configure(record);
        // The worker opens the output on its own thread, so the status is polled. The expected
        // text goes through I18n::ui, which makes the comparison hold in the language in use.
        QTRY_COMPARE_WITH_TIMEOUT(sender.status(), I18n::ui(status), 10000);
        // An empty record switches the output off, and the old failure text must disappear with
        // it.
        sender.configure({});
        QTRY_COMPARE_WITH_TIMEOUT(sender.status(), QString(), 10000);
    }

    void queueIsBoundedAndMergesRepeats()
    {
        ExternalVideo sender;
        sender.configure(ndiRecord(true));
        // The worker applies a configuration (and clears the queues) on its own thread; the
        // counts below start once it has settled on the failed open.
        QTRY_COMPARE_WITH_TIMEOUT(sender.status(), I18n::ui(QStringLiteral("NDI Runtime 6 nicht verfügbar")), 10000);
        for (int i = 0; i < 13; ++i)
            sender.submit(picture(i), 1.0, i * 40000, 0);
        // Twelve frames never taken by the idle worker, and the oldest queued one dropped.
        QCOMPARE(count(sender, "replaced"), 13);
        // Has the media time of the last queued frame, so it takes that frame's place and is
        // counted as coalesced.
        sender.submit(picture(99), 1.0, 12 * 40000, 0);
        QCOMPARE(count(sender, "videoCoalescedUpdates"), 1);
        // The same image with the same fade is not a new frame.
        const QImage same = picture(7);
        sender.submit(same, 0.5, 0, 0);
        // Taken after the first submit of this image, so the comparison sees only what the
        // identical second submit does.
        const qint64 replaced = count(sender, "replaced");
        sender.submit(same, 0.5, 0, 0);
        QCOMPARE(count(sender, "replaced"), replaced);
        // 13 frames, the coalesced one and the first of the two identical submits make 15. The
        // repeat leaves no trace entry.
        QCOMPARE(sender.statistics(true).value("frameTrace").toObject().value("submitted").toArray().size(), 15);
    }

    void cadenceReadyTimesFollowMediaTimes()
    {
        ExternalVideo sender;
        sender.configure(ndiRecord(true));
        sender.submit(picture(1), 1.0, 0, 5000000);
        // The uneven waits of 7 and 31 ms make the arrivals irregular on purpose. The ready times
        // must still be exactly 40000 us apart, as the media times are.
        QTest::qWait(7);
        sender.submit(picture(2), 1.0, 40000, 0);
        QTest::qWait(31);
        // A negative lag must not move the ready time: this frame is still due exactly 80000 us
        // after the first.
        sender.submit(picture(3), 1.0, 80000, -5);
        const QJsonArray submitted = sender.statistics(true).value("frameTrace").toObject().value("submitted").toArray();
        QCOMPARE(submitted.size(), 3);
        const qint64 first = submitted[0].toObject().value("readyUs").toInteger();
        QCOMPARE(submitted[1].toObject().value("readyUs").toInteger() - first, 40000);
        QCOMPARE(submitted[2].toObject().value("readyUs").toInteger() - first, 80000);
        // A lag of 5 s counts as 1 s: the anchor is one second before its arrival.
        QVERIFY(submitted[0].toObject().value("elapsedUs").toInteger() - first >= 999000);
        // A frame from before the anchor re-anchors at its own arrival.
        sender.submit(picture(4), 1.0, 20000, 0);
        const QJsonArray again = sender.statistics(true).value("frameTrace").toObject().value("submitted").toArray();
        const QJsonObject last = again.last().toObject();
        // Media time has gone back from 80000 to 20000, so the old spacing no longer applies.
        // Ready and elapsed time of the new frame must then nearly coincide.
        QVERIFY(qAbs(last.value("readyUs").toInteger() - last.value("elapsedUs").toInteger()) < 1000);
    }

    void runtimeCandidates()
    {
        {
            // The inner scope destroys this loader before the variable changes, so the instance
            // created further down looks for its library afresh.
            const Ndi missing;
            QVERIFY(!missing.usable());
            QVERIFY(missing.loadedPath().isEmpty());
            QCOMPARE(Ndi::candidates().first(), QDir(emptyFolder.path()).filePath("libndi.so.6"));
        }
        qputenv("NDI_RUNTIME_DIR_V6", "");
        QCOMPARE(Ndi::candidates().first(), QDir(QCoreApplication::applicationDirPath()).filePath("libndi.so.6"));
        qputenv("NDI_RUNTIME_DIR_V6", StandInFolder.toLocal8Bit());
        {
            const Ndi standIn;
            QVERIFY(standIn.usable());
            QVERIFY(standIn.standIn());
            // Canonical paths resolve links and relative parts, so the same file compares equal
            // however the loader spelled its path.
            QCOMPARE(QFileInfo(standIn.loadedPath()).canonicalFilePath(),
                     QFileInfo(QDir(StandInFolder).filePath("libndi.so.6")).canonicalFilePath());
            QVERIFY(standIn.receiveCreate && standIn.findCreate && standIn.sendVideoAsync);
        }
        QCOMPARE(ExternalVideo::probe(false).value("ndiRuntime").toBool(), false);
        QCOMPARE(ExternalVideo::probe(true).value("ndiRuntime").toBool(), true);
        // Points back to the empty folder, so that later cases again find no runtime there.
        qputenv("NDI_RUNTIME_DIR_V6", emptyFolder.path().toLocal8Bit());
    }

    void virtualSdiProbe()
    {
        QTemporaryDir devices;
        qputenv("LUMORIN_VIRTUAL_DECKLINK_DIR", devices.path().toLocal8Bit());
        const QJsonArray found = ExternalVideo::probe(false).value("blackmagic").toArray();
        // Unset before the first check, because a failing QCOMPARE leaves the function at once and
        // would hand the virtual devices on to the next case.
        qunsetenv("LUMORIN_VIRTUAL_DECKLINK_DIR");
        // The recorder has no output; its index still counts.
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].toObject().value("id").toString(), QStringLiteral("index:1"));
        QCOMPARE(found[0].toObject().value("maxAudioChannels").toInt(), 2);
        QCOMPARE(found[1].toObject().value("id").toString(), QStringLiteral("1a2b3c4d5e"));
        QCOMPARE(found[1].toObject().value("maxAudioChannels").toInt(), 8);
        QStringList rates;
        // Rates are strings with three decimals, so 30000/1001 appears as "29.970" and has to be
        // compared in that form.
        for (const QJsonValue& mode : found[0].toObject().value("modes").toArray())
            rates << mode.toObject().value("fps").toString();
        QVERIFY(rates.contains("29.970") && rates.contains("25.000") && rates.contains("59.940"));
        QVERIFY(!rates.isEmpty() && rates.size() == found[0].toObject().value("modes").toArray().size());
    }

    void virtualSdiOutputCarriesBarsAndTone()
    {
        QTemporaryDir devices;
        qputenv("LUMORIN_VIRTUAL_DECKLINK_DIR", devices.path().toLocal8Bit());
        {
            // The inner scope ends the sender before the recorded files are read, so picture and
            // sound are not examined while the output is still running.
            ExternalVideo sender;
            sender.configure({{"kind", "DeckLink"}, {"deviceId", "index:1"}, {"modeId", 1215312437},
                              {"embeddedAudio", true}, {"audioChannels", 2}, {"testTone", true}});
            sender.setTransport(0, true, 1, 0, 0.0, false, QJsonArray{QJsonObject{{"id", "main"}}});
            sender.submit(drawTestCard(QStringLiteral("DeckLink"), 0), 1.0, -1, 0);
            // 96000 audio samples are two seconds at 48 kHz, enough for a steady count of zero
            // crossings. The wait ends as soon as both counters are reached and gives up after 30
            // s.
            QTRY_VERIFY_WITH_TIMEOUT(count(sender, "frames") >= 10 && count(sender, "audioSamples") >= 96000, 30000);
            QCOMPARE(sender.status(), I18n::ui(QStringLiteral("Blackmagic aktiv · Video und Audio")));
            QCOMPARE(count(sender, "audioFailures"), 0);
        }
        qunsetenv("LUMORIN_VIRTUAL_DECKLINK_DIR");
        const QDir device(devices.filePath("device-1"));
        const QJsonObject video = QJsonDocument::fromJson(readAll(device.filePath("video.json"))).object();
        QCOMPARE(video.value("width").toInt(), 1920);
        QCOMPARE(video.value("rowBytes").toInt(), 3840);
        const QByteArray frame = readAll(device.filePath("last-frame.uyvy"));
        // Two bytes per pixel: 1920 * 2 = 3840 bytes per row, times 1080 rows.
        QCOMPARE(frame.size(), 3840 * 1080);
        static const QRgb bars[] = {qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 255, 0),
                                    qRgb(255, 0, 255),   qRgb(255, 0, 0),   qRgb(0, 0, 255),   qRgb(0, 0, 0)};
        for (int bar = 0; bar < 8; ++bar) {
            const int x = bar * 240 + 120; // the centre of each bar at 1920 wide, an even column
            // Two neighbouring pixels share four bytes in the order U, Y, V, Y. The column must be
            // even, or the pointer would start in the middle of a pair. Bar 0 is read at row 100,
            // column 120, byte 384240.
            const auto* pair = reinterpret_cast<const uchar*>(frame.constData()) + 100 * 3840 + 2 * x;
            double y, u, v;
            reference(bars[bar], y, u, v);
            const QString where = QStringLiteral("bar %1: %2 %3 %4 %5").arg(bar).arg(pair[0]).arg(pair[1]).arg(pair[2]).arg(pair[3]);
            // One step of tolerance covers the rounding to whole bytes. Both Y values are checked
            // because the pair lies inside a single flat bar.
            QVERIFY2(std::abs(pair[1] - y) <= 1 && std::abs(pair[3] - y) <= 1, qPrintable(where));
            QVERIFY2(std::abs(pair[0] - u) <= 1 && std::abs(pair[2] - v) <= 1, qPrintable(where));
        }
        const QJsonObject audio = QJsonDocument::fromJson(readAll(device.filePath("audio.json"))).object();
        QCOMPARE(audio.value("channels").toInt(), 2);
        QVERIFY(audio.value("frames").toInteger() >= 96000);
        double leftPeak = 0, rightPeak = 0;
        const QByteArray raw = readAll(device.filePath("audio.s32"));
        const double left = toneHz(raw, 2, 0, leftPeak);
        const double right = toneHz(raw, 2, 1, rightPeak);
        // The two channels carry different tones, so swapped or duplicated channels fail and not
        // only silent ones.
        QVERIFY2(std::abs(left - 440) < 5 && std::abs(right - 880) < 5, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
        QVERIFY(std::abs(leftPeak - 0.06) < 0.002 && std::abs(rightPeak - 0.06) < 0.002);
    }

    // Packed 4:2:2 pictures can only pass through as they are. One the device cannot take as it
    // is (another size, or a sender that lays pictures out itself) is refused and counted, and
    // nothing reaches the device; one that fits reaches it byte for byte.
    void packedPicturesPassThroughOrAreRefused_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("precomposed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("fits") << QSize(1920, 1080) << true << true;
        QTest::newRow("another size") << QSize(1280, 720) << true << false;
        QTest::newRow("laid out by the sender") << QSize(1920, 1080) << false << false;
    }

    void packedPicturesPassThroughOrAreRefused()
    {
        QFETCH(QSize, size);
        QFETCH(bool, precomposed);
        QFETCH(bool, sent);
        // RGB16 serves only as a container with two bytes per pixel, the same as UYVY. The text
        // set below is what marks the bytes as packed.
        QImage packed(size, QImage::Format_RGB16);
        for (int y = 0; y < size.height(); ++y) {
            uchar* line = packed.scanLine(y);
            for (int x = 0; x < 2 * size.width(); ++x)
                line[x] = uchar(16 + (x + y) % 200);
        }
        packed.setText(QString::fromLatin1(PixelFormatTextKey), QString::fromLatin1(PackedUyvyText));
        QTemporaryDir devices;
        qputenv("LUMORIN_VIRTUAL_DECKLINK_DIR", devices.path().toLocal8Bit());
        {
            ExternalVideo sender;
            sender.configure({ { "kind", "DeckLink" }, { "deviceId", "index:1" }, { "modeId", 1215312437 },
                               { "precomposed", precomposed } });
            sender.setTransport(0, true, 1, 0, 0.0, false, QJsonArray { QJsonObject { { "id", "main" } } });
            sender.submit(packed, 1.0, -1, 0);
            if (sent) {
                QTRY_VERIFY_WITH_TIMEOUT(count(sender, "frames") >= 2, 30000);
            } else {
                // A refusal offers no frame to wait for, so the case gives the output 300 ms and
                // then checks that nothing was sent.
                QTest::qWait(300);
                QCOMPARE(count(sender, "frames"), 0);
            }
            // Exactly one refusal for one submit: the picture must not be counted again while the
            // output keeps running.
            QCOMPARE(count(sender, "rejectedImages"), sent ? 0 : 1);
        }
        qunsetenv("LUMORIN_VIRTUAL_DECKLINK_DIR");
        const QByteArray frame = readAll(QDir(devices.filePath("device-1")).filePath("last-frame.uyvy"));
        if (!sent) {
            QVERIFY(frame.isEmpty());
            return;
        }
        QCOMPARE(frame.size(), qsizetype(3840) * 1080);
        // Each image row is fetched through constScanLine, so padding in the QImage would not
        // matter; the recording has rows of exactly 3840 bytes.
        for (int y = 0; y < size.height(); ++y)
            QVERIFY(std::equal(frame.constData() + qsizetype(y) * 3840, frame.constData() + qsizetype(y + 1) * 3840,
                               reinterpret_cast<const char*>(packed.constScanLine(y))));
    }

private:
    // A file that cannot be opened reads as empty. The refusal case relies on this, since no frame
    // file may exist there, and the other cases then fail on the size check.
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A member, so the folder lasts for the whole run; QTemporaryDir deletes it when the test
    // object is destroyed.
    QTemporaryDir emptyFolder;
};

// Provides an application object before the slots run, which applicationDirPath needs to find the
// program's folder.
QTEST_MAIN(ExternalVideoTest)
#include "externalvideo_test.moc"
