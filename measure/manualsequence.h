#pragma once

#include "measure/manualdemoshow.h"
#include "measure/manualshots.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class Engine;
class QTabWidget;
class QWidget;
struct Waveform;
class Window;

// The fixed walk through the program that the manual's pictures come from: the real main window
// on the demonstration show, its cue list, its clip settings pages with example values, its
// project pages, and every dialog of the manual opened, pictured and closed again. Runs on the
// GUI thread; modal dialogs are answered from timers (ManualDialogHandler). A step that finds
// nothing to act on leaves its picture out; the capture's final check decides.
class ManualSequence
{
public:
    struct Inputs
    {
        QString temporaryFolder;
        ManualDemoShow::Media media;
        ManualDemoShow::Markers markers;
    };

    ManualSequence(Engine& engine, const ManualShots& shots, Inputs inputs);
    ~ManualSequence();

    void run();

private:
    void prepare();
    void cueListShots();
    void clipSettingsShots();
    void clipPageShots(QTabWidget& tabs, int page);
    void windowPageShots();
    void outputEditorShot();
    void timelineShot();
    void externalControlShots();
    void markerEditorShots();
    void settingsAndUpdateShots();
    void projectShots();
    void videoOutputShots();

    // Clicks the first push button of the window with exactly this text, then lets it settle.
    void clickButton(const QString& text);
    // Writes cue 0 and lets every view follow.
    void replaceOpeningCue(const QJsonObject& cue);
    // The pictures of a page scrolled to its end, then back to its start.
    void scrolledShot(QWidget* page, const QString& name);

    Engine& engine;
    const ManualShots& shots;
    const Inputs inputs;
    std::unique_ptr<Window> window;
    QSharedPointer<Waveform> waveform;
};
