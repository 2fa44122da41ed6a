#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class MappingFocusFilter;
class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTableWidget;

// The MIDI page of the external-control settings: input and output ports, the Control Change
// thresholds and the table that maps incoming messages to cue commands. It edits copies of
// the project's "midiInput" and "midiOutput" records and writes nothing back; its owner reads
// inputConfig() and outputConfig() and refuses to save while validation() names a problem.
class MidiSettingsWidget : public QWidget
{
public:
    MidiSettingsWidget(const QJsonObject& input, const QJsonObject& output, const QJsonArray& cues,
                       QWidget* parent = nullptr);
    ~MidiSettingsWidget() override;

    // Appends one table row from a mapping record; an empty object gives the defaults.
    void addMapping(const QJsonObject& mapping);

    // Refills a port combo with the devices of one direction and selects the one that the
    // stored port object {"deviceIndex", "deviceName"} names; a device that is gone stays
    // visible as "unavailable" under its old name.
    static void fillPorts(QComboBox* combo, bool input, const QJsonObject& port);

    QJsonObject inputConfig() const;
    QJsonObject outputConfig() const;
    // The first problem as a translated text; empty when the page is valid.
    QString validation() const;

private:
    void buildForm(const QJsonObject& input, const QJsonObject& output);
    void buildTable();
    void refreshPorts();
    void removeCurrentRow();
    void showValidation();

    const QJsonArray cues;
    QCheckBox* inputEnabled = nullptr;
    QCheckBox* outputEnabled = nullptr;
    QComboBox* inputPort = nullptr;
    QComboBox* outputPort = nullptr;
    QSpinBox* triggerOn = nullptr;
    QSpinBox* triggerOff = nullptr;
    QTableWidget* table = nullptr;
    QLabel* validationLabel = nullptr;
    MappingFocusFilter* focusFilter = nullptr;
};
