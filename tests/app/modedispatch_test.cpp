// The fixed mode order: which row wins, in which stage, and what runs inside the event loop.
#include "app/modedispatch.h"

#include <QCoreApplication>
#include <QTest>

namespace {

// Pins the order of the mode table and checks how ModeDispatch picks a row from it. The list below
// is compared with the real table, while the other tests run copies whose actions are replaced, so
// no real self-test starts. A result passes from the replaced action through run() as an optional,
// which stays empty when no row of the asked stage matches. The row numbers in the test data are
// one-based positions in this list, so moving a row means changing both.
const QStringList expectedOrder = {
    "A --measurement-sync-self-test", "A --benchmark-checkpoint-self-test", "A --gui-diagnostics-self-test",
    "A --ndi-receive-test", "A --output-probe",
    "B --update-self-test", "B --self-test", "B --waveform-self-test", "B --timeline-self-test",
    "C --media-import-self-test", "C --proxy-image-self-test", "C --window-lifecycle-self-test",
    "C --cue-outputs-self-test", "C --cue-runtime-self-test", "C --cue-audio-priming-self-test",
    "C --gpu-copy-pool-self-test", "C --gui-output-self-test", "C --embedded-audio-self-test",
    "C --output-pixels-self-test", "C --output-test", "C --benchmark-media", "C --benchmark-metrics-self-test",
    "C --project-paths-self-test", "C --clip-workspace-self-test", "C --video-layout-self-test",
    "C --cue-reorder-self-test", "C --language-self-test", "C --splash-render-check", "C --video-self-test",
    "C --source-alpha-self-test", "C --codec-self-test", "C --manual-capture",
    "D --dmx-self-test", "D --midi-self-test",
    "E --projects-self-test", "E --outputs-self-test", "E --settings-self-test", "E --render-check",
};

// A table whose every row returns its own position, so a result names the row that ran.
ModeDispatch numberedDispatch()
{
    QList<ModeRow> rows = defaultModeTable();
    // Numbering starts at 1 because the caller turns an empty result into 0; a first row returning
    // 0 would look like no match.
    for (int i = 0; i < rows.size(); ++i)
        rows[i].run = [i](const CommandLine&) { return i + 1; };
    return ModeDispatch(rows);
}

} // namespace

class ModeDispatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tableHasTheFixedOrder()
    {
        QStringList order;
        for (const ModeRow& row : defaultModeTable())
            order << QStringLiteral("%1 %2").arg(QChar::fromLatin1(row.stage)).arg(row.option);
        // Comparing the whole list catches added, missing and moved rows alike, as well as a row
        // that changed its stage.
        QCOMPARE(order, expectedOrder);
    }

    void winningRow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<char>("stage");
        QTest::addColumn<int>("row");
        const QString p = QStringLiteral("prog");
        // Stage A holds rows 1 to 5, so --update-self-test is row 6 and wins over --self-test, row
        // 7.
        QTest::newRow("earlier row wins") << QStringList { p, "--self-test", "--update-self-test" } << 'B' << 6;
        QTest::newRow("position does not matter") << QStringList { p, "--update-self-test", "--self-test" } << 'B' << 6;
        QTest::newRow("stage A before B") << QStringList { p, "--self-test", "--output-probe" } << 'A' << 5;
        // --self-test exists only as row 7 in stage B, so asking stage A must give no result.
        QTest::newRow("B row not in stage A") << QStringList { p, "--self-test" } << 'A' << 0;
        QTest::newRow("unknown self-test runs nothing") << QStringList { p, "--nothing-self-test" } << 'C' << 0;
        // Here --codec-report stands where a value would, yet --codec-self-test still counts as
        // present and row 31 runs.
        QTest::newRow("value of another option is still present") << QStringList { p, "--codec-self-test", "--codec-report" } << 'C' << 31;
        QTest::newRow("last stage C row") << QStringList { p, "--manual-capture" } << 'C' << 32;
        QTest::newRow("stage D") << QStringList { p, "--midi-self-test", "--dmx-self-test" } << 'D' << 33;
        QTest::newRow("stage E") << QStringList { p, "--render-check", "--settings-self-test" } << 'E' << 37;
        QTest::newRow("prefix is no match") << QStringList { p, "--self-tes" } << 'B' << 0;
    }
    void winningRow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(char, stage);
        QFETCH(int, row);
        const std::optional<int> result = numberedDispatch().run(stage, CommandLine(arguments));
        QCOMPARE(result.value_or(0), row);
    }

    void guiOutputRunsInsideTheEventLoop()
    {
        QList<ModeRow> rows = defaultModeTable();
        bool loopWasRunning = false;
        for (ModeRow& row : rows) {
            if (row.option == QLatin1String("--gui-output-self-test")) {
                // The flag is read from the real table before the action is swapped, so the stub
                // runs under the same setting as the real check.
                QVERIFY(row.insideEventLoop);
                row.run = [&loopWasRunning](const CommandLine&) {
                    // The test slot itself runs without an event loop, where the level is 0; a
                    // level above 0 therefore shows that the dispatcher started one around the
                    // action.
                    loopWasRunning = QCoreApplication::instance()->thread()->loopLevel() > 0;
                    return 300;
                };
            }
        }
        const std::optional<int> result = ModeDispatch(rows).run('C', CommandLine({ "prog", "--gui-output-self-test" }));
        // 300 can only come from the stub, so this also proves that the row was found and that its
        // code passed through the loop unchanged.
        QCOMPARE(result.value_or(0), 300);
        QVERIFY(loopWasRunning);
    }
};

QTEST_GUILESS_MAIN(ModeDispatchTest)
#include "modedispatch_test.moc"
