#pragma once

#include "output/externalvideo.h"
#include "runtime/runtimeoutputs.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>
#include <memory>
#include <optional>

class AudioRoutingControls;
class ClipTabs;
class CuePlaybackControls;
class CueTable;
class EffectsControls;
class Engine;
class ProjectLifecycle;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScreen;
class QSlider;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class VideoCanvas;
class VideoLayoutControls;
class WebUpdates;

// The operator's main window of a GUI run, built on the process's one Engine, which it never
// owns. It shows the show (cue list, clip settings, transport, controller preview) and edits it
// only through the engine: list and transport operations through the engine's operations, clip
// settings in place followed by Engine::changed. It never updates its own widgets after an edit;
// every change comes back through Engine::changed and refresh(). GUI thread only.
//
// The window installs three hooks into the engine (output-ready check, decoded-audio consumer,
// audio tap) and removes them first when it goes, before playback stops and its widgets, senders
// and routes go.
class Window : public QMainWindow
{
public:
    explicit Window(Engine& engine);
    ~Window() override;

    // Fills every view from the engine; the end drives the output path.
    void refresh();
    // Engine::changed: at once while nothing plays, at most once per 33 ms while playing.
    void requestRefresh();
    void showPage(int index);
    void setClipSettingsCollapsed(bool collapsed, bool persist);
    // The engine's last error in a warning box titled "Lumorin".
    void error();
    bool runCommand(const QString& action);
    void removeSelectedCues();
    // The timeline editor on the selected cue (modal); nothing without a selected cue.
    void openTimeline();

    // Output path: the preview's composition and crossfade, the routes of the cue runtime, or,
    // without one, the window's own monitor window and sender.
    void updateMonitorOutput();
    void submitExternalFrame();
    QJsonObject externalOutputStatistics(const QString& outputId);
    QJsonObject outputById(const QString& id) const;
    static QString formatOutput(const QJsonObject& output);
    // The video output chooser shared by the cue inspector and the project defaults.
    void fillOutputs(QComboBox* list, const QString& selectedId);

    // Whether the current document may be dropped: asks Save / Discard / Cancel when it has
    // unsaved changes.
    bool mayCloseProject();
    // Loads another project file after the question; a failure leaves the open show as it was.
    void openProject(const QString& path);
    // Writes the show to its file (asking for one when it has none); false when nothing was written.
    bool saveProject();
    // The new-project dialog; true when a new show replaced the old one.
    bool createProject();
    // Saves the cue defaults and the output, DMX and MIDI setup as a project template.
    void saveTemplate();
    // Copies the show with its media into a new folder and continues on that copy.
    void collectProject();
    // Once at start without --project: the last project or the start dialog.
    void startupProjects();
    // The document (project record, cue list, cue defaults) as compact JSON.
    QByteArray projectFingerprint() const;
    // The system settings dialog; a changed language relabels the window at once
    // (windowsettings.cpp).
    void systemSettings();
    // The update check: silent at start-up, with notices when asked for in the dialog.
    void checkUpdates(bool silent);

    // Read by the checks and tests.
    VideoCanvas* preview() const { return previewCanvas; }
    bool isRefreshing() const { return refreshing; }
    int clipSettingsHeightPx() const { return clipSettingsHeight; }
    quint64 refreshCount() const { return refreshes; }

    RuntimeOutputs runtimeOutputs;
    ExternalVideo externalOutput;
    VideoCanvas* monitorWindow = nullptr;
    QString monitorScreenId;
    QString outputStatus;
    bool externalActive = false;
    quint64 outputGeneration = 0;
    qint64 lastPlaybackGeneration = -1;
    qint64 lastSeekCount = -1;
    QJsonObject lastOutputRecord;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Construction (window.cpp, windowplayerpage.cpp, windowinspector.cpp).
    void installEngineHooks();
    void removeEngineHooks();
    QFrame* makeTitleStrip();
    void makeMenus(QVBoxLayout* column);
    QFrame* makeSidebar();
    QWidget* makePlayerPage();
    QWidget* makeCueListPane();
    QWidget* makeClipSettingsRow();
    QWidget* makeAudioRoutingTab();
    QWidget* makeLevelTab();
    QWidget* makeVideoRoutingTab();
    QWidget* makeEndActionTab();
    QFrame* makeMasterPanel();
    QWidget* makeInspector();
    void makePreview();
    QWidget* makeTransportRow();
    QFrame* makeFooter();
    // The sidebar's project pages (stack pages 1, 2 and 3), each built from the engine's current
    // document; the window makes them anew whenever another document is loaded or created.
    QWidget* makeProjectPage();  // windowprojectpage.cpp
    QWidget* makeOutputsPage();  // windowoutputspage.cpp
    QWidget* makeDmxPage();      // windowdmxpage.cpp
    // Makes the project pages anew from the engine's document and shows the cue list.
    void rebuildProjectViews();
    void replacePage(int index, QWidget* page);
    QLabel* addDetailRow(QVBoxLayout* layout, const QString& caption);
    void connectControls();
    void connectShortcuts();
    void makeTray();
    void onSplitterMoved();
    void openUserManual();
    void applyLanguage();  // windowsettings.cpp
    // The media import dialog; the chosen files are added as cues.
    void chooseMedia();

    // Player page wiring (windowwiring.cpp).
    void setCueValue(const QString& key, const QJsonValue& value);
    void updateLinkButtons();
    QList<int> selectedRows() const;
    void linkSelectedCues();
    void unlinkSelectedCue();
    void reloadAudioDevices();
    void fillAudioDevices();
    void onAudioModeChanged(const QString& mode);
    void onClipGainChanged(double db);
    void onClipFaderMoved(int value);
    void onChannelMapChanged(const QJsonArray& map);
    void onPlaybackValuesChanged(const QJsonObject& values);
    void onVideoEffectsChanged(const QJsonArray& chain);
    void onVideoLayoutChanged(const QJsonObject& record);
    void onPreviewFrame();
    void seekToSlider();

    // Refresh steps (windowrefresh.cpp).
    void refreshTable();
    void refreshRowStates();
    void refreshSelection();
    void refreshInspector(const QJsonObject& cue);
    void refreshAudioDevice(const QJsonObject& cue);
    void refreshTransport();
    void refreshFacts(const QJsonObject& inspected);
    void refreshStateAndFooter();

    // Output path (windowoutputs.cpp).
    bool outputReady(const QString& outputId);
    bool routePrepared(const RuntimeOutputs::Route& route) const;
    void updateRuntimeOutputs();
    void updateOwnOutputs();
    void updateOwnSender(const QJsonObject& outputCue, const QJsonObject& output);
    void updateOwnMonitor(const QJsonObject& outputCue, const QJsonObject& output);
    void showOwnMonitor(QScreen* screen, const QJsonObject& outputCue);
    void deliverOutputImage(const QImage& image, const GpuOutputToken& token, qint64 latencyUs);
    void onAudioTap();

    Engine& engine;
    QSystemTrayIcon tray;
    QNetworkAccessManager network;
    std::unique_ptr<WebUpdates> webUpdates;

    bool refreshing = false;
    bool showRemaining = false;
    bool refreshPending = false;
    int clipSettingsHeight = 300;
    bool applyingClipLayout = false;
    bool inspectorDirty = true;
    std::unique_ptr<ProjectLifecycle> lifecycle;
    QJsonArray tableCues;
    bool tableCuesValid = false;
    QString selectedCueId;
    QJsonObject inspectorCue;
    QJsonArray inspectorOutputs;
    quint64 refreshes = 0;
    // What the pause button's icon shows (pause bars, else the play triangle): a refresh draws
    // and sets a new icon only when that changes.
    bool pauseIconShowsPause = true;
    // Set while the title strip moves the window itself: the press point inside the window.
    std::optional<QPoint> manualMoveOffset;
    // The audio tap asks for an output update only while the own sender carries the active
    // cue's embedded audio (decided on the GUI thread); at most one such request waits.
    std::atomic<bool> tapWanted{false};
    std::atomic<bool> tapPending{false};

    QStackedWidget* workspace = nullptr;
    QButtonGroup* navigation = nullptr;
    QLabel* projectName = nullptr;
    CueTable* table = nullptr;
    QWidget* cueListPane = nullptr;
    QHBoxLayout* cueListRow = nullptr;
    QPushButton* linkButton = nullptr;
    QPushButton* unlinkButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* clipRow = nullptr;
    QFrame* clipPanel = nullptr;
    QFrame* clipHeading = nullptr;
    QLabel* clipTitle = nullptr;
    ClipTabs* tabs = nullptr;
    QToolButton* toggleClipSettings = nullptr;
    QComboBox* audioDevice = nullptr;
    QComboBox* audioMode = nullptr;
    QSpinBox* leftChannel = nullptr;
    QSpinBox* rightChannel = nullptr;
    QLabel* channelNote = nullptr;
    AudioRoutingControls* routing = nullptr;
    QDoubleSpinBox* clipGain = nullptr;
    QSlider* clipFader = nullptr;
    QComboBox* videoOutput = nullptr;
    QLabel* outputSummary = nullptr;
    QComboBox* endAction = nullptr;
    CuePlaybackControls* playback = nullptr;
    QWidget* videoLayoutTab = nullptr;
    QWidget* videoEffectsTab = nullptr;
    EffectsControls* audioEffects = nullptr;
    EffectsControls* videoEffects = nullptr;
    VideoLayoutControls* videoLayout = nullptr;
    QFrame* masterPanel = nullptr;
    QLabel* masterLevel = nullptr;
    QSlider* masterFader = nullptr;
    QPushButton* muteButton = nullptr;
    VideoCanvas* previewCanvas = nullptr;
    QLabel* clock = nullptr;
    QLabel* clockCaption = nullptr;
    QSlider* positionSlider = nullptr;
    QPushButton* pauseButton = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* factCue = nullptr;
    QLabel* factOutput = nullptr;
    QLabel* factFormat = nullptr;
    QLabel* factAudio = nullptr;
    QLabel* factGain = nullptr;
    QLabel* footerStatus = nullptr;
};
