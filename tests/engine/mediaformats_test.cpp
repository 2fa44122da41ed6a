/*
 * Pins down how a file name is sorted into image, video or unsupported, and how the file dialog's
 * filter is put together. Only the name counts, since none of the files exists. The lists, the
 * three predicates and the filter must agree with each other, so an added extension means changing
 * the counts and positions here as well.
 */
#include "engine/mediaformats.h"

#include <QCoreApplication>
#include <QTest>

class MediaFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void audioIsNotVideo();
    void filterLists();
};

void MediaFormatsTest::classify_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("supported");
    QTest::newRow("upper-case video") << "test.MOV" << false << true << true;
    QTest::newRow("mxf") << "test.mxf" << false << true << true;
    QTest::newRow("3g2 last of the video list") << "clip.3g2" << false << true << true;
    QTest::newRow("opus is audio") << "test.opus" << false << false << true;
    QTest::newRow("upper-case aiff") << "test.AIFF" << false << false << true;
    // An image is also a video to isVideo, so code that treats the two differently has to ask
    // isImage first.
    QTest::newRow("upper-case png counts as video") << "logo.PNG" << true << true << true;
    QTest::newRow("tiff") << "/shows/scan.tiff" << true << true << true;
    QTest::newRow("suffix after the last dot") << "archive.tar.gz" << false << false << false;
    QTest::newRow("no dot") << "README" << false << false << false;
    QTest::newRow("empty suffix") << "movie." << false << false << false;
    // The dot belongs to a folder, so "final/intro" must not be taken for a suffix.
    QTest::newRow("dot only in a folder name") << "/shows/show.final/intro" << false << false << false;
    QTest::newRow("media name inside the suffix") << "clip.mp4x" << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void MediaFormatsTest::classify()
{
    QFETCH(QString, name);
    QFETCH(bool, image);
    QFETCH(bool, video);
    QFETCH(bool, supported);
    QCOMPARE(MediaFormats::isImage(name), image);
    QCOMPARE(MediaFormats::isVideo(name), video);
    QCOMPARE(MediaFormats::supportedExtension(name), supported);
}

void MediaFormatsTest::audioIsNotVideo()
{
    const QStringList audio = MediaFormats::audioExtensions();
    const QStringList video = MediaFormats::videoExtensions();
    QCOMPARE(audio.size(), 17);
    QCOMPARE(video.size(), 21);
    QCOMPARE(audio.first(), QStringLiteral("wav"));
    QCOMPARE(video.first(), QStringLiteral("mp4"));
    // No extension may be in both lists, or an audio file would be classified as video. The
    // upper-case form is tried as well, because the lists are in lower case and the match must
    // ignore case.
    for (const QString& extension : audio) {
        QVERIFY2(!video.contains(extension), qPrintable(extension));
        QVERIFY(!MediaFormats::isVideo(QStringLiteral("a.") + extension));
        QVERIFY(MediaFormats::supportedExtension(QStringLiteral("a.") + extension.toUpper()));
    }
}

void MediaFormatsTest::filterLists()
{
    // The language is set before the call because the expected "All files" label is English.
    qApp->setProperty("testLanguage", QStringLiteral("English"));
    const QString filter = MediaFormats::filter();
    QVERIFY(filter.startsWith(QStringLiteral("Media (*.mp4 *.m4v ")));
    QVERIFY(filter.endsWith(QStringLiteral(" *.tif *.tiff);;All files (*)")));
    // The first cut takes what follows the first "(" up to the second, the second cut drops
    // everything from ")" on. What is left is the pattern list of the Media entry alone.
    const QString inner = filter.section(QLatin1Char('('), 1, 1).section(QLatin1Char(')'), 0, 0);
    const QStringList patterns = inner.split(QLatin1Char(' '));
    // 21 video, 17 audio and 7 image patterns make 45. The video patterns therefore fill positions
    // 0 to 20, audio 21 to 37, and images start at 38.
    QCOMPARE(patterns.size(), 45);
    QCOMPARE(patterns.at(20), QStringLiteral("*.3g2"));
    QCOMPARE(patterns.at(21), QStringLiteral("*.wav"));
    QCOMPARE(patterns.at(37), QStringLiteral("*.alac"));
    QCOMPARE(patterns.at(38), QStringLiteral("*.png"));
}

QTEST_GUILESS_MAIN(MediaFormatsTest)
#include "mediaformats_test.moc"
