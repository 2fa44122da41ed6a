// The effect chain editor: what reaches the owner after each operator edit, what setConfig keeps
// of the owner's data, and which controls the pane shows for the selected effect.
#include "ui/inspector/effectscontrols.h"
#include "ui/inspector/effectsliderscale.h"
#include "video/effectparameters.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// Starts from the type's default record and overwrites the given keys, so a test names only what
// it changes. effect("gamma", {{"gamma", 3.0}}) keeps each other default.
QJsonObject effect(const QString& type, const QJsonObject& values = {})
{
    QJsonObject record = EffectParameters::defaults(type);
    for (auto it = values.begin(); it != values.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// A chain of default records in the order given; a type may occur more than once.
QJsonArray chainOf(const QStringList& types)
{
    QJsonArray chain;
    for (const QString& type : types)
        chain.append(effect(type));
    return chain;
}

// Returns a copy, since the row belongs to a list that need not outlive the loop. An unknown type
// or key gives a default-constructed parameter rather than an error.
EffectParameters::Parameter parameter(const QString& type, const QString& key)
{
    for (const EffectParameters::Parameter& row : EffectParameters::parameters(type))
        if (row.key == key)
            return row;
    return {};
}

// Holds an editor for one kind of effect and each chain it reports. The callback holds this, so an
// Editor must not be moved once built.
struct Editor
{
    explicit Editor(bool video)
        : controls(std::make_unique<EffectsControls>(video))
    {
        controls->onChanged = [this](const QJsonArray& chain) { reports << chain; };
        // Shown at a fixed size because some tests click with the mouse: they need laid-out rows
        // and free space below them in the list.
        controls->resize(600, 300);
        controls->show();
    }

    // Without a type it finds any widget by name, which is enough to ask whether it exists or is
    // enabled.
    template<typename T = QWidget>
    T* find(const QString& name) const { return controls->findChild<T*>(name); }
    QListWidget* list() const { return find<QListWidget>("EffectChain"); }
    bool paneShown() const { return find("EffectParameters")->isVisibleTo(controls.get()); }
    bool has(const QString& name) const { return find(name) != nullptr; }
    // Looks into the newest report, so at least one must have arrived.
    QJsonObject reportedAt(int index) const { return reports.last().at(index).toObject(); }

    std::unique_ptr<EffectsControls> controls;
    QList<QJsonArray> reports;
};

// Answers the next modal dialog: picks the choice with the given type (none: cancels). Records
// whether a dialog was there at all.
struct DialogAnswer
{
    // Has to be built before the click that opens the dialog: the timer fires in the dialog's own
    // event loop, while the click has not returned yet. The timer holds this, so the object must
    // live until it has fired.
    explicit DialogAnswer(const QString& type)
    {
        QTimer::singleShot(0, [this, type] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // With no modal dialog nothing is recorded and opened stays false, which is what a
            // test expecting no chooser checks.
            if (!dialog)
                return;
            opened = true;
            auto* choices = dialog->findChild<QListWidget*>(QStringLiteral("EffectChoices"));
            // The types are collected in row order, so an index in offered is also a row in the
            // list.
            for (int row = 0; choices && row < choices->count(); ++row)
                offered << choices->item(row)->data(Qt::UserRole).toString();
            // Read before a row is set, since a choice enables the button.
            okEnabledBeforeChoice = dialog->findChild<QPushButton*>() && dialog->findChildren<QPushButton*>().first()->isEnabled();
            if (type.isEmpty()) {
                dialog->reject();
                return;
            }
            // A type that is not offered gives -1, which leaves no row current; the dialog is then
            // accepted without a choice.
            choices->setCurrentRow(int(offered.indexOf(type)));
            dialog->accept();
        });
    }
    bool opened = false;
    // Starts as true so that a dialog that never came cannot pass for one with its button
    // disabled.
    bool okEnabledBeforeChoice = true;
    QStringList offered;
};

} // namespace

class EffectsControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qApp->setProperty("testLanguage", QStringLiteral("English")); }

    void newEditorIsEmpty()
    {
        const Editor editor(true);
        QCOMPARE(editor.list()->count(), 0);
        QVERIFY(!editor.paneShown());
        QVERIFY(!editor.find("RemoveEffect")->isEnabled());
        QVERIFY(editor.find("AddEffect")->isEnabled());
    }

    void setConfigKeepsOnlyThisKindCappedAtEight_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QJsonArray>("given");
        QTest::addColumn<QStringList>("kept");
        // The two kinds do not mix: a video editor drops both audio effects and ends up empty.
        QTest::newRow("audio chain in a video editor") << true << chainOf({"lowpass", "delay"}) << QStringList{};
        // Only the two known audio types survive, in their order. "blur" is a video effect,
        // "Reverb" has the wrong case and 7 is no object at all.
        QTest::newRow("foreign and unknown types dropped")
            << false << QJsonArray{effect("delay"), effect("blur"), QJsonObject{{"type", "Reverb"}}, effect("reverb"), 7}
            << QStringList{"delay", "reverb"};
        QStringList ten;
        // Distinct types rather than one repeated, so the comparison also shows that the first
        // eight stay and the last two go. It needs at least ten video types.
        for (int i = 0; i < 10; ++i)
            ten << EffectParameters::types(true).at(i);
        QTest::newRow("ten effects keep the first eight") << true << chainOf(ten) << ten.mid(0, 8);
    }
    void setConfigKeepsOnlyThisKindCappedAtEight()
    {
        QFETCH(bool, video);
        QFETCH(QJsonArray, given);
        QFETCH(QStringList, kept);
        Editor editor(video);
        editor.controls->setConfig(given);
        // Dropping or cutting effects on load is not reported: the owner hears only of the
        // operator's edits.
        QVERIFY(editor.reports.isEmpty());
        QCOMPARE(editor.list()->count(), kept.size());
        for (int row = 0; row < kept.size(); ++row)
            QCOMPARE(editor.list()->item(row)->text(), EffectParameters::name(kept.at(row), true));
        QCOMPARE(editor.find("AddEffect")->isEnabled(), kept.size() < 8);
        // Toggling the selected effect is the way to get a report here, and an empty chain has no
        // effect to toggle.
        if (!kept.isEmpty()) {
            // What the editor reports is its chain: the kept effects, normalised.
            editor.find<QCheckBox>("EffectEnabled")->click();
            QCOMPARE(editor.reports.last().size(), kept.size());
            for (int row = 0; row < kept.size(); ++row)
                QCOMPARE(editor.reports.last().at(row).toObject().value("type").toString(), kept.at(row));
        }
    }

    void firstEffectIsSelectedAndNormalisedOnLoad()
    {
        Editor editor(true);
        // The stored 500 lies above the range, so the spin box shows 100. The load corrects the
        // value without reporting it.
        editor.controls->setConfig(QJsonArray{QJsonObject{{"type", "brightness"}, {"schemaVersion", 2}, {"brightnessPct", 500}, {"stray", 1}},
                                              effect("blur")});
        QCOMPARE(editor.list()->currentRow(), 0);
        QVERIFY(editor.paneShown());
        QVERIFY(editor.find("RemoveEffect")->isEnabled());
        QCOMPARE(editor.find<QDoubleSpinBox>("EffectParameter_brightnessPct")->value(), 100.0);
        // radiusPx belongs to the second effect: the pane holds the controls of the selected
        // effect only.
        QVERIFY(!editor.has("EffectParameter_radiusPx"));
        QVERIFY(editor.reports.isEmpty());
    }

    void ownChainHandedBackKeepsSelectionAndControls()
    {
        Editor editor(true);
        editor.controls->setConfig(chainOf({"brightness", "contrast", "gamma"}));
        editor.list()->setCurrentRow(2);
        // Kept to compare later: the same pointer after a reload means that the controls were not
        // rebuilt.
        auto* gamma = editor.find<QDoubleSpinBox>("EffectParameter_gamma");
        QVERIFY(gamma);
        gamma->setValue(2.0);
        QCOMPARE(editor.reports.size(), 1);
        QCOMPARE(editor.reportedAt(2).value("gamma").toDouble(), 2.0);

        // The owner hands back what it was just told. Rebuilding the pane now would take the spin
        // box away from under the operator who is still using it.
        editor.controls->setConfig(editor.reports.last());
        QCOMPARE(editor.list()->currentRow(), 2);
        QCOMPARE(editor.find<QDoubleSpinBox>("EffectParameter_gamma"), gamma);
        // A changed chain from the owner keeps the selected row.
        QJsonArray changed = editor.reports.last();
        // This time row 0 differs, so the editor has something new to load. The selection must
        // still be on row 2, and the report count must stay at one.
        changed[0] = effect("brightness", {{"brightnessPct", 20}});
        editor.controls->setConfig(changed);
        QCOMPARE(editor.list()->currentRow(), 2);
        QCOMPARE(editor.reports.size(), 1);
    }

    void removeSelectsTheNeighbour()
    {
        Editor editor(true);
        editor.controls->setConfig(chainOf({"brightness", "contrast", "gamma"}));
        // Removing the last row leaves no row 2, so the selection moves up to row 1 and the pane
        // changes to contrast.
        editor.list()->setCurrentRow(2);
        editor.find<QPushButton>("RemoveEffect")->click();
        QCOMPARE(editor.reports.last(), chainOf({"brightness", "contrast"}));
        QCOMPARE(editor.list()->currentRow(), 1);
        QVERIFY(editor.has("EffectParameter_contrastPct"));

        // Removing row 0 moves contrast up into its place and keeps a row selected, so the second
        // click removes that one without a new selection.
        editor.list()->setCurrentRow(0);
        editor.find<QPushButton>("RemoveEffect")->click();
        editor.find<QPushButton>("RemoveEffect")->click();
        QCOMPARE(editor.reports.last(), QJsonArray());
        QCOMPARE(editor.list()->count(), 0);
        QVERIFY(!editor.paneShown());
        QVERIFY(!editor.find("RemoveEffect")->isEnabled());
    }

    void addThroughTheChooser()
    {
        Editor editor(false);
        editor.controls->setConfig(chainOf({"lowpass"}));
        {
            // Armed before the click, which returns only after the dialog has been answered and
            // closed.
            DialogAnswer answer(QStringLiteral("delay"));
            editor.find<QPushButton>("AddEffect")->click();
            QVERIFY(answer.opened);
            QCOMPARE(answer.offered, EffectParameters::types(false));
            QVERIFY(!answer.okEnabledBeforeChoice);
        }
        QCOMPARE(editor.reports.size(), 1);
        QCOMPARE(editor.reports.last(), (QJsonArray{effect("lowpass"), effect("delay")}));
        // The new effect goes to the end and is selected at once: the pane shows the delay's
        // feedback and no longer the low-pass filter's cutoff.
        QCOMPARE(editor.list()->currentRow(), 1);
        QVERIFY(editor.has("EffectParameter_feedbackPct"));
        QVERIFY(!editor.has("EffectParameter_cutoffHz"));
        {
            // The braces matter: with round brackets this line would declare a function instead of
            // an object, and no dialog would be answered.
            DialogAnswer cancel{QString()};
            editor.find<QPushButton>("AddEffect")->click();
            QVERIFY(cancel.opened);
        }
        // Cancelling leaves the report count as it was.
        QCOMPARE(editor.reports.size(), 1);
    }

    // The chooser's list takes the focus as the dialog opens, which makes its first row current:
    // that is no choice. OK (and Return) add nothing until the operator picks a type.
    void chooserAddsNothingUntilATypeIsChosen()
    {
        Editor editor(false);
        QVERIFY(QTest::qWaitForWindowExposed(editor.controls.get()));
        // Each flag starts at the value that fails its check, so a dialog that never opens fails
        // the test. They are checked after the click because a failing QVERIFY inside the lambda
        // would leave only the lambda.
        bool listFocused = false;
        bool okBeforeChoice = true;
        bool openAfterReturn = false;
        bool okAfterChoice = false;
        // Runs inside the click below, while the dialog's event loop holds it, so the captured
        // locals are still alive.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->activateWindow();
            auto* choices = dialog->findChild<QListWidget*>(QStringLiteral("EffectChoices"));
            QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            // The focus is what makes the first row current, so the button's state means something
            // only once the list has it.
            listFocused = QTest::qWaitForWindowActive(dialog) && QTest::qWaitFor([choices] { return choices->hasFocus(); }, 5000);
            okBeforeChoice = ok->isEnabled();
            // Clicking a disabled button does nothing. Return is tried as well, since a dialog may
            // take that key as a press of its default button.
            ok->click();
            QTest::keyClick(choices, Qt::Key_Return);
            openAfterReturn = dialog->isVisible();
            // A real click on the row, because becoming current is not enough to count as a
            // choice. Row 2 is the type expected in the report below.
            QTest::mouseClick(choices->viewport(), Qt::LeftButton, {}, choices->visualItemRect(choices->item(2)).center());
            okAfterChoice = ok->isEnabled();
            ok->click();
            // If the dialog is still open it is closed here, otherwise the click that opened it
            // would not return and the test would hang.
            if (dialog->isVisible())
                dialog->reject();
        });
        editor.find<QPushButton>("AddEffect")->click();
        QVERIFY(listFocused);
        QVERIFY(!okBeforeChoice);
        QVERIFY(openAfterReturn);
        QVERIFY(okAfterChoice);
        QCOMPARE(editor.reports.size(), 1);
        // One report with one default record: neither the early OK nor Return left an effect in
        // the chain.
        QCOMPARE(editor.reports.last(), (QJsonArray{effect(EffectParameters::types(false).at(2))}));
    }

    void fullChainOpensNoChooser()
    {
        Editor editor(false);
        QStringList eight;
        // The same type eight times: the limit counts effects, not distinct types.
        for (int i = 0; i < 8; ++i)
            eight << QStringLiteral("delay");
        editor.controls->setConfig(chainOf(eight));
        QVERIFY(!editor.find("AddEffect")->isEnabled());
        DialogAnswer answer(QStringLiteral("reverb"));
        // Called directly, because the disabled button would not pass a click on: the method has
        // to refuse a full chain itself.
        editor.controls->chooseEffect();
        // Lets the timer fire while answer still exists. Without a turn of the event loop, opened
        // would be false whatever the editor did.
        QTest::qWait(20);
        QVERIFY(!answer.opened);
        QVERIFY(editor.reports.isEmpty());

        // Seven effects remain, so there is room for one more.
        editor.find<QPushButton>("RemoveEffect")->click();
        QVERIFY(editor.find("AddEffect")->isEnabled());
    }

    void slopeDecidesTheResonanceRow()
    {
        Editor editor(false);
        // At 6 dB per octave the filter has no resonance to set, so the pane leaves out the q row.
        editor.controls->setConfig(QJsonArray{effect("lowpass", {{"slopeDb", 6}})});
        QVERIFY(!editor.has("EffectParameter_q"));
        auto* slope = editor.find<QComboBox>("EffectParameter_slopeDb");
        QCOMPARE(slope->currentText(), QStringLiteral("6 dB/oct"));
        // The second entry is 12 dB per octave, the slope from which this test expects a q row.
        slope->setCurrentIndex(1);
        QCOMPARE(editor.reports.size(), 1);
        QCOMPARE(editor.reportedAt(0).value("slopeDb").toInt(), 12);
        // Waits instead of checking at once, as the rows may change on a later turn of the event
        // loop.
        QTRY_VERIFY(editor.has("EffectParameter_q"));
        // The combo box is looked up again because the change of rows may have replaced it.
        editor.find<QComboBox>("EffectParameter_slopeDb")->setCurrentIndex(0);
        QTRY_VERIFY(!editor.has("EffectParameter_q"));
        // Two edits, two reports: showing or hiding the q row does not report anything.
        QCOMPARE(editor.reports.size(), 2);
    }

    void sliderScale_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("position");
        QTest::addColumn<double>("value");
        // Halfway between 20 and 20000 Hz on a logarithmic scale is the root of their product,
        // about 632.46 Hz. A linear slider would stand at 10010 Hz there.
        QTest::newRow("logarithmic middle is geometric") << "lowpass" << "cutoffHz" << 500 << std::sqrt(20.0 * 20000.0);
        QTest::newRow("logarithmic ends") << "lowpass" << "cutoffHz" << 1000 << 20000.0;
        // The range runs from -100 to 100, so its linear middle is 0.
        QTest::newRow("linear middle") << "brightness" << "brightnessPct" << 500 << 0.0;
        QTest::newRow("linear start") << "brightness" << "brightnessPct" << 0 << -100.0;
    }
    void sliderScale()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(int, position);
        QFETCH(double, value);
        const EffectParameters::Parameter row = parameter(type, key);
        QVERIFY(std::abs(EffectSliderScale::value(row, position) - value) < 1e-6);
        // The way back: a value has to return to the position it came from, or slider and spin box
        // would push each other along.
        QCOMPARE(EffectSliderScale::position(row, value), position);
        QCOMPARE(EffectSliderScale::position(row, row.maximum * 10), 1000);
        // For the cutoff this is 20 - 1000 = -980, which has no logarithm, so the value must be
        // limited before it is converted.
        QCOMPARE(EffectSliderScale::position(row, row.minimum - 1000), 0);
    }

    void sliderDragReportsWhatTheSpinBoxTakes()
    {
        Editor editor(false);
        editor.controls->setConfig(QJsonArray{effect("lowpass")});
        auto* slider = editor.find<QSlider>("EffectSlider_cutoffHz");
        auto* spin = editor.find<QDoubleSpinBox>("EffectParameter_cutoffHz");
        slider->setValue(500);
        // Position 500 means about 632.46 Hz, but the spin box takes whole hertz. The chain gets
        // the 632 that the operator reads, not the finer slider value.
        QCOMPARE(spin->value(), 632.0);
        QCOMPARE(editor.reportedAt(0).value("cutoffHz").toDouble(), 632.0);
        // The slider follows the spin box's value without echoing a second report.
        QCOMPARE(slider->value(), EffectSliderScale::position(parameter("lowpass", "cutoffHz"), 632.0));
        QCOMPARE(editor.reports.size(), 1);
    }

    void valueOutsideTheRangeIsClamped()
    {
        Editor editor(true);
        editor.controls->setConfig(QJsonArray{effect("brightness")});
        auto* spin = editor.find<QDoubleSpinBox>("EffectParameter_brightnessPct");
        spin->setValue(250);
        // The spin box cuts 250 down to its maximum before it signals, so there is a single report
        // and it already holds 100.
        QCOMPARE(editor.reports.size(), 1);
        QCOMPARE(editor.reportedAt(0).value("brightnessPct").toDouble(), 100.0);
        // What reaches the chain without the spin box is clamped by the schema.
        editor.controls->setParameter("brightnessPct", -400);
        QCOMPARE(editor.reportedAt(0).value("brightnessPct").toDouble(), -100.0);
    }

    void resetKeepsTheEnabledState()
    {
        Editor editor(true);
        // Both values differ from the defaults, so the reset can be seen to change one and leave
        // the other.
        editor.controls->setConfig(QJsonArray{effect("gamma", {{"gamma", 3.0}, {"enabled", false}})});
        QVERIFY(editor.reports.isEmpty());
        QVERIFY(!editor.find<QCheckBox>("EffectEnabled")->isChecked());
        // The reset button is found by its symbol.
        QPushButton* reset = nullptr;
        for (QPushButton* button : editor.controls->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("↺"))
                reset = button;
        reset->click();
        // Compared as a whole record: each parameter is back at its default and only enabled keeps
        // its false.
        QCOMPARE(editor.reports.last(), QJsonArray{effect("gamma", {{"enabled", false}})});
        QCOMPARE(editor.find<QDoubleSpinBox>("EffectParameter_gamma")->value(), 1.0);

        editor.find<QCheckBox>("EffectEnabled")->click();
        // Switched on again, the record equals the plain defaults, so a new effect starts enabled.
        QCOMPARE(editor.reports.last(), QJsonArray{effect("gamma")});
    }

    void clickOnEmptyListSpaceDeselects()
    {
        Editor editor(true);
        editor.controls->setConfig(chainOf({"brightness", "blur"}));
        QListWidget* list = editor.list();
        // Until the window is exposed, the positions of rows and viewport are not reliable targets
        // for a click.
        QVERIFY(QTest::qWaitForWindowExposed(editor.controls.get()));
        // Five pixels above the bottom edge, well below the two rows at the editor's height of
        // 300.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
        QVERIFY(!editor.paneShown());
        QVERIFY(!editor.find("RemoveEffect")->isEnabled());
        // No row is current any more, so Remove has nothing to act on and the pane is hidden.
        QCOMPARE(list->currentRow(), -1);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QVERIFY(editor.paneShown());
        QVERIFY(editor.has("EffectParameter_radiusPx"));
        // Neither deselecting nor selecting is an edit, so the owner hears nothing of it.
        QVERIFY(editor.reports.isEmpty());
    }
};

QTEST_MAIN(EffectsControlsTest)
#include "effectscontrols_test.moc"
