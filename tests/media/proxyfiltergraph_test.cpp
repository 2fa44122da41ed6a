/*
 * Checks the exact text ProxyFilterGraph produces from hand-built inputs, without starting ffmpeg.
 * Two builders supply a picture and a delayed, faded sound; the tests add them to a graph, some
 * after changing a copy, and compare the filter text or argument list that comes back. The rate
 * tests need no graph, as they call a static function. Test functions with a _data partner run
 * once for each of its rows.
 */
#include "media/proxyfiltergraph.h"

#include <QTest>

// The ffmpeg command line of a proxy render, as text: the graph of a known composition, the
// options around it, and file names and rates that must reach ffmpeg only as data.

namespace {

// Plays whole from the start, with no offset set, which is why the expected tpad has a
// start_duration of zero.
ProxyRenderInput videoInput()
{
    ProxyRenderInput input;
    input.index = 0;
    input.video = true;
    input.path = QStringLiteral("/media/picture.mov");
    input.sourceMs = 10000;
    input.outMs = 10000;
    input.totalSoFarMs = 10000;
    return input;
}

// The index becomes ffmpeg's input number, as in [1:a:0], so it must match the order in which
// inputs are added. The times all differ so that each can be recognised in the expected text.
ProxyRenderInput audioInput(int index)
{
    ProxyRenderInput input;
    input.index = index;
    input.path = QStringLiteral("/media/sound.wav");
    input.sourceMs = 8000;
    input.inMs = 500;
    input.outMs = 8000;
    input.offsetMs = 2000;
    input.fadeInMs = 1000;
    input.gainExpression = QStringLiteral("0");
    input.totalSoFarMs = 10000;
    return input;
}

} // namespace

class ProxyFilterGraphTest : public QObject
{
    Q_OBJECT

private slots:
    void videoAndOffsetAudio();
    void argumentsAroundTheGraph_data();
    void argumentsAroundTheGraph();
    void fadeFactors_data();
    void fadeFactors();
    void filesAreReadLiterally();
    void onlyPlainRatesEnterTheGraph_data();
    void onlyPlainRatesEnterTheGraph();
};

void ProxyFilterGraphTest::videoAndOffsetAudio()
{
    ProxyFilterGraph graph(2);
    graph.add(videoInput());
    graph.add(audioInput(1));
    // The whole string is compared because filter order matters. The fade is evaluated before
    // atrim, while t still counts source time, hence t-0.500000 for an in-point of 500 ms. The
    // delay of 120000 samples is 2.5 s at 48000 Hz: offsetMs 2000 plus inMs 500. apad alone would
    // never end, so the last atrim sets the length.
    QCOMPARE(graph.graph(10000, QStringLiteral("30000/1001")),
             QStringLiteral("[0:v:0]trim=start=0.000000:end=10.000000,setpts=PTS-STARTPTS,fps=30000/1001,format=yuva444p10le,"
                            "tpad=start_duration=0.000000:stop_mode=add:color=black@0:stop_duration=10.000000,"
                            "trim=duration=10.000000,setsar=1[vout];"
                            "[1:a:0]aresample=48000,aformat=sample_fmts=dblp:channel_layouts=stereo,"
                            "aeval=exprs='val(0)*pow(10,(0)/20)*(min(1,max(0,(t-0.500000)/1.000000)))"
                            "|val(1)*pow(10,(0)/20)*(min(1,max(0,(t-0.500000)/1.000000)))':c=stereo,"
                            "atrim=start=0.500000:end=8.000000,asetpts=PTS-STARTPTS,adelay=120000S:all=1,asetpts=N/SR/TB[a1];"
                            "[a1]amix=inputs=1:normalize=0:duration=longest,apad,atrim=duration=10.000000[aout]"));
    // The rate comes from the argument, not from the graph built above with 30000/1001.
    QCOMPARE(graph.profile(QStringLiteral("50/1")), QStringLiteral("ProRes 4444 / PCM 24-bit stereo / 50/1 fps"));
}

void ProxyFilterGraphTest::argumentsAroundTheGraph_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // These lists hold complete arguments, not fragments: "stereo" is absent only if no argument
    // equals it.
    QTest::newRow("audio only") << false << 2 << QStringList { "-vn", "[aout]", "pcm_s24le" } << QStringList { "-an", "[vout]", "prores_ks" };
    QTest::newRow("video only") << true << 2 << QStringList { "-an", "[vout]", "prores_ks", "yuva444p10le" } << QStringList { "-vn", "[aout]" };
    QTest::newRow("7.1") << false << 8 << QStringList { "-channel_layout:a", "7.1" } << QStringList { "stereo" };
    QTest::newRow("5.1") << false << 6 << QStringList { "5.1" } << QStringList { "stereo" };
    QTest::newRow("mono") << false << 1 << QStringList { "mono" } << QStringList { "stereo" };
}

void ProxyFilterGraphTest::argumentsAroundTheGraph()
{
    QFETCH(bool, video);
    QFETCH(int, channels);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    ProxyFilterGraph graph(channels);
    graph.add(video ? videoInput() : audioInput(0));
    const QStringList arguments = graph.arguments(4000, QStringLiteral("25"), QStringLiteral("/cache/render-abc123.mov"));
    for (const QString& text : present)
        QVERIFY2(arguments.contains(text), qPrintable(text));
    for (const QString& text : absent)
        QVERIFY2(!arguments.contains(text), qPrintable(text));
    // The end of the list is fixed: 4000 ms is written as 4.000000 seconds, and the output comes
    // last. Its file: prefix keeps ffmpeg from taking part of a name for a protocol.
    QCOMPARE(arguments.mid(arguments.size() - 7), (QStringList { "-t", "4.000000", "-progress", "pipe:1", "-f", "mov", "file:/cache/render-abc123.mov" }));
    QCOMPARE(arguments.first(7), (QStringList { "-hide_banner", "-v", "error", "-nostdin", "-y", "-filter_complex_threads", "2" }));
    const QString text = graph.graph(4000, QStringLiteral("25"));
    QCOMPARE(text.contains(QStringLiteral("fps=")), video);
    // Each channel has its own expression. Counting starts at val(0), so 8 channels must end with
    // val(7).
    QCOMPARE(text.count(QStringLiteral("val(")), video ? 0 : channels);
    if (!video)
        QVERIFY(text.contains(QStringLiteral("val(%1)").arg(channels - 1)));
}

void ProxyFilterGraphTest::fadeFactors_data()
{
    QTest::addColumn<qint64>("fadeIn");
    QTest::addColumn<qint64>("fadeOut");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<int>("delay");
    // The ll suffix matters: Qt Test requires a value to have its column's type, here qint64.
    // Without fades the factor is still written, as 1.
    QTest::newRow("none") << 0ll << 0ll << "*(1)" << 120000;
    QTest::newRow("in") << 1000ll << 0ll << "*(min(1,max(0,(t-0.500000)/1.000000)))" << 120000;
    // The smaller of the two fades wins. The fade-out ends at the out-point: at t = 7.875 it gives
    // (8 - 7.875) / 0.25 = 0.5. Fades never change the delay.
    QTest::newRow("out nests in") << 1000ll << 250ll
                                  << "*(min(min(1,max(0,(t-0.500000)/1.000000)),min(1,max(0,(8.000000-t)/0.250000))))" << 120000;
}

void ProxyFilterGraphTest::fadeFactors()
{
    QFETCH(qint64, fadeIn);
    QFETCH(qint64, fadeOut);
    QFETCH(QString, factor);
    QFETCH(int, delay);
    ProxyRenderInput input = audioInput(0);
    input.fadeInMs = fadeIn;
    input.fadeOutMs = fadeOut;
    // One channel, so that the closing quote follows the factor directly; with two, a | would
    // stand there. The quote in the check below proves that nothing comes after the factor.
    ProxyFilterGraph graph(1);
    graph.add(input);
    const QString text = graph.graph(10000, QStringLiteral("25"));
    QVERIFY2(text.contains(QStringLiteral("val(0)*pow(10,(0)/20)") + factor + QLatin1Char('\'')), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("adelay=%1S:all=1").arg(delay)));
}

void ProxyFilterGraphTest::filesAreReadLiterally()
{
    ProxyFilterGraph graph(2);
    ProxyRenderInput still = videoInput();
    still.path = QStringLiteral("/media/img%d.png");
    still.still = true;
    graph.add(still);
    ProxyRenderInput dashed = audioInput(1);
    dashed.path = QStringLiteral("/media/-i pipe:0.wav");
    graph.add(dashed);
    // With pattern_type none, %d stays part of the name. The file: prefix means that what follows
    // -i never begins with the name itself. A still is one frame, so it is looped at a fixed rate.
    QCOMPARE(graph.inputArguments(),
             (QStringList { "-loop", "1", "-framerate", "25", "-threads", "2", "-protocol_whitelist", "file", "-f", "image2",
                            "-pattern_type", "none", "-i", "file:/media/img%d.png",
                            "-threads", "2", "-protocol_whitelist", "file", "-i", "file:/media/-i pipe:0.wav" }));
    // The graph refers to inputs by number, so no path needs escaping there.
    QVERIFY(!graph.graph(1000, QStringLiteral("25")).contains(QStringLiteral("/media")));
}

void ProxyFilterGraphTest::onlyPlainRatesEnterTheGraph_data()
{
    QTest::addColumn<QString>("probed");
    QTest::addColumn<QString>("accepted");
    // An accepted rate comes back unchanged, a refused one as an empty string.
    QTest::newRow("ntsc") << "30000/1001" << "30000/1001";
    QTest::newRow("50") << "50/1" << "50/1";
    QTest::newRow("120 is the most") << "120/1" << "120/1";
    QTest::newRow("above 120") << "121/1" << "";
    QTest::newRow("0/0") << "0/0" << "";
    QTest::newRow("zero") << "0/1" << "";
    // In a filter graph a comma starts another filter and a colon, as in the next row, another
    // option, so either would let a probed value add to the graph.
    QTest::newRow("graph text") << "25/1,drawtext=text=x" << "";
    QTest::newRow("option text") << "25/1:round=up" << "";
    QTest::newRow("signed") << "-25/1" << "";
    QTest::newRow("decimal") << "29.97" << "";
    QTest::newRow("three parts") << "25/1/1" << "";
}

void ProxyFilterGraphTest::onlyPlainRatesEnterTheGraph()
{
    QFETCH(QString, probed);
    QFETCH(QString, accepted);
    QCOMPARE(ProxyFilterGraph::acceptedFrameRate(probed), accepted);
}

QTEST_GUILESS_MAIN(ProxyFilterGraphTest)
#include "proxyfiltergraph_test.moc"
