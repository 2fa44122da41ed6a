/*
 * Checks how effect records become a Program and what that Program does to an image. A Program is
 * a list of passes and a pass is a list of QVector4D operations, with the operation code in x and
 * its parameters after it. program() is tested with clean records and passes() with raw ones that
 * go through the schema first. The pixel tests hand run() programs written out by hand, so an
 * error in translating records cannot hide or cause a wrong pixel.
 */
#include "video/videoeffects.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using VideoEffects::Pass;
using VideoEffects::Program;

namespace {

// Text that does not parse gives an empty array without an error, so a row that expects an empty
// Program proves something only if its JSON is valid.
QJsonArray chain(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// The default format is not premultiplied, so a colour with partial alpha is stored as given.
QImage filled(int width, int height, QColor colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

} // namespace

// Clean records are those the effect schema returns: every parameter present and in range.
class VideoEffectsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void program_data()
    {
        QTest::addColumn<QJsonArray>("records");
        QTest::addColumn<Program>("expected");
        // Percentages become fractions: brightness 20 is an offset of 0.2, and contrast 10 a
        // factor of 1 + 0.1 = 1.1.
        QTest::newRow("two colour operations share a pass")
            << chain(R"([{"type":"brightness","enabled":true,"brightnessPct":20},{"type":"contrast","enabled":true,"contrastPct":10}])")
            << Program{{QVector4D(0, 0.2f, 0, 0), QVector4D(1, 1.1f, 0, 0)}};
        // A blur takes two passes, codes 8 and 11 with the same radius. The sepia needs no pass of
        // its own and runs in the second one, after the blur operation.
        QTest::newRow("blur splits and carries the following colour")
            << chain(R"([{"type":"brightness","enabled":true,"brightnessPct":20},{"type":"blur","enabled":true,"radiusPx":4},
                         {"type":"sepia","enabled":true,"mixPct":50}])")
            << Program{{QVector4D(0, 0.2f, 0, 0)}, {QVector4D(8, 4, 0, 0)}, {QVector4D(11, 4, 0, 0), QVector4D(6, 0.5f, 0, 0)}};
        // Sharpen carries two parameters, strength in y and radius in z.
        QTest::newRow("each spatial operation opens a pass")
            << chain(R"([{"type":"sharpen","enabled":true,"strengthPct":50,"radiusPx":1},{"type":"pixelate","enabled":true,"blockSizePx":8}])")
            << Program{{QVector4D(9, 0.5f, 1, 0)}, {QVector4D(10, 8, 0, 0)}};
        // Neutral is not zero for all of them: saturation rests at 100, and gamma and block size
        // at 1.
        QTest::newRow("neutral values give nothing")
            << chain(R"([{"type":"brightness","enabled":true,"brightnessPct":0},{"type":"contrast","enabled":true,"contrastPct":0},
                         {"type":"saturation","enabled":true,"saturationPct":100},{"type":"gamma","enabled":true,"gamma":1},
                         {"type":"exposure","enabled":true,"stops":0},{"type":"sepia","enabled":true,"mixPct":0},
                         {"type":"blur","enabled":true,"radiusPx":0},{"type":"sharpen","enabled":true,"strengthPct":0,"radiusPx":1},
                         {"type":"pixelate","enabled":true,"blockSizePx":1}])")
            << Program{};
        QTest::newRow("disabled effects give nothing")
            << chain(R"([{"type":"invert","enabled":false,"mixPct":100},{"type":"blur","enabled":false,"radiusPx":3}])") << Program{};
        // Gamma is stored as its reciprocal, 1 / 2 = 0.5, and exposure as a power of two, 2 to the
        // -1 = 0.5. Contrast -100 and saturation 0 both end at a factor of 0, which is not neutral
        // and so is kept.
        QTest::newRow("parameter mapping")
            << chain(R"([{"type":"gamma","enabled":true,"gamma":2},{"type":"exposure","enabled":true,"stops":-1},
                         {"type":"contrast","enabled":true,"contrastPct":-100},{"type":"saturation","enabled":true,"saturationPct":0}])")
            << Program{{QVector4D(3, 0.5f, 0, 0), QVector4D(4, 0.5f, 0, 0), QVector4D(1, 0, 0, 0), QVector4D(2, 0, 0, 0)}};
    }
    void program()
    {
        QFETCH(QJsonArray, records);
        QFETCH(Program, expected);
        QCOMPARE(VideoEffects::program(records), expected);
    }

    // Blurs next to each other are not merged. The 8 x 2 passes alternate between codes 8 and 11,
    // starting with 8.
    void eightBlursGiveSixteenPasses()
    {
        QJsonArray records;
        for (int i = 0; i < 8; ++i)
            records.append(QJsonObject{{"type", "blur"}, {"enabled", true}, {"radiusPx", 2}});
        const Program result = VideoEffects::program(records);
        QCOMPARE(result.size(), 16);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(result[i].first().x(), i % 2 == 0 ? 8.0f : 11.0f);
    }

    // Through the effect schema: raw records are cleaned and cut to eight.
    void rawChains()
    {
        QJsonArray ten;
        for (int i = 0; i < 10; ++i)
            ten.append(QJsonObject{{"type", "brightness"}, {"schemaVersion", 2}, {"brightnessPct", 10}});
        // Eight of the ten records survive, and as colour operations they all fit in a single
        // pass. They have no "enabled" entry and still take effect.
        const Program result = VideoEffects::passes(ten);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().size(), 8);
        QVERIFY(VideoEffects::passes({}).isEmpty());
        // The uniforms nest three deep: passes, operations, then the four floats.
        const QVariantList uniforms = VideoEffects::uniforms(chain(R"([{"type":"brightness","schemaVersion":2,"brightnessPct":50}])"));
        QCOMPARE(uniforms, (QVariantList{QVariantList{QVariantList{0.0f, 0.5f, 0.0f, 0.0f}}}));
    }

    void colourRules_data()
    {
        QTest::addColumn<Program>("program");
        QTest::addColumn<QColor>("input");
        QTest::addColumn<QColor>("expected");
        // Grey comes from the weighted brightness, 0.2126 x 255 = 54 for pure red. The half
        // monochrome row mixes that with the input: (255 + 54) / 2 = 155 after rounding, and 27
        // for the other channels.
        QTest::newRow("saturation 0 of red") << Program{{QVector4D(2, 0, 0, 0)}} << QColor(255, 0, 0) << QColor(54, 54, 54);
        QTest::newRow("invert keeps alpha") << Program{{QVector4D(7, 1, 0, 0)}} << QColor(255, 0, 0, 77) << QColor(0, 255, 255, 77);
        QTest::newRow("contrast -100 gives mid grey") << Program{{QVector4D(1, 0, 0, 0)}} << QColor(10, 200, 90) << QColor(128, 128, 128);
        // An offset of 0.2 is 51 steps: 250 + 51 stops at 255, 0 becomes 51 and 100 becomes 151.
        QTest::newRow("brightness clamps") << Program{{QVector4D(0, 0.2f, 0, 0)}} << QColor(250, 0, 100) << QColor(255, 51, 151);
        // The value is raised to the power 0.5: the square root of 64 / 255 is about 0.5, which
        // gives 128. Both 0 and 255 stay where they are.
        QTest::newRow("gamma brightens mid tones") << Program{{QVector4D(3, 0.5f, 0, 0)}} << QColor(64, 0, 255) << QColor(128, 0, 255);
        QTest::newRow("full sepia") << Program{{QVector4D(6, 1, 0, 0)}} << QColor(100, 100, 100) << QColor(135, 120, 94);
        QTest::newRow("monochrome half") << Program{{QVector4D(5, 0.5f, 0, 0)}} << QColor(255, 0, 0) << QColor(155, 27, 27);
        // The colour changes although alpha is 0, which shows that the operation works on values
        // that are not premultiplied.
        QTest::newRow("transparent pixel stays transparent") << Program{{QVector4D(0, 0.5f, 0, 0)}} << QColor(0, 0, 0, 0)
                                                            << QColor(128, 128, 128, 0);
    }
    void colourRules()
    {
        QFETCH(Program, program);
        QFETCH(QColor, input);
        QFETCH(QColor, expected);
        const QImage result = VideoEffects::run(filled(3, 3, input), program);
        // A program of colour operations alone stays in this format. A premultiplied one could not
        // keep the grey of the fully transparent row.
        QCOMPARE(result.format(), QImage::Format_ARGB32);
        QCOMPARE(QColor::fromRgba(result.pixel(1, 1)), expected);
    }

    void pixelateTakesTheBlockCentre()
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        // The channels run differently over x and y, so a sample taken from the wrong place
        // changes the result. The largest value is 15 x 16 = 240, so nothing overflows.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.setPixel(x, y, qRgb(x * 16, y * 16, (x + y) * 8));
        const QImage result = VideoEffects::run(image, Program{{QVector4D(10, 8, 0, 0)}});
        QCOMPARE(result.format(), QImage::Format_ARGB32_Premultiplied);
        for (int block = 0; block < 4; ++block) {
            const int bx = (block % 2) * 8;
            // For the top right block bx is 8 and by is 0: red is the mean of columns 11 and 12,
            // (176 + 192) / 2 = 184, green is 56 and blue 120.
            const int by = (block / 2) * 8;
            // The mean of the four central pixels: the sample at (3.5, 3.5) within the block.
            const QRgb expected = qRgb((bx + 3) * 16 + 8, (by + 3) * 16 + 8, (bx + by + 7) * 8);
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    QCOMPARE(result.pixel(x, y), expected);
        }
    }

    void blurKeepsFlatAreasAndPremultiplies()
    {
        QImage image = filled(20, 20, QColor(0, 0, 0, 0));
        for (int y = 0; y < 20; ++y)
            for (int x = 10; x < 20; ++x)
                image.setPixel(x, y, qRgba(200, 100, 50, 255));
        const QImage result = VideoEffects::run(image, VideoEffects::Program{{QVector4D(8, 4, 0, 0)}, {QVector4D(11, 4, 0, 0)}});
        QCOMPARE(result.format(), QImage::Format_ARGB32_Premultiplied);
        // This pixel is nine columns from the transparent half, beyond a radius of 4, but close to
        // the right border. Its unchanged value shows that the blur does not fade at the image's
        // edge.
        QCOMPARE(result.pixel(18, 10), qRgba(200, 100, 50, 255));
        QCOMPARE(qAlpha(result.pixel(1, 10)), 0);
        const QRgb edge = result.pixel(10, 10);
        QVERIFY(qAlpha(edge) > 0 && qAlpha(edge) < 255);
        // For this format pixel() returns the stored premultiplied value, in which no channel may
        // exceed the alpha.
        QVERIFY(qRed(edge) <= qAlpha(edge));
    }

    // Sharpening raises differences between a pixel and its surroundings. A flat image has none,
    // so even full strength has to leave the colour exact.
    void sharpenLeavesFlatImagesAlone()
    {
        const QImage image = filled(8, 8, QColor(90, 160, 30));
        const QImage result = VideoEffects::run(image, Program{{QVector4D(9, 1, 2, 0)}});
        QCOMPARE(result.pixel(4, 4), qRgb(90, 160, 30));
    }

    void emptyProgramReturnsInput()
    {
        const QImage image = filled(4, 4, Qt::red, QImage::Format_RGB32);
        // The same data pointer proves that the image comes back without a copy and without a
        // change from RGB32. A null image, checked next, stays null even with an operation to run.
        QCOMPARE(VideoEffects::run(image, {}).constBits(), image.constBits());
        QVERIFY(VideoEffects::run(QImage(), Program{{QVector4D(7, 1, 0, 0)}}).isNull());
    }
};

// Only QImage and JSON values are used here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(VideoEffectsTest)
#include "videoeffects_test.moc"
