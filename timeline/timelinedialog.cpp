/*
 * Runs one modal editing session on a private copy of the selected cue and copies the result into
 * the show if the dialog is accepted. The constructor creates the preview, the timeline and a
 * Session as locals, and the builder functions fill the Session's widget pointers while wiring
 * their lambdas to it by reference. Edits go to the preview's engine, whose changed() signal then
 * refreshes the composition, the sync button and the proxy status. During playback a timer carries
 * the position from the preview to the timeline and the label. Teardown order matters, since the
 * widgets act on locals that end with the constructor.
 */
#include "timeline/timelinedialog.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "media/proxycache.h"
#include "timeline/cueeffectsdialog.h"
#include "timeline/dmxmarkerlist.h"
#include "timeline/fadebutton.h"
#include "timeline/midimarkerpanel.h"
#include "timeline/multitimeline.h"
#include "timeline/proxyprogress.h"
#include "timeline/timelinepreview.h"
#include "timeline/timelinewriteback.h"
#include "ui/inspector/transporticon.h"
#include "video/videocanvas.h"
#include "video/videolayout.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// 25 ms between ticks gives about 40 updates of playhead, picture and levels per second.
constexpr int PreviewTickMs = 25;

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3) + QStringLiteral(" s");
}

QPushButton* button(const QString& caption, const QString& tip, QWidget* parent = nullptr)
{
    auto* made = new QPushButton(caption, parent);
    made->setToolTip(tip);
    return made;
}

// Everything the dialog's controls act on, alive for the whole modal loop.
struct Session
{
    Session(QDialog& dialog, TimelinePreview& preview, MultiTimeline& timeline)
        : dialog(dialog)
        , preview(preview)
        , timeline(timeline)
    {
    }

    QDialog& dialog;
    TimelinePreview& preview;
    MultiTimeline& timeline;
    // The widget pointers stay null until leftColumn() and rightColumn() set them; the Qt parent
    // owns the widgets, not the Session. The evaluate and show functions use them unchecked, so
    // they may run only after their widgets exist.
    QLabel* timeLabel = nullptr;
    VideoCanvas* canvas = nullptr;
    QTabWidget* markerTabs = nullptr;
    DmxMarkerList* dmxList = nullptr;
    MidiMarkerPanel* midiPanel = nullptr;
    QPushButton* syncNow = nullptr;
    QPushButton* disableProxy = nullptr;
    QLabel* proxyStatus = nullptr;
    // Compact JSON of the cue that the proxy status was last worked out for. It starts empty,
    // which no serialised cue equals, so the first evaluateProxy() goes through.
    QByteArray proxyStatusOf;

    // This is the preview's private engine with the edited cue at index 0, not the show's engine.
    Engine& engine() { return preview.engine(); }
    QJsonObject cue() const { return preview.cue(); }
};

// Starts or pauses from the timeline's playhead. A failed toggle shows the engine's lastError and
// leaves the playhead where it was.
void togglePreview(Session& s)
{
    qint64 playhead = s.timeline.playheadMs();
    if (!s.preview.toggle(playhead, s.timeline.timelineOut())) {
        QMessageBox::warning(&s.dialog, QStringLiteral("Playback"), s.engine().lastError, QMessageBox::Ok);
        return;
    }
    // The local playhead differs from the timeline's here when toggle() chose another start
    // position; the timeline then takes it over, so that drawing and sound agree.
    if (playhead != s.timeline.playheadMs()) {
        s.timeline.setPlayheadMs(playhead);
        s.timeline.update();
    }
}

// Unlike togglePreview(), a running preview is stopped here instead of paused; the play button
// uses this, while the pause button and the space bar toggle.
void playOrStop(Session& s)
{
    if (s.preview.stopped())
        togglePreview(s);
    else
        s.preview.stop();
}

void previewTick(Session& s)
{
    // A negative position means there is nothing to follow, so the playhead and the label keep
    // their values.
    const qint64 position = s.preview.follow(s.timeline.timelineOut());
    if (position >= 0) {
        s.timeline.setPlayheadMs(position);
        s.timeline.update();
        s.timeLabel->setText(seconds(position));
    }
    // Opacity and levels are applied on each tick, even without a new position, so edits and seeks
    // show while nothing plays. The levels come last because they are taken at the playhead set
    // just above.
    s.canvas->compositor().setFadeLevel(s.engine().videoOpacity());
    s.canvas->update();
    s.preview.applyLevels(double(s.timeline.playheadMs()), s.timeline.length());
}

// Hands the canvas the cue's layout together with the canvas configuration derived from the cue
// and the preview's project. It runs once while building and again on each changed(), so the
// picture follows edits.
void showComposition(Session& s)
{
    const QJsonObject cue = s.cue();
    s.canvas->compositor().setComposition(cue.value(QStringLiteral("videoLayout")).toObject(),
                                          VideoLayout::configuredCanvas(cue, s.engine().project));
}

// Aligning needs at least two lanes with a sync point. The test is for the key, not its value, so
// a sync point at 0 ms counts: with one such lane the button is off, with a second it turns on.
void evaluateSync(Session& s)
{
    int synced = 0;
    for (const QJsonValue& track : s.cue().value(QStringLiteral("mediaTracks")).toArray())
        if (track.toObject().value(QStringLiteral("settings")).toObject().contains(QStringLiteral("syncMs")))
            ++synced;
    s.syncNow->setEnabled(synced >= 2);
}

// Runs on each changed(), so it first compares the cue's text with the last one and skips the
// proxy lookup when they are equal. QJsonObject keeps its keys sorted, so equal cues give equal
// text.
void evaluateProxy(Session& s)
{
    const QJsonObject cue = s.cue();
    const QByteArray text = QJsonDocument(cue).toJson(QJsonDocument::Compact);
    if (text == s.proxyStatusOf)
        return;
    s.proxyStatusOf = text;
    const bool ready = !ProxyCache::validPath(cue, s.engine().projectPath).isEmpty();
    s.proxyStatus->setText(ready ? I18n::ui(QStringLiteral("Proxy bereit · Wiedergabe nach Speichern mit einem Decoder"))
                                 : I18n::ui(QStringLiteral("Originalspuren · kein aktueller Proxy")));
    // Depends on a non-empty proxy record, not on a valid path, so an outdated proxy can be
    // switched off as well.
    s.disableProxy->setEnabled(!cue.value(QStringLiteral("proxy")).toObject().isEmpty());
}

// The preview is stopped before rendering begins. A cancelled render also returns false; it is
// told apart by its translated error text and gives no warning, so that text must stay the same as
// the one the renderer sets.
void createProxy(Session& s)
{
    s.preview.stop();
    QString error;
    if (!renderProxyWithProgress(s.engine(), &s.dialog, &error) && error != I18n::ui(QStringLiteral("Abgebrochen")))
        QMessageBox::warning(&s.dialog, QStringLiteral("Create Proxy"), error, QMessageBox::Ok);
    evaluateProxy(s);
}

// Sets just the `enabled` flag and keeps the rest of the proxy record. Writing straight into the
// cue array emits no changed(), which is why the status is refreshed by hand.
void switchProxyOff(Session& s)
{
    QJsonObject cue = s.cue();
    QJsonObject proxy = cue.value(QStringLiteral("proxy")).toObject();
    proxy.insert(QStringLiteral("enabled"), false);
    cue.insert(QStringLiteral("proxy"), proxy);
    s.engine().cues.replace(0, cue);
    evaluateProxy(s);
}

// The file dialog has no filter: the kind comes from the button pressed. Cancelling gives an empty
// list, which is passed on as it is.
void importFiles(Session& s, const QString& kind)
{
    const QStringList paths = QFileDialog::getOpenFileNames(&s.dialog, I18n::ui(QStringLiteral("Medien hinzufügen")));
    s.timeline.addFiles(kind, paths);
}

// The window is frameless, so this row stands in for the title bar. It reads the window title
// once, which therefore has to be set before buildWindow(). The "×" rejects, just like Cancel.
QWidget* titleRow(QDialog& dialog)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(dialog.windowTitle());
    heading->setObjectName(QStringLiteral("Heading"));
    auto* close = new QPushButton(QStringLiteral("×"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(heading);
    layout->addStretch();
    layout->addWidget(close);
    return row;
}

QWidget* zoomRow(Session& s)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    // The slider works in hundredths of the zoom factor: 100 is 1.0× and 6400 is 64.0×.
    slider->setRange(100, 6400);
    slider->setValue(100);
    auto* value = new QLabel(QStringLiteral("1.0×"));
    layout->addWidget(new QLabel(QStringLiteral("Zoom")));
    layout->addWidget(slider, 1);
    layout->addWidget(value);
    QObject::connect(slider, &QSlider::valueChanged, row, [&s](int zoom) { s.timeline.setZoom(zoom / 100.0); });
    s.timeline.setZoomHandler([slider, value](double factor) {
        // Without the blocker, moving the slider to match would call setZoom() again with a
        // rounded factor: 1.237 puts the slider at 124, which would come back as 1.24.
        const QSignalBlocker blocker(slider);
        slider->setValue(int(std::llround(factor * 100.0)));
        value->setText(QString::number(factor, 'f', 1) + QStringLiteral("×"));
    });
    return row;
}

QGridLayout* editingGrid(Session& s)
{
    auto* grid = new QGridLayout;
    auto* play = button(QStringLiteral("▶ / ■"), I18n::ui(QStringLiteral("Wiedergabe starten / stoppen")));
    auto* pause = button(I18n::ui(QStringLiteral("Pause")), I18n::ui(QStringLiteral("Pause / Fortsetzen")));
    pause->setIcon(transportIcon(true));
    QObject::connect(play, &QPushButton::clicked, &s.dialog, [&s] { playOrStop(s); });
    QObject::connect(pause, &QPushButton::clicked, &s.dialog, [&s] { togglePreview(s); });
    grid->addWidget(play, 0, 0, 1, 2);
    grid->addWidget(pause, 0, 2, 1, 2);
    // One row per button that stores the playhead under a lane key. A null caption selects the
    // translated sync caption in the loop; row, column and span place the button in the
    // four-column grid.
    const struct { const char* key; const char* caption; const char* tip; int row; int column; int span; } tags[] = {
        { "inMs", "{ in", "In-Punkt der Spur am Playhead setzen", 1, 0, 1 },
        { "outMs", "} out", "Out-Punkt der Spur am Playhead setzen", 1, 1, 1 },
        { "syncMs", nullptr, "Syncpunkt der Spur am Playhead setzen", 2, 0, 2 },
    };
    for (const auto& tag : tags) {
        const QString caption = tag.caption ? QString::fromUtf8(tag.caption) : I18n::ui(QStringLiteral("⌛ Syncpunkt"));
        auto* made = button(caption, I18n::ui(QString::fromUtf8(tag.tip)), &s.dialog);
        // The lambda keeps its own copy of the key, since it runs long after this loop has ended.
        const QString key = QString::fromLatin1(tag.key);
        QObject::connect(made, &QPushButton::clicked, &s.dialog, [&s, key] { s.timeline.tag(key); });
        grid->addWidget(made, tag.row, tag.column, 1, tag.span);
    }
    auto* fadeIn = new FadeButton(QStringLiteral("◿"), QStringLiteral("fadeInMs"));
    auto* fadeOut = new FadeButton(QStringLiteral("◺"), QStringLiteral("fadeOutMs"));
    fadeIn->setToolTip(I18n::ui(QStringLiteral("Fade In am In-Punkt setzen")));
    fadeOut->setToolTip(I18n::ui(QStringLiteral("Fade Out am Out-Punkt setzen")));
    QObject::connect(fadeIn, &QPushButton::clicked, &s.dialog, [&s] { s.timeline.setFade(true); });
    QObject::connect(fadeOut, &QPushButton::clicked, &s.dialog, [&s] { s.timeline.setFade(false); });
    grid->addWidget(fadeIn, 1, 2);
    grid->addWidget(fadeOut, 1, 3);
    s.syncNow = button(I18n::ui(QStringLiteral("Sync now")), I18n::ui(QStringLiteral("Spuren über ihre Syncpunkte ausrichten")));
    QObject::connect(s.syncNow, &QPushButton::clicked, &s.dialog, [&s] { s.timeline.syncTracks(); });
    grid->addWidget(s.syncNow, 2, 2, 1, 2);
    // Sets the first enabled state; it must come after syncNow is created.
    evaluateSync(s);
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), &s.dialog);
    // The space bar works wherever the focus is within this dialog, but not in separate windows
    // opened from it.
    space->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(space, &QShortcut::activated, &s.dialog, [&s] { togglePreview(s); });
    return grid;
}

// Builds the picture, the editing buttons, the marker buttons and the proxy controls. The marker
// lambdas use markerTabs, dmxList and midiPanel, which leftColumn() creates; they are read at the
// click, not here.
QVBoxLayout* rightColumn(Session& s, bool linked)
{
    auto* column = new QVBoxLayout;
    s.canvas = new VideoCanvas;
    s.canvas->setFixedSize(360, 202);
    // From here on the preview's player draws into this canvas, so the sink has to be detached
    // before the canvas is deleted.
    s.preview.setVideoSink(s.canvas->sink());
    column->addWidget(s.canvas);
    column->addLayout(editingGrid(s));
    auto* placeDmx = button(I18n::ui(QStringLiteral("◆ DMX setzen")), I18n::ui(QStringLiteral("Vorlage auswählen und DMX-Marker am Playhead setzen")));
    placeDmx->setObjectName(QStringLiteral("AddDmxMarker"));
    QObject::connect(placeDmx, &QPushButton::clicked, &s.dialog, [&s, placeDmx] {
        // Tab 0 is DMX and tab 1 MIDI, after the order of the addTab() calls in leftColumn();
        // changing that order means changing these indexes too.
        s.markerTabs->setCurrentIndex(0);
        s.dmxList->place(placeDmx);
    });
    auto* placeMidi = button(I18n::ui(QStringLiteral("♪ MIDI setzen")), I18n::ui(QStringLiteral("MIDI-Marker am Playhead auf der MIDI-Spur setzen")));
    placeMidi->setObjectName(QStringLiteral("AddMidiMarker"));
    QObject::connect(placeMidi, &QPushButton::clicked, &s.dialog, [&s] {
        s.markerTabs->setCurrentIndex(1);
        s.midiPanel->addAtPlayhead();
    });
    auto* createProxyButton = new QPushButton(QStringLiteral("Create Proxy"));
    createProxyButton->setObjectName(QStringLiteral("CreateProxy"));
    s.disableProxy = new QPushButton(I18n::ui(QStringLiteral("Proxy deaktivieren")));
    s.disableProxy->setObjectName(QStringLiteral("DisableProxy"));
    s.proxyStatus = new QLabel;
    s.proxyStatus->setWordWrap(true);
    QObject::connect(createProxyButton, &QPushButton::clicked, &s.dialog, [&s] { createProxy(s); });
    QObject::connect(s.disableProxy, &QPushButton::clicked, &s.dialog, [&s] { switchProxyOff(s); });
    for (QWidget* widget : { static_cast<QWidget*>(placeDmx), static_cast<QWidget*>(placeMidi),
                             static_cast<QWidget*>(createProxyButton), static_cast<QWidget*>(s.disableProxy),
                             static_cast<QWidget*>(s.proxyStatus) })
        column->addWidget(widget);
    // For a cue that isn't linked the proxy controls are hidden but still created, because
    // evaluateProxy() writes to them either way.
    for (QWidget* widget : { static_cast<QWidget*>(createProxyButton), static_cast<QWidget*>(s.disableProxy), static_cast<QWidget*>(s.proxyStatus) })
        widget->setVisible(linked);
    column->addStretch();
    return column;
}

QVBoxLayout* leftColumn(Session& s)
{
    auto* column = new QVBoxLayout;
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // Leaves 24 px of room around a small timeline but asks for no more than 380 px: a minimum of
    // 200 gives 224, one of 500 gives 380 and the rest is scrolled.
    area->setMinimumHeight(std::min(s.timeline.minimumHeight() + 24, 380));
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    // The layout gives the timeline a Qt parent although it is a local of the constructor, which
    // has to detach it again before the children are deleted.
    contentLayout->addWidget(&s.timeline);
    contentLayout->addStretch();
    area->setWidget(content);
    column->addWidget(area, 1);
    column->addWidget(zoomRow(s));
    s.timeLabel = new QLabel(QStringLiteral("00:00:00.000"));
    column->addWidget(s.timeLabel);
    s.markerTabs = new QTabWidget;
    s.markerTabs->setObjectName(QStringLiteral("TimelineMarkerTabs"));
    s.dmxList = new DmxMarkerList(s.engine(), s.timeline);
    s.midiPanel = new MidiMarkerPanel(s.engine(), s.timeline);
    s.markerTabs->addTab(s.dmxList, I18n::ui(QStringLiteral("DMX Marker")));
    s.markerTabs->addTab(s.midiPanel, I18n::ui(QStringLiteral("MIDI Marker")));
    column->addWidget(s.markerTabs, 1);
    // The timeline and both marker lists share this handler, so a jump from each of them moves the
    // preview and updates the label without waiting for a tick.
    const auto seek = [&s](qint64 ms) {
        s.preview.seek(ms);
        s.timeLabel->setText(seconds(ms));
    };
    s.timeline.setSeekHandler(seek);
    s.dmxList->setSeekHandler(seek);
    s.midiPanel->setSeekHandler(seek);
    return column;
}

// Save and Cancel end the modal loop through accept() and reject(); the constructor decides by
// that result whether to write back.
QHBoxLayout* bottomRow(Session& s)
{
    auto* row = new QHBoxLayout;
    auto* importAudio = new QPushButton(I18n::ui(QStringLiteral("Import Audio")));
    auto* importVideo = new QPushButton(I18n::ui(QStringLiteral("Import Video")));
    auto* effects = new QPushButton(I18n::ui(QStringLiteral("Cue-Effekte…")));
    QObject::connect(importAudio, &QPushButton::clicked, &s.dialog, [&s] { importFiles(s, QStringLiteral("audio")); });
    QObject::connect(importVideo, &QPushButton::clicked, &s.dialog, [&s] { importFiles(s, QStringLiteral("video")); });
    QObject::connect(effects, &QPushButton::clicked, &s.dialog, [&s] { editCueEffects(s.preview, &s.dialog); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &s.dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &s.dialog, &QDialog::reject);
    row->addWidget(importAudio);
    row->addWidget(importVideo);
    row->addWidget(effects);
    row->addStretch();
    row->addWidget(buttons);
    return row;
}

void buildWindow(Session& s, bool linked)
{
    auto* root = new QVBoxLayout(&s.dialog);
    root->addWidget(titleRow(s.dialog));
    auto* body = new QHBoxLayout;
    body->addLayout(leftColumn(s), 1);
    body->addLayout(rightColumn(s, linked), 0);
    root->addLayout(body, 1);
    auto* hint = new QLabel(I18n::ui(QStringLiteral("Spur anklicken · Playhead ziehen · Leertaste: Start/Pause · Fade klicken: an In/Out setzen · "
                                                    "Griff für Dauer ziehen · Mausrad: Zoom · Spurkopf ziehen: Reihenfolge · Strg+Ziehen: Zeitversatz")));
    hint->setWordWrap(true);
    root->addWidget(hint);
    root->addLayout(bottomRow(s));
    // Nothing has emitted changed() yet, so the first state is set by hand, after both columns
    // have created the widgets involved.
    showComposition(s);
    evaluateProxy(s);
    // Connected last, so that the handler finds the Session's widgets in place.
    QObject::connect(&s.engine(), &Engine::changed, &s.dialog, [&s] {
        showComposition(s);
        evaluateSync(s);
        evaluateProxy(s);
    });
}

// Finds the show's cue by id instead of index, since the list may have changed during the edit.
// The preview's DMX presets are handed over with the cue. False brings the message that the cue
// has been removed.
void writeBack(QDialog& dialog, Engine& show, const QString& id, TimelinePreview& preview)
{
    if (!writeTimelineCue(show, id, preview.cue(), preview.engine().project.value(QStringLiteral("dmxPresets"))))
        QMessageBox::warning(&dialog, QStringLiteral("Timeline"), I18n::ui(QStringLiteral("Der bearbeitete Cue wurde inzwischen entfernt")),
                             QMessageBox::Ok);
}

}

TimelineDialog::TimelineDialog(Engine& engine, QWidget* parent)
    : QDialog(parent)
{
    // With no valid selection the constructor ends before exec(), so no window appears.
    if (engine.selectedIndex < 0 || engine.selectedIndex >= engine.cues.size())
        return;
    const QJsonObject edited = engine.cues.at(engine.selectedIndex).toObject();
    const QString id = edited.value(QStringLiteral("id")).toString();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(1450, 850);
    setWindowTitle(QStringLiteral("Timeline / ") + edited.value(QStringLiteral("name")).toString());
    // The order of these locals counts: C++ destroys them in reverse, so the timeline goes before
    // the preview whose engine it refers to, and the Session before both.
    TimelinePreview preview(engine, edited);
    engine.stopPlayback();
    engine.activeIndex = -1;
    MultiTimeline timeline(preview.engine());
    timeline.setObjectName(QStringLiteral("MultiTimeline"));
    Session session(*this, preview, timeline);
    buildWindow(session, edited.value(QStringLiteral("linked")).toBool());
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, this, [&session] { previewTick(session); });
    tick.start(PreviewTickMs);
    const int result = exec();
    // Ticks use the canvas and the label, so they end before teardown begins.
    tick.stop();
    // Takes the timeline out of the widget tree; otherwise qDeleteAll() below would delete a stack
    // object through its parent.
    timeline.setParent(nullptr);
    preview.stop();
    if (result == QDialog::Accepted)
        writeBack(*this, engine, id, preview);
    // The preview's player lets go of the canvas before the canvas goes, and every widget,
    // shortcut and layout that acts on the preview goes before it.
    preview.setVideoSink(nullptr);
    // A copy is needed because each deleted child removes itself from the list that children()
    // refers to.
    const QObjectList owned = children();
    qDeleteAll(owned);
}

TimelineDialog::~TimelineDialog() = default;
