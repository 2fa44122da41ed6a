// The end-action tab's editor: which record an edit reports, how stored values are shown and
// limited, what the refresh may and may not overwrite.
#include "ui/inspector/cueplaybackcontrols.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

// Joins the controls under test to the window's end-action combo box and collects what they
// report. The callback holds this, so an Editor has to stay where it was built.
struct Editor
{
    // Members are initialised in the order of their declaration: endAction has to stay declared
    // before controls, or the controls would be handed an uninitialised pointer.
    Editor()
        : endAction(new QComboBox)
        , controls(std::make_unique<CuePlaybackControls>(endAction))
    {
        controls->onChange = [this](const QJsonObject& values) { reports << values; };
    }

    // Gives null when no child has both this type and this object name.
    template<typename T>
    T* find(const char* name) const
    {
        return controls->findChild<T*>(QString::fromLatin1(name));
    }
    QDoubleSpinBox* seconds(const char* name) const { return find<QDoubleSpinBox>(name); }
    // Found by type alone, so it relies on the crossfade box being the first check box among the
    // controls' children.
    QCheckBox* crossfade() const { return controls->findChild<QCheckBox*>(); }
    // Told apart by the data of its entries. The end-action combo box is a child too, but it
    // starts empty and the entries a test adds carry text without data, so it does not match.
    QComboBox* finalPass() const
    {
        for (QComboBox* box : controls->findChildren<QComboBox*>())
            if (box->findData(QStringLiteral("Play Next")) >= 0)
                return box;
        return nullptr;
    }

    // The controls take this box in as their child, so it is deleted with them and must not be
    // deleted here.
    QComboBox* endAction;
    std::unique_ptr<CuePlaybackControls> controls;
    QList<QJsonObject> reports;
};

} // namespace

class CuePlaybackControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qApp->setProperty("testLanguage", QStringLiteral("English")); }

    void editReportsAllEightKeysLimited_data()
    {
        QTest::addColumn<QJsonObject>("cue");
        QTest::addColumn<QJsonObject>("reported");
        // Both the expected report for a cue with no settings and the base for the rows below,
        // which change only what they are about.
        const QJsonObject defaults{{"preWaitMs", 0}, {"postWaitMs", 0}, {"loopInfinite", true}, {"loopPlayCount", 1},
                                   {"loopCrossfadeEnabled", false}, {"loopCrossfadeMs", 1000}, {"loopEndAction", "Stop"},
                                   {"videoEndAction", "Empty"}};
        QTest::newRow("missing keys read as defaults") << QJsonObject{{"id", "a"}} << defaults;
        // Each of the eight values differs from its default, so a key that is not read from the
        // cue cannot pass unnoticed.
        QJsonObject stored = defaults;
        stored.insert("preWaitMs", 1500);
        stored.insert("postWaitMs", 250);
        stored.insert("loopInfinite", false);
        stored.insert("loopPlayCount", 3);
        stored.insert("loopCrossfadeEnabled", true);
        stored.insert("loopCrossfadeMs", 400);
        stored.insert("loopEndAction", "Play Next");
        stored.insert("videoEndAction", "Hold");
        QJsonObject cue = stored;
        // The id goes only into the input. The report is compared as a whole object, so an id in
        // it would fail the row.
        cue.insert("id", "b");
        QTest::newRow("stored values come back unchanged") << cue << stored;
        // The limits are a day for the waits (90000000 becomes 86400000), zero at the bottom (-40
        // becomes 0) and a million passes (5000000 becomes 1000000).
        QJsonObject limited = defaults;
        limited.insert("preWaitMs", 86400000);
        limited.insert("postWaitMs", 0);
        limited.insert("loopPlayCount", 1000000);
        QTest::newRow("out-of-range values are limited")
            << QJsonObject{{"id", "c"}, {"preWaitMs", 90000000}, {"postWaitMs", -40}, {"loopPlayCount", 5000000}} << limited;
        // Unknown texts fall back to the first entry rather than keeping a value nothing can show.
        QTest::newRow("unknown or miscased actions")
            << QJsonObject{{"id", "d"}, {"loopEndAction", "play next"}, {"videoEndAction", "Freeze"}} << defaults;
    }
    void editReportsAllEightKeysLimited()
    {
        QFETCH(QJsonObject, cue);
        QFETCH(QJsonObject, reported);
        Editor editor;
        editor.controls->setCue(cue, true);
        // Loading a cue must stay silent, otherwise showing it would already count as an edit.
        // commit then reports once, even with nothing changed.
        QVERIFY(editor.reports.isEmpty());
        editor.controls->commit();
        QCOMPARE(editor.reports.size(), 1);
        QCOMPARE(editor.reports.last(), reported);
    }

    // Decimal seconds such as 1.001 have no exact binary form, so cutting off the product with
    // 1000 could lose a millisecond; rounding gives 1001.
    void secondsBecomeRoundedMilliseconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("0.1 s") << 0.1 << 100;
        QTest::newRow("0.3 s") << 0.3 << 300;
        QTest::newRow("1.001 s") << 1.001 << 1001;
        QTest::newRow("86400 s") << 86400.0 << 86400000;
    }
    void secondsBecomeRoundedMilliseconds()
    {
        QFETCH(double, seconds);
        QFETCH(int, milliseconds);
        Editor editor;
        editor.controls->setCue(QJsonObject{{"id", "a"}}, false);
        // The cue has no waits, so both fields start at 0 and each value in the table is a real
        // change. Setting a spin box to the value it already has would signal nothing.
        editor.seconds("CuePreWait")->setValue(seconds);
        // toInteger falls back to 0 for a number with a fraction, so an unrounded value would fail
        // here too.
        QCOMPARE(editor.reports.last().value("preWaitMs").toInteger(), milliseconds);
        editor.seconds("CuePostWait")->setValue(seconds);
        QCOMPARE(editor.reports.last().value("postWaitMs").toInteger(), milliseconds);
    }

    void crossfadeIsLimitedToHalfThePlayedSpan_data()
    {
        QTest::addColumn<QJsonObject>("cue");
        QTest::addColumn<double>("maximum");
        // Half of what is played: (8000 - 2000) / 2 is 3000 ms, or 3.0 s. In the rows below, the
        // later of two in points and the earlier of two out points bound the span.
        QTest::newRow("in point and timeline out") << QJsonObject{{"durationMs", 10000}, {"inMs", 2000}, {"timelineOutMs", 8000}} << 3.0;
        QTest::newRow("out point") << QJsonObject{{"durationMs", 10000}, {"outMs", 6000}} << 3.0;
        QTest::newRow("timeline in beyond in point") << QJsonObject{{"durationMs", 10000}, {"inMs", 1000}, {"timelineInMs", 4000}} << 3.0;
        QTest::newRow("timeline out beyond out is ignored") << QJsonObject{{"durationMs", 10000}, {"timelineOutMs", 12000}} << 5.0;
        // Without a known duration there is no span to halve, so the limit is the full day.
        QTest::newRow("unknown duration") << QJsonObject{{"durationMs", 0}} << 86400.0;
        // Half of 1 ms, and likewise half of an empty span, is below the smallest step, so the
        // maximum stays at 0.001 s rather than falling to zero.
        QTest::newRow("a span of 1 ms") << QJsonObject{{"durationMs", 1}} << 0.001;
        QTest::newRow("empty span") << QJsonObject{{"durationMs", 5000}, {"inMs", 5000}} << 0.001;
    }
    void crossfadeIsLimitedToHalfThePlayedSpan()
    {
        QFETCH(QJsonObject, cue);
        QFETCH(double, maximum);
        Editor editor;
        cue.insert("loopCrossfadeEnabled", true);
        // Larger than every maximum in the table, so the reported crossfade must be the limit
        // itself: 3000 for 3.0 s, 1 for 0.001 s.
        cue.insert("loopCrossfadeMs", 99999999);
        editor.controls->setCue(cue, false);
        QCOMPARE(editor.seconds("LoopCrossfadeDuration")->maximum(), maximum);
        editor.controls->commit();
        QCOMPARE(editor.reports.last().value("loopCrossfadeMs").toInteger(), qRound64(maximum * 1000));
    }

    void groupsFollowEndActionAndVideo_data()
    {
        QTest::addColumn<QString>("endAction");
        QTest::addColumn<bool>("hasVideo");
        QTest::addColumn<bool>("loopShown");
        QTest::newRow("loop with video") << "Loop" << true << true;
        // End actions are compared with their case: "loop" is not "Loop", and the loop group stays
        // hidden.
        QTest::newRow("lower-case loop") << "loop" << false << false;
        QTest::newRow("stop") << "Stop" << false << false;
    }
    void groupsFollowEndActionAndVideo()
    {
        QFETCH(QString, endAction);
        QFETCH(bool, hasVideo);
        QFETCH(bool, loopShown);
        Editor editor;
        editor.controls->setCue(QJsonObject{{"id", "a"}, {"endAction", endAction}}, hasVideo);
        // The editor is not shown in this test, so isVisible would be false throughout.
        // isVisibleTo asks whether the widget would appear if the controls did.
        QCOMPARE(editor.controls->findChild<QGroupBox*>()->isVisibleTo(editor.controls.get()), loopShown);
        QCOMPARE(editor.find<QComboBox>("CueVideoEnd")->isVisibleTo(editor.controls.get()), hasVideo);
        // The window's own combo box sits in the grid but stays the window's.
        QCOMPARE(editor.endAction->parentWidget(), editor.controls.get());
        // Loading a cue with an end action neither fills the window's box nor selects anything in
        // it.
        QCOMPARE(editor.endAction->count(), 0);
    }

    void passCountAndCrossfadeAreEditableOnlyWhenChosen()
    {
        Editor editor;
        editor.controls->setCue(QJsonObject{{"id", "a"}, {"endAction", "Loop"}}, false);
        QSpinBox* count = editor.find<QSpinBox>("LoopPlayCount");
        QDoubleSpinBox* fade = editor.seconds("LoopCrossfadeDuration");
        // A cue without loop settings repeats endlessly and has no crossfade, so neither number
        // has an effect yet.
        QVERIFY(!count->isEnabled());
        QVERIFY(!fade->isEnabled());

        // The radio button for a fixed number of passes is found by exclusion: it is the one not
        // named LoopInfinite.
        QRadioButton* passes = nullptr;
        for (QRadioButton* button : editor.controls->findChildren<QRadioButton*>())
            if (button->objectName() != QLatin1String("LoopInfinite"))
                passes = button;
        passes->click();
        QVERIFY(count->isEnabled());
        QCOMPARE(editor.reports.last().value("loopInfinite").toBool(), false);
        editor.crossfade()->click();
        QVERIFY(fade->isEnabled());
        QCOMPARE(editor.reports.last().value("loopCrossfadeEnabled").toBool(), true);
        editor.finalPass()->setCurrentIndex(1);
        QCOMPARE(editor.reports.last().value("loopEndAction").toString(), QStringLiteral("Play Next"));
        editor.find<QComboBox>("CueVideoEnd")->setCurrentIndex(1);
        QCOMPARE(editor.reports.last().value("videoEndAction").toString(), QStringLiteral("Hold"));
        // The end-action combo box is the window's business.
        editor.endAction->addItem("Stop");
        // Counted after the first entry went in, because adding to an empty combo box already
        // changes its current index. The second entry and its selection are then the change that
        // must not cause a report.
        const qsizetype before = editor.reports.size();
        editor.endAction->addItem("Loop");
        editor.endAction->setCurrentIndex(1);
        QCOMPARE(editor.reports.size(), before);
    }

    // The refresh that the operator's own edit causes must not overwrite a field being typed in;
    // once the focus has left, or for another cue, everything is loaded again.
    void refreshSparesTheFieldBeingTyped()
    {
        // The window is declared before the editor and so destroyed after it: the controls are
        // deleted first and leave the window's children, instead of being deleted twice.
        QWidget window;
        Editor editor;
        // Attached before the window is shown, so that both appear together. A child given to a
        // visible window stays hidden until it is shown itself, and a hidden field cannot take the
        // focus.
        editor.controls->setParent(&window);
        window.show();
        window.activateWindow();
        // The application has a focus widget only while one of its windows is active, so this wait
        // comes before setFocus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editor.controls->setCue(QJsonObject{{"id", "a"}, {"preWaitMs", 1000}}, false);
        QDoubleSpinBox* preWait = editor.seconds("CuePreWait");
        preWait->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), preWait);
        preWait->setValue(2.5);

        // Same id and focus in the field: the typed 2.5 stays although the record still says 1000
        // ms.
        editor.controls->setCue(QJsonObject{{"id", "a"}, {"preWaitMs", 1000}}, false);
        QCOMPARE(preWait->value(), 2.5);
        // Another id overrides the focus: keeping the text here would carry one cue's wait over to
        // the next.
        editor.controls->setCue(QJsonObject{{"id", "b"}, {"preWaitMs", 4000}}, false);
        QCOMPARE(preWait->value(), 4.0);
        // With the focus gone, the same cue loads again in full, and 7000 ms shows as 7.0.
        preWait->clearFocus();
        editor.controls->setCue(QJsonObject{{"id", "b"}, {"preWaitMs", 7000}}, false);
        QCOMPARE(preWait->value(), 7.0);
    }
};

QTEST_MAIN(CuePlaybackControlsTest)
#include "cueplaybackcontrols_test.moc"
