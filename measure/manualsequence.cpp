/*
 * Drives the real main window and its dialogs through a fixed series of states and saves a picture
 * of each. prepare() creates the window that the later steps work on, so it has to run first.
 * Steps that change the cues for a picture put them back afterwards, because the following steps,
 * and the project file saved near the end, use the same engine document. For a modal dialog, a
 * step first sets up a ManualDialogHandler and then makes the blocking call; the handler's timer
 * fires inside that call, takes the picture and rejects the dialog, which lets the step go on.
 */
#include "measure/manualsequence.h"

#include "app/i18n.h"
#include "app/projectpaths.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "measure/manualdialoghandler.h"
#include "media/waveform.h"
#include "media/waveformstore.h"
#include "timeline/dmxmarkereditor.h"
#include "timeline/midimarkereditor.h"
#include "timeline/timelinedialog.h"
#include "ui/externalcontroldialog.h"
#include "ui/outputs/outputeditordialog.h"
#include "ui/settings/updateoffer.h"
#include "ui/shell/window.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>

namespace {

constexpr int StepMs = 100;
// With StepMs between looks this limits the wait for the waveform to 80 * 100 ms = 8 seconds.
constexpr int WaveformLooks = 80;
// The timeline builds its preview engine before it shows: it gets longer before its picture.
constexpr int TimelineDelayMs = 200;
// Zero-based positions: the numbering goes on after the three demonstration cues, so 3 to 15 adds
// thirteen cues, named "Stage cue 04" to "Stage cue 16".
constexpr int FirstLiveCue = 3;
constexpr int LastLiveCue = 15;

// Accepts null, because scrolledShot() passes on the result of a cast that may fail.
void scrollToEnd(QScrollArea* area)
{
    if (area)
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

void scrollToStart(QScrollArea* area)
{
    if (area)
        area->verticalScrollBar()->setValue(0);
}

// The values page `page` of the clip settings shows in its picture; other pages keep the cue.
QJsonObject withPageValues(QJsonObject cue, int page)
{
    // Builds one effect record: the schema version and type first, then the given numbers under
    // their own keys.
    const auto effect = [](const char* type, std::initializer_list<std::pair<const char*, double>> values) {
        QJsonObject record{ { "schemaVersion", 2 }, { "type", type } };
        for (const auto& [key, value] : values)
            record.insert(QString::fromLatin1(key), value);
        return record;
    };
    // The page numbers are tab indices of the clip settings, so they must be adapted here and in
    // clipPageShots() when the tabs are reordered.
    if (page == 4) {
        const QJsonObject values{ { "endAction", "Loop" },  { "loopInfinite", false }, { "loopPlayCount", 3 },
                                  { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 1000 }, { "preWaitMs", 250 },
                                  { "postWaitMs", 500 },    { "videoEndAction", "Hold" } };
        // Only the listed keys are overwritten; the cue keeps its id, its media and everything
        // else it holds.
        for (auto it = values.begin(); it != values.end(); ++it)
            cue.insert(it.key(), it.value());
    } else if (page == 6) {
        cue.insert(QStringLiteral("audioEffects"),
                   QJsonArray{ effect("compressor", { { "thresholdDb", -18 }, { "ratio", 4 }, { "attackMs", 6 }, { "releaseMs", 60 }, { "outputDb", 0 } }),
                               effect("lowpass", { { "cutoffHz", 9000 }, { "q", 0.707 }, { "slopeDb", 12 } }) });
    } else if (page == 7) {
        // The nested layout is a copy: it is taken out, given its effects and written back.
        // Without the write-back the cue would stay unchanged, and building a new layout instead
        // would lose its other values.
        QJsonObject layout = cue.value(QStringLiteral("videoLayout")).toObject();
        layout.insert(QStringLiteral("effects"), QJsonArray{ effect("brightness", { { "brightnessPct", 20 } }),
                                                             effect("contrast", { { "contrastPct", 15 } }),
                                                             effect("saturation", { { "saturationPct", 110 } }) });
        cue.insert(QStringLiteral("videoLayout"), layout);
    }
    return cue;
}

// The recent-project entry under a neutral path, so no picture shows a machine's folders.
QString neutralRecentEntry()
{
    return I18n::ui(QStringLiteral("Beispielshow\nDokumente\\Lumorin\\Projects\\Beispielshow.lumorin"));
}

QJsonObject externalOutput(const QString& kind)
{
    return { { "name", kind + QStringLiteral(" Program") }, { "kind", kind }, { "target", "Trevask Lumorin" },
             { "width", 3840 }, { "height", 2160 }, { "fps", "25" }, { "embeddedAudio", true } };
}

} // namespace

// Keeps references to the engine and the picture taker, so both must outlive this object. No
// window is opened until run().
ManualSequence::ManualSequence(Engine& engine, const ManualShots& shots, Inputs inputs)
    : engine(engine)
    , shots(shots)
    , inputs(std::move(inputs))
{
}

// The window goes before the waveform it may still draw.
ManualSequence::~ManualSequence()
{
    window.reset();
    waveform.reset();
}

void ManualSequence::run()
{
    prepare();
    cueListShots();
    clipSettingsShots();
    windowPageShots();
    timelineShot();
    externalControlShots();
    markerEditorShots();
    settingsAndUpdateShots();
    projectShots();
    videoOutputShots();
}

void ManualSequence::prepare()
{
    window = std::make_unique<Window>(engine);
    // Has to be set before show(), which reads it to decide whether the window takes the focus.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    shots.showPoster(*window);
    // The cue list's waveform is worth waiting for, but the pictures go on without it.
    waveform = WaveformStore::instance()->request(inputs.media.wav);
    // Each look runs an event loop for 100 ms, so the window goes on working meanwhile; the loop
    // ends as soon as the waveform is ready.
    for (int look = 0; look < WaveformLooks && !waveform->ready; ++look)
        ManualShots::wait(StepMs);
}

void ManualSequence::cueListShots()
{
    shots.save(*window, QStringLiteral("cue-list"));
    // This copy is what the step restores at its end; the cues added below exist for one picture
    // only.
    const QJsonArray demonstration = engine.cues;
    for (int n = FirstLiveCue; n <= LastLiveCue; ++n) {
        const QString name = QStringLiteral("Stage cue %1").arg(n + 1, 2, 10, QLatin1Char('0'));
        engine.cues.append(ManualDemoShow::makeCue(engine, QStringLiteral("live-%1").arg(n), name, inputs.media.avi));
    }
    // The array is changed directly, so the signal has to be sent by hand for the views to follow.
    emit engine.changed();
    window->setClipSettingsCollapsed(true, false);
    ManualShots::wait(StepMs);
    shots.save(*window, QStringLiteral("cue-list-live"));
    window->setClipSettingsCollapsed(false, false);
    engine.cues = demonstration;
    emit engine.changed();
}

void ManualSequence::clipSettingsShots()
{
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("ClipTabs"));
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("CueSettingsSplitter"));
    if (!tabs || !splitter)
        return;
    splitter->setSizes({ 200, 450 });
    ManualShots::wait(StepMs);
    // Starts at 1, so the first tab gets no "clip-0" picture here.
    for (int page = 1; page < tabs->count(); ++page) {
        // The untouched cue is kept for each page and written back after its pictures, so the loop
        // values of page 4 do not show up on page 6. Cue 0 must exist.
        const QJsonObject opening = engine.cues.at(0).toObject();
        replaceOpeningCue(withPageValues(opening, page));
        tabs->setCurrentIndex(page);
        clipPageShots(*tabs, page);
        replaceOpeningCue(opening);
    }
    tabs->setCurrentIndex(0);
    splitter->setSizes({ 400, 300 });
}

// The end action and video layout pages get a second picture of their lower part.
void ManualSequence::clipPageShots(QTabWidget& tabs, int page)
{
    shots.save(*window, QStringLiteral("clip-%1").arg(page));
    if (page == 4)
        scrolledShot(tabs.widget(page), QStringLiteral("clip-4-loop"));
    else if (page == 5)
        scrolledShot(tabs.widget(page), QStringLiteral("clip-5-background"));
}

// When the page is not a scroll area both scroll calls do nothing and the picture shows the page
// as it stands.
void ManualSequence::scrolledShot(QWidget* page, const QString& name)
{
    auto* area = qobject_cast<QScrollArea*>(page);
    scrollToEnd(area);
    shots.save(*window, name);
    scrollToStart(area);
}

void ManualSequence::replaceOpeningCue(const QJsonObject& cue)
{
    engine.cues.replace(0, cue);
    emit engine.changed();
}

void ManualSequence::windowPageShots()
{
    // Buttons are found by their visible text, so the key is translated in the same way as the
    // interface; a changed label has to be changed here too.
    clickButton(I18n::ui(QStringLiteral("Projekteinstellungen")));
    shots.save(*window, QStringLiteral("project-settings"));
    // The search covers the whole window, including pages that are hidden at the moment. Only
    // visible areas are scrolled, and the inspector is left where it is.
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        if (area->isVisible() && area->objectName() != QLatin1String("InspectorScroll"))
            scrollToEnd(area);
    }
    shots.save(*window, QStringLiteral("marker-defaults"));
    // The sidebar names this page alike in both languages.
    clickButton(QStringLiteral("Screens / Outputs"));
    shots.save(*window, QStringLiteral("outputs"));
    // A row has to be selected before outputEditorShot() runs, because the edit button acts on the
    // selected output.
    for (QListWidget* list : window->findChildren<QListWidget*>()) {
        if (list->isVisible())
            list->setCurrentRow(0);
    }
    outputEditorShot();
    clickButton(I18n::ui(QStringLiteral("DMX-Marker")));
    shots.save(*window, QStringLiteral("marker-library"));
    clickButton(I18n::ui(QStringLiteral("Cue-Liste")));
}

// The outputs page's edit button opens the editor of the selected output, "Main Screen".
void ManualSequence::outputEditorShot()
{
    const QString edit = I18n::ui(QStringLiteral("Bearbeiten"));
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // The visibility check passes over buttons with the same text on pages that are not shown.
        if (button->isVisible() && button->text() == edit) {
            // The handler must be a named local made before the click: click() returns only once
            // the dialog is closed, and a temporary would take its timer with it before the dialog
            // opens.
            const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
                shots.save(dialog, QStringLiteral("output-editor"));
                dialog.reject();
            });
            button->click();
            return;
        }
    }
}

void ManualSequence::timelineShot()
{
    // A negative index means that no cue is selected, so there is nothing to open a timeline for.
    if (engine.selectedIndex < 0)
        return;
    const ManualDialogHandler handler(TimelineDelayMs, [this](QDialog& dialog) {
        // The dialog has video canvases of its own, which the poster given to the main window in
        // prepare() did not reach.
        shots.showPoster(dialog);
        shots.save(dialog, QStringLiteral("timeline"));
        dialog.reject();
    });
    // Nothing is called on the object afterwards: its constructor is the blocking call during
    // which the handler has to fire.
    const TimelineDialog timeline(engine, window.get());
}

// One dialog, five pictures: the network page, the receiving page with its profile and then its
// direct triggers, the sending page and the MIDI page.
void ManualSequence::externalControlShots()
{
    const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
        shots.save(dialog, QStringLiteral("dmx-network"));
        // The search without a name yields the least deeply nested tab widget, the dialog's main
        // pages; the inner one is fetched by its object name.
        auto* pages = dialog.findChild<QTabWidget*>();
        auto* sections = dialog.findChild<QTabWidget*>(QStringLiteral("ReceiverSections"));
        if (pages) {
            pages->setCurrentIndex(1);
            shots.save(dialog, QStringLiteral("dmx-profile"));
            if (sections)
                sections->setCurrentIndex(1);
            shots.save(dialog, QStringLiteral("dmx-triggers"));
            pages->setCurrentIndex(2);
            shots.save(dialog, QStringLiteral("dmx-output"));
            pages->setCurrentIndex(3);
            shots.save(dialog, QStringLiteral("midi-settings"));
        }
        dialog.reject();
    });
    editDmxSettings(engine, window.get());
}

void ManualSequence::markerEditorShots()
{
    {
        // The inner scope ends this handler before the next one starts. If its dialog never
        // opened, it would otherwise keep looking and could picture the following dialog under the
        // wrong name.
        const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
            shots.save(dialog, QStringLiteral("midi-marker"));
            dialog.reject();
        });
        // The editor gets a local copy, so the marker held in the inputs stays as it was built.
        QJsonObject marker = inputs.markers.midiDemo;
        editMidiMarker(marker, window.get());
    }
    const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
        shots.save(dialog, QStringLiteral("marker-editor"));
        dialog.reject();
    });
    QJsonObject marker = inputs.markers.ambient;
    editDmxMarker(marker, engine.project.value(QStringLiteral("dmxDefaults")).toObject(), window.get());
}

void ManualSequence::settingsAndUpdateShots()
{
    {
        const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
            shots.save(dialog, QStringLiteral("system-settings"));
            dialog.reject();
        });
        window->systemSettings();
    }
    const QString release = QString::fromLatin1(UpdateCheck::ArchivePath) + QStringLiteral("0.1.28/");
    // The offer is filled in by hand, so the picture does not depend on a release being found.
    UpdateCheck::Release offer;
    offer.version = QStringLiteral("0.1.28");
    offer.url = UpdateCheck::siteUrl(release + QStringLiteral("TrevaskLumorin-0.1.28-setup.exe"));
    offer.notes = UpdateCheck::siteUrl(release + QStringLiteral("notes.html"));
    const ManualDialogHandler handler(
        StepMs,
        [this](QDialog& box) {
            shots.save(box, QStringLiteral("update-download"));
            // Only a message box is accepted here; while another kind of dialog is the active
            // modal one, the handler goes on looking.
            box.reject();
        },
        ManualDialogHandler::Kind::MessageBox);
    // The callback only reports success and opens nothing.
    UpdateCheck::available(window.get(), offer, [](const QUrl&) { return true; });
}

void ManualSequence::projectShots()
{
    const QString templatePath = QDir(templateDirectory()).filePath(QStringLiteral("Tour-System.lumorintemplate"));
    // The template is written and made the favourite before createProject(), so that the
    // new-project dialog can already find it.
    writeProjectTemplate(templatePath, engine, nullptr);
    QSettings().setValue(QStringLiteral("favoriteTemplate"), templatePath);
    {
        const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
            shots.save(dialog, QStringLiteral("new-project"));
            dialog.reject();
        });
        window->createProject();
    }
    const QString showPath = QDir(inputs.temporaryFolder).filePath(QStringLiteral("Beispielshow.lumorin"));
    // The show is saved and remembered before startupProjects(), so the list has an entry to
    // display.
    engine.save(showPath);
    rememberProject(showPath);
    const ManualDialogHandler handler(StepMs, [this](QDialog& dialog) {
        for (QListWidget* list : dialog.findChildren<QListWidget*>()) {
            // Only the displayed text of each row is replaced. The dialog is then rejected, so no
            // row is opened under its new text.
            for (int row = 0; row < list->count(); ++row)
                list->item(row)->setText(neutralRecentEntry());
        }
        shots.save(dialog, QStringLiteral("recent-projects"));
        dialog.reject();
    });
    window->startupProjects();
}

void ManualSequence::videoOutputShots()
{
    for (const QString& kind : { QStringLiteral("NDI"), QStringLiteral("UltraStudio") }) {
        QJsonObject record = externalOutput(kind);
        const QString name = kind == QLatin1String("NDI") ? QStringLiteral("output-ndi") : QStringLiteral("output-blackmagic");
        // Each round has its own handler and record. The name is captured by value, so the picture
        // gets the file name of its round: "NDI" is saved as "output-ndi", the other kind under
        // the second name.
        const ManualDialogHandler handler(StepMs, [this, name](QDialog& dialog) {
            shots.save(dialog, name);
            dialog.reject();
        });
        editVideoOutput(record, window.get());
    }
}

void ManualSequence::clickButton(const QString& text)
{
    // Hidden buttons count as well, unlike in outputEditorShot(). The loop stops after the first
    // click, so pointers collected before it are not used once the click has changed the window.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            break;
        }
    }
    ManualShots::wait(StepMs);
}
