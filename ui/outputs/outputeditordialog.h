#pragma once

#include "ui/outputs/outputrecord.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QScreen;
class QSpinBox;

// Creates or edits one output record (an empty object for a new output) in a modal dialog.
// True when the operator saved: the record then holds what was entered. False when cancelled or
// closed: the record is untouched. GUI thread only.
bool editVideoOutput(QJsonObject& record, QWidget* parent);

// The output editor: the kind rules, the screens Qt reports, the Blackmagic devices and their
// progressive modes from the output probe, and the checks a Save must pass. A refused Save says
// why and keeps everything entered. The dialog reads the record once and writes nothing; its
// caller writes the accepted choice. The device probe runs at most once per dialog, the first
// time a Blackmagic kind is shown; the monitor list follows screens coming and going while the
// dialog is open.
class OutputEditorDialog : public QDialog
{
    Q_OBJECT

public:
    OutputEditorDialog(const QJsonObject& record, QWidget* parent);

    // What the operator entered; complete once the dialog was accepted.
    const OutputRecord::Choice& choice() const { return chosen; }

private:
    void makeWidgets();
    void makeRows();
    void connectWidgets();
    void fillFrameRates();
    void selectFrameRate(const QString& rate);
    void fillMonitors();
    void fillDevices();
    void fillModes();
    void applyKind();
    void applyBlackmagicMode();
    void applyMonitorMode();
    QString kind() const;
    QJsonObject selectedDevice() const;
    QJsonObject selectedMode() const;
    QScreen* selectedScreen() const;
    QString refusal() const;
    void save();

    const QJsonObject record;
    bool probed = false;
    QJsonArray devices;
    OutputRecord::Choice chosen;

    QFormLayout* form = nullptr;
    QLineEdit* name = nullptr;
    QComboBox* kinds = nullptr;
    QComboBox* monitors = nullptr;
    QComboBox* deviceList = nullptr;
    QComboBox* modeList = nullptr;
    QLineEdit* target = nullptr;
    QSpinBox* width = nullptr;
    QSpinBox* height = nullptr;
    QComboBox* frameRates = nullptr;
    QComboBox* pixelFormats = nullptr;
    QCheckBox* embeddedAudio = nullptr;
    QCheckBox* localAudioMirror = nullptr;
    QLabel* hint = nullptr;
};
