#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <functional>

class QAudioDevice;
class QLabel;
class QTableWidget;

// Editor of a cue's channel map: one row per source channel, each choosing the sound-card output
// (1-based, 0 = off) on the cue's audio device. Only outputs the device supports at 48 kHz are
// offered; a stored channel the device cannot offer stays visible as a disabled "Unavailable"
// entry instead of being changed. The widget never touches the engine.
class AudioRoutingControls : public QWidget
{
public:
    explicit AudioRoutingControls(QWidget* parent = nullptr);

    // Loads the cue's map for the device (a null device offers no outputs). The combo boxes are
    // kept while row count, device and output count stay the same.
    void setConfig(const QJsonObject& cue, const QAudioDevice& device);

    // Receives the whole map after an edit.
    std::function<void(const QJsonArray& map)> onChange;

private:
    void rebuildRows(int outputs);
    void showMap();
    void rowEdited(int row);

    QLabel* status = nullptr;
    QTableWidget* table = nullptr;
    QJsonArray map;
    QByteArray deviceId;
    int outputCount = -1;
    bool filling = false;
};
