#pragma once

#include <QJsonObject>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QPushButton;
class QVBoxLayout;

// Editor of a cue's composition record ("videoLayout"): fit, rotation with quarter-turn buttons,
// the four crops, the two shifts, the background colour and the no-background switch. It keeps
// the normalised record it shows and reports the whole record after every operator edit. The
// record's effect chain has its own editor; this one passes the chain through as it was loaded.
// GUI thread only.
class VideoLayoutControls : public QWidget
{
public:
    explicit VideoLayoutControls(QWidget* parent = nullptr);

    // Loads a record, normalised first, without reporting it. The record already shown changes
    // nothing, so the refresh that follows the operator's own edit leaves the controls alone.
    void setConfig(const QJsonObject& record);

    // Receives a copy of the normalised record after every operator edit, never after setConfig.
    std::function<void(const QJsonObject& record)> onChanged;

private:
    // The crops' places in `crops`.
    enum Crop { Top, Bottom, Left, Right };

    void buildGrid(QGridLayout* grid);
    // A labelled spin box in one cell of the grid.
    QDoubleSpinBox* addCell(QGridLayout* grid, int row, int column, const char* name, const QString& label, double minimum,
                            double maximum, const QString& tip);
    void buildBackgroundRow(QVBoxLayout* outer);
    void connectEdits();
    void limitOppositeCrops();
    void edited();
    void quarterTurn(double degrees);
    void chooseColour();
    void colourButton();
    void report();

    QJsonObject config;
    QComboBox* fit = nullptr;
    QDoubleSpinBox* rotation = nullptr;
    std::array<QDoubleSpinBox*, 4> crops{};
    std::array<QDoubleSpinBox*, 2> shifts{};
    QCheckBox* noBackground = nullptr;
    QPushButton* background = nullptr;
    QPushButton* turnLeft = nullptr;
    QPushButton* turnRight = nullptr;
    // True while the editor sets its own controls: their change signals are not edits.
    bool guard = false;
};
