#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>

class DirectTriggerPage;
class Engine;
class MidiSettingsWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Shows the external-control settings (DMX network, DMX input as cue control with its direct
// cue triggers, DMX output of timeline markers, MIDI) modally over parent. The dialog edits
// copies; only a successful Save writes the project's "dmxIO", "midiInput" and "midiOutput"
// and emits Engine::changed once, so the DMX and MIDI runtimes reconfigure themselves. True
// when the settings were saved, false when the dialog was cancelled or closed.
bool editDmxSettings(Engine& engine, QWidget* parent);

// The dialog behind editDmxSettings. It reads the engine (project records, cue list) and never
// writes it; editDmxSettings stores what an accepted dialog holds.
class ExternalControlDialog : public QDialog
{
public:
    ExternalControlDialog(const Engine& engine, QWidget* parent = nullptr);

    // Why Save was refused: the warning box's title ("MIDI" or "DMX") and its message.
    struct Refusal
    {
        QString title;
        QString message;
        bool refused() const { return !title.isEmpty(); }
    };

    // The save step without its warning box: checks the MIDI page, then the DMX settings, and
    // on success replaces the working copy of "dmxIO" with the record the controls show.
    // A refusal leaves every control and the working copy as they were.
    Refusal save();

    // The working copy: as read from the project until a save succeeds.
    QJsonObject dmxRecord() const { return dmxIO; }
    QJsonObject midiInput() const;
    QJsonObject midiOutput() const;

private:
    QWidget* networkTab();
    QWidget* receiveTab();
    QWidget* profilePage();
    QWidget* sendTab();
    QWidget* midiTab();
    void fillInterfaces();
    void showProfileLayout();
    void profileChanged();
    void onSave();

    const Engine& engine;
    QJsonObject dmxIO;
    const QString labToolPath;
    QComboBox* localAddress = nullptr;
    QCheckBox* inputEnabled = nullptr;
    QComboBox* inputProtocol = nullptr;
    QSpinBox* inputUniverse = nullptr;
    QCheckBox* inputMulticast = nullptr;
    QLineEdit* sourceAddress = nullptr;
    QSpinBox* startAddress = nullptr;
    QCheckBox* cue16bit = nullptr;
    QCheckBox* masterEnabled = nullptr;
    QSpinBox* triggerOn = nullptr;
    QSpinBox* triggerOff = nullptr;
    QComboBox* inputLoss = nullptr;
    QLabel* profileHelp = nullptr;
    DirectTriggerPage* triggers = nullptr;
    QCheckBox* outputEnabled = nullptr;
    QComboBox* outputMode = nullptr;
    QLineEdit* sacnTarget = nullptr;
    QLineEdit* artnetTarget = nullptr;
    QSpinBox* rate = nullptr;
    QSpinBox* priority = nullptr;
    QComboBox* stopMode = nullptr;
    MidiSettingsWidget* midi = nullptr;
};
