#pragma once

#include <QJsonObject>
#include <QScrollArea>

class AudioRoutingControls;
class Engine;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMediaDevices;
class QSpinBox;

// The sidebar's project settings page: the project name, the cue defaults for new media, the
// start values of new DMX channel actions, the external-control dialog and the DMX and MIDI
// status. It is built from the engine's current document and stores nothing until "Apply
// project defaults": then it writes the engine's project and defaults in place and emits
// Engine::changed once. Unapplied edits go with the page. GUI thread only.
class ProjectSettingsPage : public QScrollArea
{
public:
    explicit ProjectSettingsPage(Engine& engine);

    // Stores the page's values; false (with the reason shown on the page and nothing stored)
    // when the DMX universe does not fit its protocol.
    bool apply();

private:
    QGroupBox* makeAudioGroup();
    QGroupBox* makeVideoGroup();
    QGroupBox* makeDmxGroup();
    QLabel* makeStatusLabel();
    void syncAudio();
    void devicesChanged();

    Engine& engine;
    // The cue defaults as the audio controls edit them: mode, device and channel map are
    // collected here until Apply reads them.
    QJsonObject workingCopy;
    QMediaDevices* devices = nullptr;
    QLineEdit* name = nullptr;
    QComboBox* audioDevice = nullptr;
    QComboBox* audioMode = nullptr;
    QSpinBox* leftChannel = nullptr;
    QSpinBox* rightChannel = nullptr;
    AudioRoutingControls* routing = nullptr;
    QDoubleSpinBox* gain = nullptr;
    QComboBox* videoOutput = nullptr;
    QComboBox* endAction = nullptr;
    QDoubleSpinBox* imageDuration = nullptr;
    QComboBox* dmxProtocol = nullptr;
    QSpinBox* dmxUniverse = nullptr;
    QSpinBox* dmxChannel = nullptr;
    QLabel* applyRefusal = nullptr;
};
