#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

class CuePicker;
class Engine;
class MappingFocusFilter;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The direct cue triggers of DMX input: a table of channel addresses in the control universe,
// each bound to one cue by its id. The page checks every row against the control profile that
// the owner hands in and against the engine's cue list as it stands at the moment of the check,
// and shows the result in its validation label (dynamic property "valid").
class DirectTriggerPage : public QWidget
{
public:
    DirectTriggerPage(const Engine& engine, int startAddress, bool cue16bit, const QJsonArray& stored,
                      QWidget* parent = nullptr);
    ~DirectTriggerPage() override;

    // Moves the control profile and re-runs the trigger check.
    void setProfile(int startAddress, bool cue16bit);

    // Appends one row from a stored trigger {"address", "cueId"}; an empty object gives the
    // first free address and no cue yet.
    void addRow(const QJsonObject& mapping);

    // Marks every row with its first problem and fills the label; true when no row has one.
    bool check();
    QString validationText() const;

    // One {"address", "cueId"} per row, in row order, as shown.
    QJsonArray mappings() const;

private:
    void buildTable();
    void buildButtons();
    void appendRow(const QJsonObject& mapping);
    void removeCurrentRow();
    void updateRemovable();
    void touchedRow(const QWidget* cell);
    int defaultAddress() const;
    bool inProfile(int address) const;
    QString rowProblem(int row, const QHash<int, int>& holders) const;
    QSpinBox* addressBox(int row) const;
    CuePicker* cueBox(int row) const;

    const Engine& engine;
    int start = 1;
    int cueExtra = 0;
    QTableWidget* table = nullptr;
    QLabel* validationLabel = nullptr;
    QPushButton* removeButton = nullptr;
    MappingFocusFilter* focusFilter = nullptr;
};
