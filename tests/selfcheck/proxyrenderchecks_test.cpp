// The proxy check's verification steps against movies made to be right and movies made wrong on
// purpose: each wrong one fails the step that judges it with that step's own code, and the right
// one passes every step, so the steps are shown able to tell them apart.
#include "mediafixtures.h"
#include "selfcheck/proxyrenderchecks.h"

#include <QTemporaryDir>
#include <QStringList>
#include <QTest>

#include <functional>

namespace {

constexpr int Passed = 0;

// aevalsrc expressions of `count` channels; channel k (from 1) carries 110 k Hz unless `tone`
// says otherwise for it.
QString channels(int count, const std::function<int(int)>& tone)
{
    QStringList expressions;
    for (int k = 1; k <= count; ++k)
        expressions << QStringLiteral("0.05*sin(2*PI*%1*t)").arg(tone(k));
    return expressions.join(QLatin1Char('|'));
}

int rightTone(int k)
{
    return 110 * k;
}

// Channels 1 and 2 swapped, as a proxy whose channel routing went wrong would carry them.
int swappedTone(int k)
{
    return k == 1 ? 220 : k == 2 ? 110 : 110 * k;
}

QStringList picture(int rate)
{
    return { "-f", "lavfi", "-i", QStringLiteral("color=c=blue:s=160x90:r=%1:d=2").arg(rate) };
}

QStringList sound(const QString& expressions, const QString& layout)
{
    return { "-f", "lavfi", "-i", QStringLiteral("aevalsrc=%1:s=48000:d=2:c=%2").arg(expressions, layout) };
}

QStringList encoded(const QString& path)
{
    return { "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-t", "2", path };
}

} // namespace

class ProxyRenderChecksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        QVERIFY(MediaFixtures::ffmpeg(picture(50) + sound(channels(8, rightTone), "7.1") + encoded(movie("right.mov"))));
        QVERIFY(MediaFixtures::ffmpeg(picture(50) + QStringList{ "-an", "-c:v", "mpeg4", "-t", "2", movie("without-audio.mov") }));
        QVERIFY(MediaFixtures::ffmpeg(picture(50) + sound(channels(2, rightTone), "stereo") + encoded(movie("stereo.mov"))));
        QVERIFY(MediaFixtures::ffmpeg(picture(50) + sound(channels(8, [](int) { return 0; }), "7.1") + encoded(movie("silent.mov"))));
        QVERIFY(MediaFixtures::ffmpeg(picture(50) + sound(channels(8, swappedTone), "7.1") + encoded(movie("swapped.mov"))));
        QVERIFY(MediaFixtures::ffmpeg(picture(25) + sound(channels(8, rightTone), "7.1") + encoded(movie("rate25.mov"))));
    }

    void stepsJudgeTheMovie_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("streams");
        QTest::addColumn<int>("tones");
        QTest::addColumn<int>("rate");
        QTest::newRow("right") << "right.mov" << Passed << Passed << Passed;
        QTest::newRow("rendered without audio") << "without-audio.mov" << 245 << 246 << Passed;
        QTest::newRow("stereo instead of 7.1") << "stereo.mov" << 245 << 246 << Passed;
        QTest::newRow("eight silent channels") << "silent.mov" << Passed << 247 << Passed;
        QTest::newRow("two channels swapped") << "swapped.mov" << Passed << 247 << Passed;
        QTest::newRow("25 fps instead of 50") << "rate25.mov" << Passed << Passed << 264;
        QTest::newRow("no movie at all") << "missing.mov" << 244 << 246 << 263;
    }
    void stepsJudgeTheMovie()
    {
        QFETCH(QString, name);
        QFETCH(int, streams);
        QFETCH(int, tones);
        QFETCH(int, rate);
        const QString path = movie(name);
        QCOMPARE(ProxyRenderChecks::surroundStreams(path), streams);
        QCOMPARE(ProxyRenderChecks::surroundTones(path), tones);
        QCOMPARE(ProxyRenderChecks::nativeRate(path), rate);
    }

    // A cut short or padded read is never analysed as if it were half a second of eight channels.
    void toneAnalysisNeedsTheWholeBlock()
    {
        QCOMPARE(ProxyRenderChecks::toneAnalysis(QByteArray(768000 - 4, 0)), 247);
        QCOMPARE(ProxyRenderChecks::toneAnalysis(QByteArray()), 247);
    }

private:
    QString movie(const QString& name) const { return work.filePath(name); }

    QTemporaryDir work;
};

QTEST_GUILESS_MAIN(ProxyRenderChecksTest)
#include "proxyrenderchecks_test.moc"
