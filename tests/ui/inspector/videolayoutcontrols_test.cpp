// The composition editor: what reaches the owner after each operator edit, what setConfig loads
// without reporting, how the opposite crops limit each other, the quarter turns and the colour
// choice, and that the effect chain it does not edit comes back as it was loaded.
#include "ui/inspector/videolayoutcontrols.h"
#include "video/effectparameters.h"
#include "video/videolayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Owns the controls and keeps each reported record in order. The callback holds this, so an Editor
// has to stay where it was built; a moved one would leave the callback writing to the old object.
struct Editor
{
    Editor()
        : controls(std::make_unique<VideoLayoutControls>())
    {
        // Connected before show(), so a report caused merely by showing the controls is recorded
        // too and fails the tests that expect none.
        controls->onChanged = [this](const QJsonObject& record) { reports << record; };
        controls->show();
    }

    // T falls back to QWidget for a caller that knows only the object name, as
    // editsReportTheWholeRecord does.
    template<typename T = QWidget>
    T* find(const char* name) const
    {
        T* child = controls->findChild<T*>(QLatin1String(name));
        Q_ASSERT(child);
        return child;
    }
    QDoubleSpinBox* spin(const char* name) const { return find<QDoubleSpinBox>(name); }
    // Gives an empty object when nothing was reported, so a comparison fails instead of reading
    // from an empty list.
    QJsonObject last() const { return reports.isEmpty() ? QJsonObject() : reports.last(); }

    std::unique_ptr<VideoLayoutControls> controls;
    QList<QJsonObject> reports;
};

// Answers the next colour dialog with the colour, or cancels it for an invalid one.
void answerColourDialog(const QColor& colour, bool* opened)
{
    // Has to be queued before the click: the modal dialog blocks the caller in its own event loop,
    // and that loop fires this timer. If no colour dialog is active, opened keeps its value, so
    // callers set it to false first and check it afterwards.
    QTimer::singleShot(0, [colour, opened] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        *opened = true;
        if (!colour.isValid()) {
            dialog->reject();
            return;
        }
        // The current colour has to be set first, because accept() takes it as the chosen one.
        dialog->setCurrentColor(colour);
        dialog->accept();
    });
}

// Two different effects, the second switched off, so that a lost entry, a changed order or a reset
// enabled flag shows in a comparison.
QJsonArray videoChain()
{
    QJsonObject blur = EffectParameters::defaults(QStringLiteral("blur"));
    blur.insert(QStringLiteral("enabled"), false);
    return QJsonArray{ EffectParameters::defaults(QStringLiteral("sepia")), blur };
}

} // namespace

class VideoLayoutControlsTest : public QObject
{
    Q_OBJECT

private slots:
    // Set before the first editor is built, since the fit choice is compared by its English text.
    void initTestCase() { qApp->setProperty("testLanguage", QStringLiteral("English")); }

    void freshEditorShowsTheDefaultRecord()
    {
        const Editor editor;
        QCOMPARE(editor.find<QComboBox>("VideoFit")->currentText(), QStringLiteral("Fit width"));
        for (const char* name : { "CropTop", "CropBottom", "CropLeft", "CropRight", "VideoShiftX", "VideoShiftY", "VideoRotation" })
            QCOMPARE(editor.spin(name)->value(), 0.0);
        QVERIFY(!editor.find<QCheckBox>("VideoNoBackground")->isChecked());
        QCOMPARE(editor.find<QPushButton>("VideoBackground")->text(), QStringLiteral("#000000"));
        QVERIFY(editor.reports.isEmpty());
    }

    void setConfigLoadsWithoutReporting()
    {
        Editor editor;
        // Values beyond the limits, to show the loading rules. The crops add up to 120, so both
        // are scaled by 99/120: 70 becomes 57.75 and 50 becomes 41.25. A rotation of 450 loses one
        // full turn and becomes 90, and the shift of 250 stops at 100.
        const QJsonObject record{ { "fit", "height" }, { "cropTop", 70 }, { "cropBottom", 50 }, { "rotation", 450 },
                                  { "shiftX", 250 }, { "background", "red" }, { "noBackground", true } };
        editor.controls->setConfig(record);
        QVERIFY(editor.reports.isEmpty());
        QCOMPARE(editor.find<QComboBox>("VideoFit")->currentData().toString(), QStringLiteral("height"));
        // The normalised 57.75 and 41.25 at one decimal; each maximum follows its opposite.
        QCOMPARE(editor.spin("CropTop")->value() + editor.spin("CropBottom")->value(), 99.0);
        QCOMPARE(editor.spin("CropTop")->maximum(), 99.0 - editor.spin("CropBottom")->value());
        QCOMPARE(editor.spin("CropBottom")->maximum(), 99.0 - editor.spin("CropTop")->value());
        // Half a step of the one-decimal box, so 57.7 and 57.8 both pass; the sum above then fixes
        // the other crop.
        QVERIFY(qAbs(editor.spin("CropTop")->value() - 57.75) <= 0.05);
        QCOMPARE(editor.spin("VideoRotation")->value(), 90.0);
        QCOMPARE(editor.spin("VideoShiftX")->value(), 100.0);
        QVERIFY(editor.find<QCheckBox>("VideoNoBackground")->isChecked());
        QCOMPARE(editor.find<QPushButton>("VideoBackground")->text(), QStringLiteral("#ff0000"));
        // The colour is loaded and shown although noBackground keeps its button disabled.
        QVERIFY(!editor.find<QPushButton>("VideoBackground")->isEnabled());

        // The same record again, as the window's refresh after an edit brings it: nothing moves.
        editor.spin("CropLeft")->setValue(12.3);
        QCOMPARE(editor.reports.size(), 1);
        // If loading its own report counted as an edit, editor and owner would keep triggering
        // each other; the count below stays at 1.
        editor.controls->setConfig(editor.last());
        QCOMPARE(editor.spin("CropLeft")->value(), 12.3);
        QCOMPARE(editor.reports.size(), 1);
    }

    void oppositeCropsLeaveOnePercent()
    {
        Editor editor;
        // The bottom maximum becomes 99 - 60 = 39, so the 80 entered next is cut to 39 by the spin
        // box itself.
        editor.spin("CropTop")->setValue(60);
        QCOMPARE(editor.spin("CropBottom")->maximum(), 39.0);
        editor.spin("CropBottom")->setValue(80);
        QCOMPARE(editor.spin("CropBottom")->value(), 39.0);
        // Lowering the top raises the bottom maximum to 99 - 20 = 79, but the bottom value stays
        // at 39.
        editor.spin("CropTop")->setValue(20);
        QCOMPARE(editor.spin("CropBottom")->maximum(), 79.0);
        QCOMPARE(editor.last().value("cropTop").toDouble(), 20.0);
        QCOMPARE(editor.last().value("cropBottom").toDouble(), 39.0);
        // One report per edit: the editor's own maximum changes are not edits.
        QCOMPARE(editor.reports.size(), 3);
    }

    // Each row runs the test of the same name once. A turn adds or subtracts 90 and wraps by 360
    // outside the half turn: 135 + 90 = 225 becomes -135, and -180 - 90 = -270 becomes 90. Both
    // 180 and -180 are used as starting values.
    void quarterTurnsStayWithinHalfATurn_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("expected");
        QTest::newRow("right from 135") << 135.0 << "VideoTurnRight" << -135.0;
        QTest::newRow("left from -135") << -135.0 << "VideoTurnLeft" << 135.0;
        QTest::newRow("left from 0") << 0.0 << "VideoTurnLeft" << -90.0;
        QTest::newRow("right from 180") << 180.0 << "VideoTurnRight" << -90.0;
        QTest::newRow("left from -180") << -180.0 << "VideoTurnLeft" << 90.0;
    }
    void quarterTurnsStayWithinHalfATurn()
    {
        QFETCH(double, start);
        QFETCH(QString, button);
        QFETCH(double, expected);
        Editor editor;
        // Loading does not report, so the single report counted below comes from the click.
        editor.controls->setConfig({ { "rotation", start } });
        // The temporary byte array lives until the end of this statement, which covers the lookup
        // by name.
        QTest::mouseClick(editor.find<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(editor.reports.size(), 1);
        QCOMPARE(editor.last().value("rotation").toDouble(), expected);
        QCOMPARE(editor.spin("VideoRotation")->value(), expected);
    }

    void noBackgroundLocksTheColour()
    {
        Editor editor;
        auto* check = editor.find<QCheckBox>("VideoNoBackground");
        auto* colour = editor.find<QPushButton>("VideoBackground");
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(!colour->isEnabled());
        // Compared as a JSON value, so a missing key or a number does not pass for the boolean.
        QCOMPARE(editor.last().value("noBackground"), QJsonValue(true));
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(colour->isEnabled());
        QCOMPARE(editor.last().value("noBackground"), QJsonValue(false));
        QCOMPARE(editor.reports.size(), 2);
    }

    void colourChoiceReportsOnlyWhenChosen()
    {
        Editor editor;
        // The crop, fit and effects differ from a fresh record, so a report that dropped any of
        // them would not match.
        const QJsonObject loaded{ { "cropLeft", 10 }, { "fit", "height" }, { "effects", videoChain() } };
        editor.controls->setConfig(loaded);
        bool opened = false;
        answerColourDialog(QColor(), &opened);
        editor.find<QPushButton>("VideoBackground")->click();
        // Checked before the reports, because an empty list would also result if the dialog had
        // never come up.
        QVERIFY(opened);
        QVERIFY(editor.reports.isEmpty());

        // Reset, or the true from the first round would hide a second dialog that never opened.
        opened = false;
        answerColourDialog(QColor(0x12, 0xab, 0xef), &opened);
        editor.find<QPushButton>("VideoBackground")->click();
        QVERIFY(opened);
        QCOMPARE(editor.reports.size(), 1);
        // The expectation is the loaded record in normalised form with the background alone
        // replaced, so a side effect on another key fails.
        QJsonObject expected = VideoLayout::normalise(loaded);
        expected.insert(QStringLiteral("background"), QStringLiteral("#12abef"));
        QCOMPARE(editor.last(), expected);
        QCOMPARE(editor.find<QPushButton>("VideoBackground")->text(), QStringLiteral("#12abef"));
    }

    // Every edit reports the whole record: the loaded effect chain unchanged, values loaded with
    // more decimals as the spin boxes hold them.
    void editsReportTheWholeRecord_data()
    {
        // One row for each kind of control; the colour button has its own test because it opens a
        // dialog.
        QTest::addColumn<QString>("control");
        QTest::newRow("fit") << "VideoFit";
        QTest::newRow("crop") << "CropRight";
        QTest::newRow("shift") << "VideoShiftY";
        QTest::newRow("rotation") << "VideoRotation";
        QTest::newRow("no background") << "VideoNoBackground";
    }
    void editsReportTheWholeRecord()
    {
        QFETCH(QString, control);
        Editor editor;
        // The crop and shift carry three decimals and are expected back with one, 12.345 as 12.3
        // and -33.333 as -33.3. The colour starts with an alpha pair, which is gone in the report:
        // #80FF0000 comes back as #ff0000.
        const QJsonObject loaded{ { "cropTop", 12.345 }, { "shiftX", -33.333 }, { "background", "#80FF0000" },
                                  { "effects", videoChain() }, { "unknown", 1 } };
        editor.controls->setConfig(loaded);
        QWidget* widget = editor.find(control.toLatin1().constData());
        // The new index or value has to differ from the loaded one, since Qt signals no change for
        // an equal value and no report would come.
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setCurrentIndex(1);
        else if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget))
            spin->setValue(5);
        else
            QTest::mouseClick(widget, Qt::LeftButton);
        QCOMPARE(editor.reports.size(), 1);
        const QJsonObject record = editor.last();
        // Normalising the report again changes nothing, so the owner can store it as it comes.
        QCOMPARE(record, VideoLayout::normalise(record));
        QCOMPARE(record.value("effects").toArray(), VideoLayout::normalise(loaded).value("effects").toArray());
        // Guards the comparison above, which would also hold for two empty chains.
        QCOMPARE(record.value("effects").toArray().size(), 2);
        QCOMPARE(record.value("background").toString(), QStringLiteral("#ff0000"));
        QCOMPARE(record.value("cropTop").toDouble(), 12.3);
        QCOMPARE(record.value("shiftX").toDouble(), -33.3);
    }
};

QTEST_MAIN(VideoLayoutControlsTest)
#include "videolayoutcontrols_test.moc"
