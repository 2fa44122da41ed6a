// The sender engine's argument lists as the planners put them into a case: every entry in its
// place, the lengths and loop ranges at the edges of their limits, and names that a shell would
// split or read as options kept as one unchanged entry.

#include "tester/enginearguments.h"

#include <QTest>

using namespace EngineArguments;

// Compares the string lists and JSON texts that the EngineArguments functions return with literal
// expected values; no engine is started. Qt calls each _data slot before the slot of the same
// name, which then runs once per row, so a column's name and type must agree on both sides. Many
// checks read one entry by its fixed index, so adding or moving an option in a list means updating
// those indexes here as well. The slots share no state and can run in any order.
class EngineArgumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void decodeList();
    void outputLists();
    void ndiSeconds_data();
    void ndiSeconds();
    void hardwareSeconds_data();
    void hardwareSeconds();
    void guiList();
    void guiListOfSoakFormat();
    void guiSeconds_data();
    void guiSeconds();
    void layouts();
    void outputRouteOptions();
    void loopRange_data();
    void loopRange();
    void realGuiMedium_data();
    void realGuiMedium();
    void awkwardNamesStayWhole_data();
    void awkwardNamesStayWhole();
};

void EngineArgumentsTest::decodeList()
{
    // The duration goes in as seconds and comes out as milliseconds: 8 becomes 8000. It sits at
    // index 5, which the next check reads directly.
    QCOMPARE(decode("/media/show clips", 3, 8, "3840x2160"),
             QStringList({ "--benchmark-media", "/media/show clips", "--source-index", "3", "--duration-ms", "8000",
                           "--output-raster", "3840x2160" }));
    // Four hours in milliseconds, without grouping.
    QCOMPARE(decode("m", 0, 14400, "1920x1080").at(5), QString("14400000"));
}

void EngineArgumentsTest::outputLists()
{
    // Five seconds are added to the duration, 20 to 25. The list below starts from 8, where 8 + 5
    // = 13 is raised to the NDI minimum of 16.
    QCOMPARE(ndiWithAudio({ 3840, 2160, 50 }, 20),
             QStringList({ "--output-test", "--kind", "NDI", "--width", "3840", "--height", "2160", "--fps", "50",
                           "--seconds", "25", "--embedded-audio" }));
    // No frame rate: the engine's own default applies.
    QCOMPARE(ndiAudioDisabled(8), QStringList({ "--output-test", "--kind", "NDI", "--width", "3840", "--height",
                                                "2160", "--seconds", "16" }));
    // The hardware list has a lower minimum, 12, so 8 + 5 = 13 stands here, where the NDI list
    // gives 16. It carries no size and no frame rate.
    QCOMPARE(hardware(8), QStringList({ "--output-test", "--kind", "UltraStudio", "--seconds", "13",
                                        "--embedded-audio" }));
}

void EngineArgumentsTest::ndiSeconds_data()
{
    // The expected value is the duration plus 5, but at least 16: 11 + 5 = 16 just meets the floor
    // and 12 + 5 = 17 is the first value above it. The last row shows that the 14400 ceiling of
    // the GUI list does not hold here.
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("5") << 5 << "16";
    QTest::newRow("8") << 8 << "16";
    QTest::newRow("11, at the floor") << 11 << "16";
    QTest::newRow("12, one past") << 12 << "17";
    QTest::newRow("20") << 20 << "25";
    QTest::newRow("14400, no upper limit") << 14400 << "14405";
}

// Both NDI lists run the same length.
void EngineArgumentsTest::ndiSeconds()
{
    QFETCH(int, duration);
    QFETCH(QString, seconds);
    // The seconds are at index 10 here and at 8 in the list without audio, because only this one
    // has the two --fps entries in front of them.
    QCOMPARE(ndiWithAudio({ 1280, 720, 25 }, duration).at(10), seconds);
    QCOMPARE(ndiAudioDisabled(duration).at(8), seconds);
}

void EngineArgumentsTest::hardwareSeconds_data()
{
    // Same rule as for NDI with a floor of 12: 7 + 5 = 12 meets it, 8 + 5 = 13 passes it.
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("5") << 5 << "12";
    QTest::newRow("7, at the floor") << 7 << "12";
    QTest::newRow("8, one past") << 8 << "13";
    QTest::newRow("14400") << 14400 << "14405";
}

void EngineArgumentsTest::hardwareSeconds()
{
    QFETCH(int, duration);
    QFETCH(QString, seconds);
    QCOMPARE(hardware(duration).at(4), seconds);
}

void EngineArgumentsTest::guiList()
{
    // QJsonObject keeps its keys sorted, so brightnessPct, schemaVersion and type appear in
    // alphabetical order whatever order the planner inserts them in. The order of the three
    // effects comes from the array and does matter.
    const QString threeFilters = "{\"effects\":[{\"brightnessPct\":20,\"schemaVersion\":2,\"type\":\"brightness\"},"
                                 "{\"contrastPct\":15,\"schemaVersion\":2,\"type\":\"contrast\"},"
                                 "{\"saturationPct\":120,\"schemaVersion\":2,\"type\":\"saturation\"}]}";
    // A case length of 0 leaves the choice to the duration field: 8 + 5 = 13, raised to 16. The
    // loop range of 2500 goes in as given; its limits are applied by loopRangeMs, tested further
    // down.
    QCOMPARE(gui("/media/clip.mov", 0, 8, GuiFormat::custom(), 2500),
             QStringList({ "--gui-output-self-test", "--gpu-video", "--continuous", "--effects-tab", "--seconds", "16",
                           "--width", "1920", "--height", "1080", "--fps", "25", "--audio-channels", "8",
                           "--loop-crossfade-ms", "200", "--loop-range-ms", "2500", "--media", "/media/clip.mov",
                           "--video-layout", threeFilters }));
}

// The soak format's sections go in as written, the frame rate included.
void EngineArgumentsTest::guiListOfSoakFormat()
{
    // A positive case length wins over the field: 300 + 5 = 305, and the 8 is ignored. The slice
    // of 8 entries from index 4 covers the four pairs from --seconds to --fps.
    const QStringList list = gui("clip.mp4", 300, 8, GuiFormat::fromSoakData("3840:2160:50"), 3000);
    QCOMPARE(list.mid(4, 8), QStringList({ "--seconds", "305", "--width", "3840", "--height", "2160", "--fps", "50" }));
    QCOMPARE(GuiFormat::fromSoakData("1920:1080:25").fps, QString("25"));
    // With just one section in the text, the width is still taken and the other two stay empty; no
    // default size or rate is filled in.
    const GuiFormat broken = GuiFormat::fromSoakData("1920");
    QCOMPARE(broken.width, QString("1920"));
    QVERIFY(broken.height.isEmpty());
    QVERIFY(broken.fps.isEmpty());
}

void EngineArgumentsTest::guiSeconds_data()
{
    // The case length counts when it is above 0, otherwise the field does; 5 is added and the
    // result is held between 16 and 14400. So 14395 + 5 = 14400 fits exactly, 14396 + 5 = 14401 is
    // cut back to 14400, and -3 with a field of 20 gives 25.
    QTest::addColumn<int>("caseSeconds");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("seconds");
    QTest::newRow("case 300") << 300 << 8 << "305";
    QTest::newRow("case 7200") << 7200 << 8 << "7205";
    QTest::newRow("case 14395, at the ceiling") << 14395 << 8 << "14400";
    QTest::newRow("case 14396, one past") << 14396 << 8 << "14400";
    QTest::newRow("case 14400") << 14400 << 8 << "14400";
    QTest::newRow("field 5") << 0 << 5 << "16";
    QTest::newRow("field 8") << 0 << 8 << "16";
    QTest::newRow("field 11, at the floor") << 0 << 11 << "16";
    QTest::newRow("field 12, one past") << 0 << 12 << "17";
    QTest::newRow("field 20") << 0 << 20 << "25";
    QTest::newRow("negative case takes the field") << -3 << 20 << "25";
}

void EngineArgumentsTest::guiSeconds()
{
    QFETCH(int, caseSeconds);
    QFETCH(int, duration);
    QFETCH(QString, seconds);
    const QStringList list = gui("clip.mp4", caseSeconds, duration, GuiFormat::custom(), 3000);
    // The option name is checked first, so that a shifted list is reported as such and not as a
    // wrong number of seconds.
    QCOMPARE(list.at(4), QString("--seconds"));
    QCOMPARE(list.at(5), seconds);
}

void EngineArgumentsTest::layouts()
{
    // A brightness of 0 still produces a full effect entry; the neutral chain is not an empty
    // effects array.
    QCOMPARE(layoutJson(EffectChain::NeutralBrightness),
             QString("{\"effects\":[{\"brightnessPct\":0,\"schemaVersion\":2,\"type\":\"brightness\"}]}"));
    QCOMPARE(layoutJson(EffectChain::BrightnessPlus20),
             QString("{\"effects\":[{\"brightnessPct\":20,\"schemaVersion\":2,\"type\":\"brightness\"}]}"));
    QStringList names;
    // Walking effectChains pins its order and length as well as the names: a chain added there
    // fails this check until its name is listed here.
    for (EffectChain chain : effectChains)
        names << chainName(chain);
    QCOMPARE(names, QStringList({ "neutral brightness", "brightness +20%", "3 color filters" }));
}

void EngineArgumentsTest::outputRouteOptions()
{
    // The name carries quotes to show that they are escaped once, by JSON, with no further quoting
    // for a shell. Width is inserted before name but comes out after it, since the keys are
    // sorted.
    const QJsonObject ndi { { "kind", "NDI" }, { "width", 1920 }, { "name", "Stage \"left\"" } };
    // An empty array of extra outputs leaves out the --extra-outputs option altogether.
    QCOMPARE(outputRoute(ndi, {}),
             QStringList({ "--output-config", "{\"kind\":\"NDI\",\"name\":\"Stage \\\"left\\\"\",\"width\":1920}" }));
    const QJsonArray extra { QJsonObject { { "kind", "Monitor" } } };
    QCOMPARE(outputRoute(ndi, extra).mid(2), QStringList({ "--extra-outputs", "[{\"kind\":\"Monitor\"}]" }));
}

void EngineArgumentsTest::loopRange_data()
{
    // The range is held between 300 ms and a cap of 3000 ms, or 60000 ms for a soak. The floor is
    // the same for both, as the negative soak row shows. A stored 0 gives 300, unlike a medium
    // with no stored duration, which gets 3000.
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("soak");
    QTest::addColumn<int>("loopRange");
    QTest::newRow("250") << qint64(250) << false << 300;
    QTest::newRow("0") << qint64(0) << false << 300;
    QTest::newRow("negative") << qint64(-40) << true << 300;
    QTest::newRow("300, at the floor") << qint64(300) << false << 300;
    QTest::newRow("301, one past") << qint64(301) << false << 301;
    QTest::newRow("2500") << qint64(2500) << false << 2500;
    QTest::newRow("3000, at the cap") << qint64(3000) << false << 3000;
    QTest::newRow("3001, one past") << qint64(3001) << false << 3000;
    QTest::newRow("45000") << qint64(45000) << false << 3000;
    QTest::newRow("soak 45000") << qint64(45000) << true << 45000;
    QTest::newRow("soak 60000, at the cap") << qint64(60000) << true << 60000;
    QTest::newRow("soak 60001, one past") << qint64(60001) << true << 60000;
    QTest::newRow("soak 90000") << qint64(90000) << true << 60000;
}

void EngineArgumentsTest::loopRange()
{
    QFETCH(qint64, duration);
    QFETCH(bool, soak);
    QFETCH(int, loopRange);
    // The long duration, 2 to the power of 40, has 32 zero bits at its low end. Narrowed to int
    // before the limits are applied, it would become 0 and end at the floor of 300, so the cap
    // must be applied to the 64-bit value. The shift needs qint64 for the same reason.
    const QHash<QString, qint64> durations { { "/m/clip.mp4", duration }, { "/m/long.mp4", qint64(1) << 40 } };
    QCOMPARE(loopRangeMs(durations, "/m/clip.mp4", soak), loopRange);
    // A duration too long for 32 bits still lands on the cap, not on a wrapped value.
    QCOMPARE(loopRangeMs(durations, "/m/long.mp4", soak), soak ? 60000 : 3000);
    // Without a stored duration, 3 s, for a soak too.
    QCOMPARE(loopRangeMs(durations, "/m/other.mp4", soak), 3000);
}

void EngineArgumentsTest::realGuiMedium_data()
{
    // The first entry that is not a still is chosen, in list order: b.mov wins over the later
    // c.mp4. Suffixes are compared without regard to case, but the path comes back in its own
    // spelling. With no movie the answer is an empty string.
    QTest::addColumn<QStringList>("media");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("none") << QStringList() << "";
    QTest::newRow("stills only") << QStringList({ "/m/a.png", "/m/B.JPG" }) << "";
    QTest::newRow("still, then movie") << QStringList({ "/m/a.png", "/m/b.mov", "/m/c.mp4" }) << "/m/b.mov";
    QTest::newRow("upper-case still") << QStringList({ "/m/STILL.PNG", "/m/CLIP.MOV" }) << "/m/CLIP.MOV";
}

void EngineArgumentsTest::realGuiMedium()
{
    QFETCH(QStringList, media);
    QFETCH(QString, chosen);
    QCOMPARE(guiMedia(media), chosen);
}

void EngineArgumentsTest::awkwardNamesStayWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "/media/my show/clip one.mp4";
    QTest::newRow("quotes") << "/media/it's \"the\" clip.mp4";
    QTest::newRow("semicolon") << "/media/a.mp4; rm -rf ~";
    QTest::newRow("command substitution") << "/media/$(touch pwned) `id`.mp4";
    QTest::newRow("leading dash") << "-clip.mp4";
    QTest::newRow("looks like an option") << "--self-test";
    QTest::newRow("line break and tab") << "/media/a\nb\tc.mp4";
}

// The medium and the media folder stay one entry each, in their place, byte for byte.
void EngineArgumentsTest::awkwardNamesStayWhole()
{
    QFETCH(QString, name);
    const QStringList guiList = gui(name, 0, 8, GuiFormat::custom(), 3000);
    // A name split into pieces would raise the count, and a dropped one would lower it: 18 entries
    // come before --media, then its pair and the layout pair make 22.
    QCOMPARE(guiList.size(), 22);
    QCOMPARE(guiList.at(18), QString("--media"));
    QCOMPARE(guiList.at(19), name);
    const QStringList decodeList = decode(name, 0, 8, "1920x1080");
    QCOMPARE(decodeList.size(), 8);
    QCOMPARE(decodeList.at(1), name);
}

// A main function with a QCoreApplication is enough, so the test needs no display. The moc file
// below is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(EngineArgumentsTest)
#include "enginearguments_test.moc"
