// The CPU painter and effects engine against an independent reference: the same generated input
// run through an ffmpeg filter graph. Tolerances are per channel and stated with each case.
#include "video/effectparameters.h"
#include "videofixtures.h"
#include "video/videoeffects.h"
#include "video/videolayout.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace VideoFixtures;

namespace {

// Smooth in both directions with a hard-edged bar, so scaling differences stay small while a
// misplaced crop or shift still shows.
QImage generatedInput()
{
    QImage image(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 179, (x < 160) ? 40 : 210));
    return image;
}

// Mid-tones with the same bar: ffmpeg's eq clips the luma before it returns to RGB where our
// colour step clips each channel, so the two agree only where nothing clips.
QImage midtoneInput()
{
    QImage image(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(64 + x * 128 / 319, 64 + y * 128 / 179, (x < 160) ? 100 : 160));
    return image;
}

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

// A composition record holding only an effect chain, written with single quotes; the records
// are of the current schema, as the effects editor stores them.
QJsonObject effectsLayout(const QString& chain)
{
    QJsonArray records;
    for (const QJsonValue& item : QJsonDocument::fromJson(chain.toUtf8().replace('\'', '"')).array()) {
        QJsonObject record = item.toObject();
        record.insert(QStringLiteral("schemaVersion"), EffectParameters::SchemaVersion);
        records.append(record);
    }
    return QJsonObject{{QStringLiteral("effects"), records}};
}

// eq works on YUV; full-range 4:4:4 with accurate rounding keeps the round trip within a level.
QString inFullRangeYuv(const QString& filter)
{
    return QStringLiteral("scale=out_range=full:out_color_matrix=bt601:flags=accurate_rnd+full_chroma_int,format=yuv444p,")
        + filter + QStringLiteral(",scale=in_range=full:in_color_matrix=bt601:flags=accurate_rnd+full_chroma_int");
}

// The colour mixer that pulls each channel towards Rec. 709 luma by (1 - a): saturation a.
QString saturationMixer(double a)
{
    const double w[3] = {0.2126, 0.7152, 0.0722};
    QStringList terms;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            terms << QString::number(w[column] * (1.0 - a) + (row == column ? a : 0.0), 'f', 6);
        terms << QStringLiteral("0");
    }
    return QStringLiteral("colorchannelmixer=") + terms.join(QLatin1Char(':'));
}

// The blur's separable nine taps for a radius of 4 (taps one pixel apart) as an integer
// convolution, after extending the edges by 4 pixels the way our sampler clamps them.
QString nineTapBlur()
{
    const QString taps = QStringLiteral("16216 54054 121622 194595 227027 194595 121622 54054 16216");
    auto pass = [&taps](const char* mode) {
        QStringList options;
        for (int plane = 0; plane < 3; ++plane)
            options << QStringLiteral("%1m='%2':%1rdiv=1/1000001:%1mode=%3").arg(plane).arg(taps, QLatin1StringView(mode));
        return QStringLiteral("convolution=") + options.join(QLatin1Char(':'));
    };
    return QStringLiteral("pad=iw+8:ih+8:4:4,fillborders=left=4:right=4:top=4:bottom=4:mode=smear,") + pass("row")
        + QLatin1Char(',') + pass("column") + QStringLiteral(",crop=iw-8:ih-8:4:4");
}

int largestDifference(const QImage& ours, const QImage& theirs, QPoint* where)
{
    int largest = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = theirs.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            if (d > largest) {
                largest = d;
                *where = QPoint(x, y);
            }
        }
    }
    return largest;
}

} // namespace

class CpuPainterReferenceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QString ffmpeg;
    QString input;
    QString midtones;

    QImage reference(const QString& graph, const QString& name, const QString& source = {})
    {
        const QString output = folder.filePath(name + QStringLiteral(".png"));
        QProcess process;
        process.start(ffmpeg, {"-v", "error", "-y", "-i", source.isEmpty() ? input : source, "-vf", graph,
                               "-pix_fmt", "rgb24", output});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            qWarning().noquote() << process.readAllStandardError();
        return QImage(output).convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ffmpeg = ffmpegProgram();
        QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is needed for the reference pictures");
        QVERIFY(folder.isValid());
        input = folder.filePath(QStringLiteral("input.png"));
        QVERIFY(generatedInput().save(input));
        midtones = folder.filePath(QStringLiteral("midtones.png"));
        QVERIFY(midtoneInput().save(midtones));
    }

    void composition_data()
    {
        QTest::addColumn<QJsonObject>("layout");
        QTest::addColumn<QSize>("raster");
        QTest::addColumn<double>("fade");
        QTest::addColumn<QString>("graph");
        QTest::addColumn<int>("tolerance");
        // Whole-pixel placements must match exactly but for rounding.
        QTest::newRow("crop") << object("{'cropLeft':25,'cropRight':25}") << QSize(160, 180) << 1.0
                              << "crop=160:180:80:0" << 1;
        QTest::newRow("fit height over a background (pad)") << object("{'fit':'height','background':'#204060'}") << QSize(640, 180)
                                                            << 1.0 << "pad=640:180:160:0:color=0x204060" << 1;
        QTest::newRow("shift onto a background (overlay)")
            << object("{'shiftX':25,'background':'#000000'}") << QSize(320, 180) << 1.0
            << "split[a][b];[a]drawbox=c=black:t=fill[bg];[bg][b]overlay=x=80:y=0:format=gbrp" << 1;
        QTest::newRow("mirror by half turn (hflip,vflip)") << object("{'rotation':180}") << QSize(320, 180) << 1.0
                                                           << "hflip,vflip" << 1;
        // Bilinear sampling conventions differ slightly between the two scalers.
        QTest::newRow("scale up") << QJsonObject() << QSize(640, 360) << 1.0
                                  << "scale=640:360:flags=bilinear+accurate_rnd+full_chroma_int" << 6;
        QTest::newRow("fade to black") << QJsonObject() << QSize(320, 180) << 0.5
                                       << "colorchannelmixer=rr=0.5:gg=0.5:bb=0.5" << 2;
    }
    void composition()
    {
        QFETCH(QJsonObject, layout);
        QFETCH(QSize, raster);
        QFETCH(double, fade);
        QFETCH(QString, graph);
        QFETCH(int, tolerance);
        const QImage ours = VideoLayout::raster(generatedInput(), raster.width(), raster.height(), fade, layout, false);
        const QImage theirs = reference(graph, QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QCOMPARE(theirs.size(), ours.size());
        QPoint where;
        const int difference = largestDifference(ours, theirs, &where);
        QVERIFY2(difference <= tolerance, qPrintable(QString("difference %1 at %2,%3").arg(difference).arg(where.x()).arg(where.y())));
    }

    void colourEffects_data()
    {
        QTest::addColumn<VideoEffects::Program>("program");
        QTest::addColumn<QString>("graph");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("invert (negate)") << VideoEffects::Program{{QVector4D(7, 1, 0, 0)}} << "negate" << 0;
        QTest::newRow("saturation 0 (colour mixer with Rec. 709 weights)")
            << VideoEffects::Program{{QVector4D(2, 0, 0, 0)}}
            << "colorchannelmixer=.2126:.7152:.0722:0:.2126:.7152:.0722:0:.2126:.7152:.0722:0" << 1;
        QTest::newRow("brightness +20 (lutrgb)") << VideoEffects::Program{{QVector4D(0, 0.2f, 0, 0)}}
                                                  << "lutrgb=r='clip(val+51,0,255)':g='clip(val+51,0,255)':b='clip(val+51,0,255)'" << 1;
        QTest::newRow("gamma 2 (lutrgb)") << VideoEffects::Program{{QVector4D(3, 0.5f, 0, 0)}}
                                          << "lutrgb=r='255*pow(val/255,0.5)':g='255*pow(val/255,0.5)':b='255*pow(val/255,0.5)'" << 1;
    }
    void colourEffects()
    {
        QFETCH(VideoEffects::Program, program);
        QFETCH(QString, graph);
        QFETCH(int, tolerance);
        const QImage ours = VideoEffects::run(generatedInput(), program).convertToFormat(QImage::Format_RGB32);
        const QImage theirs = reference(graph, QStringLiteral("effect%1").arg(QTest::currentDataTag()[0]));
        QCOMPARE(theirs.size(), ours.size());
        QPoint where;
        const int difference = largestDifference(ours, theirs, &where);
        QVERIFY2(difference <= tolerance, qPrintable(QString("difference %1 at %2,%3").arg(difference).arg(where.x()).arg(where.y())));
    }

    // Effect records of the schema through the painter's effects path, against the nearest
    // ffmpeg filter. Pixelate and sharpen have no close ffmpeg counterpart and are left to the
    // effect engine's own tests.
    void effectChains_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QString>("graph");
        QTest::addColumn<int>("tolerance");
        // eq's fixed point adds 50 levels to the luma where we add 51; the YUV round trip adds
        // a level.
        QTest::newRow("brightness +20 (eq)") << "[{'type':'brightness','brightnessPct':20}]"
                                              << inFullRangeYuv(QStringLiteral("eq=brightness=0.2")) << 3;
        // Contrast 1.5 about mid-grey is the levels stretch of 1/6..5/6 onto the full range.
        QTest::newRow("contrast +50 (colour levels)")
            << "[{'type':'contrast','contrastPct':50}]"
            << "colorlevels=rimin=1/6:gimin=1/6:bimin=1/6:rimax=5/6:gimax=5/6:bimax=5/6" << 1;
        QTest::newRow("saturation 150 (colour mixer, Rec. 709)") << "[{'type':'saturation','saturationPct':150}]"
                                                                 << saturationMixer(1.5) << 1;
        QTest::newRow("exposure +1 (colour mixer)") << "[{'type':'exposure','stops':1}]"
                                                    << "colorchannelmixer=rr=2:gg=2:bb=2" << 1;
        QTest::newRow("sepia (colour mixer)") << "[{'type':'sepia','mixPct':100}]"
                                              << "colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131:0" << 1;
        QTest::newRow("invert (negate)") << "[{'type':'invert','mixPct':100}]" << "negate" << 0;
        QTest::newRow("blur radius 4 (nine-tap convolution)") << "[{'type':'blur','radiusPx':4}]" << nineTapBlur() << 1;
        // Order matters: brightness before the blur is blurred, sepia after it is not.
        QTest::newRow("brightness, blur, sepia in order")
            << "[{'type':'brightness','brightnessPct':-20},{'type':'blur','radiusPx':4},{'type':'sepia','mixPct':100}]"
            << "lutrgb=r='clip(val-51,0,255)':g='clip(val-51,0,255)':b='clip(val-51,0,255)'," + nineTapBlur()
                   + ",colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131:0"
            << 2;
    }
    void effectChains()
    {
        QFETCH(QString, chain);
        QFETCH(QString, graph);
        QFETCH(int, tolerance);
        const QJsonObject layout = effectsLayout(chain);
        QVERIFY2(!VideoEffects::passes(layout.value(QStringLiteral("effects")).toArray()).isEmpty(), "the chain is active");
        const QImage ours = VideoLayout::raster(midtoneInput(), 320, 180, 1.0, layout, false);
        const QImage theirs = reference(graph, QStringLiteral("chain-%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9-]"), "_"), midtones);
        QCOMPARE(theirs.size(), ours.size());
        QPoint where;
        const int difference = largestDifference(ours, theirs, &where);
        QVERIFY2(difference <= tolerance, qPrintable(QString("difference %1 at %2,%3").arg(difference).arg(where.x()).arg(where.y())));
    }
};

QTEST_MAIN(CpuPainterReferenceTest)
#include "cpupainterreference_test.moc"
