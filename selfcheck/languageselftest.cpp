/*
 * Runs the same chain of interface checks once under German and once under English, stopping at
 * the first failure and returning its code. Each pass builds an engine with a single cue, opens a
 * real main window on it and changes widgets in code, then reads the engine's document back to see
 * what arrived there. Modal dialogs are answered by a timer prepared before the blocking call that
 * opens them. The output record edited in the output dialog is carried on into the template round
 * trip, so that step works on what the dialog saved.
 */
#include "selfcheck/languageselftest.h"

#include "app/i18n.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"
#include "timeline/dmxmarkereditor.h"
#include "ui/outputs/outputeditordialog.h"
#include "ui/shell/window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

#include <functional>

namespace {

// Serves both as the wait before the first look for the dialog and as the pause between further
// looks.
constexpr int AnswerDelayMs = 50;

bool german()
{
    return !I18n::english();
}

// Reads the document anew on each call, so a check made after a widget change sees what was
// written, not an older copy. An index past the end gives an empty object.
QJsonObject cue(const Engine& engine, int index = 0)
{
    return engine.cues.at(index).toObject();
}

// Answers the modal dialog that the next call opens: the answer runs once, from the dialog's own
// event loop. The timer goes with this object, so an answer never outlives the step it belongs to.
class DialogAnswer
{
public:
    explicit DialogAnswer(std::function<void(QDialog&)> answer)
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // The lambda holds this object's address, which stays valid because the QTimer member
        // makes the class impossible to copy or move. The timer is single-shot, so only the branch
        // that finds no dialog starts it again.
        QObject::connect(&timer, &QTimer::timeout, [this, answer = std::move(answer)] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                answer(*dialog);
            else
                timer.start(AnswerDelayMs); // not shown yet: ask again rather than leave it open
        });
        // Starting here is early enough: the timeout can't be delivered until an event loop runs,
        // which is the one the modal dialog brings. The object must therefore exist before the
        // dialog is opened.
        timer.start(AnswerDelayMs);
    }

private:
    QTimer timer;
};

QAbstractButton* saveButton(QDialog& dialog)
{
    // Gives null both when the dialog has no button box and when the box has no Save button;
    // callers test for that before clicking.
    auto* box = dialog.findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Save) : nullptr;
}

// The DMX marker editor shows the stored words under the interface language's wording, its
// choice boxes tall enough to hit, and Qt's own Save text in that language.
bool dmxEditorReads(QDialog& dialog)
{
    auto* table = dialog.findChild<QTableWidget*>();
    if (!table)
        return false;
    // A missing row or a cell without a widget gives null here, and the null tests at the front of
    // the return expression catch it before anything is read.
    auto* transition = qobject_cast<QComboBox*>(table->cellWidget(0, 5));
    auto* end = qobject_cast<QComboBox*>(table->cellWidget(0, 9));
    QAbstractButton* save = saveButton(dialog);
    // The item data must hold the stored English word in both languages, while the visible text
    // follows the language. The Save text is searched rather than compared whole, so a leading
    // mnemonic mark does not fail it.
    return transition && end && save && transition->height() >= 30 && end->height() >= 30
        && transition->currentData().toString() == QLatin1String("Fade") && end->currentData().toString() == QLatin1String("Restore")
        && end->currentText() == (german() ? QStringLiteral("Vorheriger Wert") : QStringLiteral("Previous value"))
        && save->text().contains(german() ? QStringLiteral("Speichern") : QStringLiteral("Save"));
}

int catalogStep()
{
    // The catalog is asked with the German wording as its key, so German must give the key back
    // unchanged and English must give the translation.
    const QString expected = german() ? QStringLiteral("Projekteinstellungen") : QStringLiteral("Project settings");
    return I18n::ui(QStringLiteral("Projekteinstellungen")) == expected ? 0 : 180;
}

int endActionSteps(Window& window, const Engine& engine)
{
    auto* endAction = window.findChild<QComboBox*>(QStringLiteral("ClipEndAction"));
    // The entry is looked up by its stored word, not by its visible text, which makes the same
    // search work in both languages. A missing combo box and a missing entry both end as -1.
    const int item = endAction ? endAction->findData(QStringLiteral("Play Next"), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
    if (item < 0)
        return 181;
    // The cue starts with "Stop", so this is a real change of index and the following check can't
    // pass on the old value.
    endAction->setCurrentIndex(item);
    return cue(engine).value(QStringLiteral("endAction")).toString() == QLatin1String("Play Next") ? 0 : 182;
}

// The clip level's fader reads ten steps per dB below 0 dB and a hundred above, on a range
// symmetric around 0; both widgets and the cue follow each other at once.
int levelSteps(Window& window, Engine& engine)
{
    auto* spin = window.findChild<QDoubleSpinBox*>(QStringLiteral("ClipGain"));
    auto* fader = window.findChild<QSlider*>(QStringLiteral("ClipGainFader"));
    if (!spin || !fader || fader->orientation() != Qt::Horizontal || fader->minimum() + fader->maximum() != 0 || fader->value() != 0)
        return 249;
    const auto gain = [&](int index) { return cue(engine, index).value(QStringLiteral("gainDb")).toDouble(); };
    // Below zero ten steps make one dB, so -300 must read -30 dB; above zero a hundred do, so 300
    // further down must read 3 dB.
    fader->setValue(-300);
    if (spin->value() != -30.0 || gain(0) != -30.0)
        return 250;
    fader->setValue(300);
    if (spin->value() != 3.0 || gain(0) != 3.0)
        return 251;
    // The opposite direction: -6 dB is -6 × 10 = -60 steps and 6 dB is 6 × 100 = 600. The row for
    // 0 dB comes last because the final check expects the first cue to be back at zero.
    const struct { double db; int fader; int code; } spinCases[] = { { -6.0, -60, 252 }, { 6.0, 600, 253 }, { 0.0, 0, 254 } };
    for (const auto& step : spinCases) {
        spin->setValue(step.db);
        if (fader->value() != step.fader)
            return step.code;
    }
    if (engine.masterDb != 0.0)
        return 254;
    // A copy of the cue with its own id and level, so that changing the selection has a different
    // value to load.
    QJsonObject other = cue(engine);
    other.insert(QStringLiteral("id"), QStringLiteral("other-gain"));
    other.insert(QStringLiteral("gainDb"), -12);
    engine.cues.append(other);
    // The cue was appended straight to the array, so the change has to be announced by hand before
    // it is selected.
    emit engine.changed();
    engine.select(1);
    if (spin->value() != -12.0 || fader->value() != -120)
        return 255;
    // Had loading the second cue's -12 dB into the widgets written it to the first cue as well,
    // that value would show here instead of 0.
    engine.select(0);
    return spin->value() == 0.0 && fader->value() == 0 ? 0 : 256;
}

int dmxEditorSteps()
{
    QJsonObject marker{ { QStringLiteral("name"), QStringLiteral("Test") },
                        { QStringLiteral("actions"),
                          QJsonArray{ QJsonObject{ { QStringLiteral("protocol"), QStringLiteral("sACN") },
                                                   { QStringLiteral("universe"), 1 },
                                                   { QStringLiteral("channel"), 1 },
                                                   { QStringLiteral("transition"), QStringLiteral("Fade") },
                                                   { QStringLiteral("endAction"), QStringLiteral("Restore") } } } } };
    bool answered = false;
    bool saved = false;
    {
        const DialogAnswer answer([&](QDialog& dialog) {
            // A dialog that reads wrongly is rejected instead of left open, since the call below
            // returns only once the dialog closes.
            answered = dmxEditorReads(dialog);
            if (answered)
                saveButton(dialog)->click();
            else
                dialog.reject();
        });
        saved = editDmxMarker(marker, QJsonObject(), nullptr);
    }
    if (!saved || !answered)
        return 183;
    // Saving must keep the stored English words, also in the German pass where the editor shows
    // translated ones.
    const QJsonObject action = marker.value(QStringLiteral("actions")).toArray().at(0).toObject();
    return action.value(QStringLiteral("transition")).toString() == QLatin1String("Fade")
            && action.value(QStringLiteral("endAction")).toString() == QLatin1String("Restore")
        ? 0
        : 184;
}

// An NDI output that embeds the show's audio offers the local mirror unchecked; the operator
// checks it and saves both flags.
int outputEditorStep(QJsonObject& output)
{
    bool answered = false;
    bool saved = false;
    {
        const DialogAnswer answer([&](QDialog& dialog) {
            auto* embedded = dialog.findChild<QCheckBox*>(QStringLiteral("EmbeddedAudio"));
            auto* mirror = dialog.findChild<QCheckBox*>(QStringLiteral("LocalAudioMirror"));
            QAbstractButton* save = saveButton(dialog);
            // The order matters: each widget is tested for null before it is read. The mirror box
            // must also be visible, not merely present.
            answered = embedded && embedded->isChecked() && mirror && !mirror->isChecked() && mirror->isVisible() && save;
            if (!answered) {
                dialog.reject();
                return;
            }
            mirror->setChecked(true);
            save->click();
        });
        saved = editVideoOutput(output, nullptr);
    }
    return saved && answered && output.value(QStringLiteral("embeddedAudio")).toBool() && output.value(QStringLiteral("localAudioMirror")).toBool()
        ? 0
        : 185;
}

int templateSteps(Engine& engine, const QJsonObject& output)
{
    // The whole array is compared after reading, so a field lost or altered on the way fails the
    // step just as an unreadable template does.
    const QJsonArray outputs{ output };
    engine.project.insert(QStringLiteral("outputs"), outputs);
    SelfCheck::TemporaryFolder folder;
    const QString path = folder.file(QStringLiteral("System.lumorintemplate"));
    if (!folder.isValid() || !writeProjectTemplate(path, engine, nullptr))
        return 186;
    QJsonObject read;
    if (!readProjectTemplate(path, &read, nullptr))
        return 187;
    return read.value(QStringLiteral("project")).toObject().value(QStringLiteral("outputs")).toArray() == outputs ? 0 : 187;
}

int languagePass()
{
    if (const int code = catalogStep())
        return code;
    Engine engine;
    engine.cues = QJsonArray{ QJsonObject{ { QStringLiteral("id"), QStringLiteral("language-cue") },
                                           { QStringLiteral("name"), QStringLiteral("Test") },
                                           { QStringLiteral("mediaPath"), QStringLiteral("missing.wav") },
                                           { QStringLiteral("endAction"), QStringLiteral("Stop") } } };
    // Set before the window is built, so the inspector has a cue to show from the start.
    engine.selectedIndex = 0;
    QJsonObject output{ { QStringLiteral("id"), QStringLiteral("embed") },        { QStringLiteral("name"), QStringLiteral("Program") },
                        { QStringLiteral("kind"), QStringLiteral("NDI") },        { QStringLiteral("target"), QStringLiteral("Lumorin") },
                        { QStringLiteral("embeddedAudio"), true },                { QStringLiteral("localAudioMirror"), false } };
    int code = 0;
    {
        // The window lives only in this block and is gone before the template step uses the
        // engine.
        Window window(engine);
        code = endActionSteps(window, engine);
        if (!code)
            code = levelSteps(window, engine);
        if (!code)
            code = dmxEditorSteps();
        if (!code)
            code = outputEditorStep(output);
    }
    return code ? code : templateSteps(engine, output);
}

}

int languageSelfTest()
{
    SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinLanguageSelfTest"));
    for (const QString& language : { QStringLiteral("Deutsch"), QStringLiteral("English") }) {
        // The property has to be set before Qt's texts are reapplied and before the pass builds
        // any widget, because both depend on the language in force.
        qApp->setProperty("testLanguage", language);
        I18n::applyQtLanguage();
        if (const int code = languagePass())
            return code;
    }
    // An invalid QVariant removes the dynamic property, and the second call brings Qt's own texts
    // back in line with the normal language choice.
    qApp->setProperty("testLanguage", QVariant());
    I18n::applyQtLanguage();
    return 0;
}
