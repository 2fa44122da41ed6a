#pragma once

#include "video/effectparameters.h"

#include <QJsonArray>
#include <QString>
#include <QWidget>

#include <functional>

class EffectChainList;
class QBoxLayout;
class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;

// Editor of one effect chain: the video chain of a cue's composition or its audio chain. It keeps
// its own copy of the chain, at most EffectParameters::MaximumChainLength effects, each normalised
// by the shared effect schema; every operator edit reports the whole chain through onChanged.
// setConfig is the only way in and reports nothing.
class EffectsControls : public QWidget
{
public:
    EffectsControls(bool video, QWidget* parent = nullptr);

    // Replaces the chain (foreign types dropped, normalised, capped); an unchanged chain keeps the
    // selection and the controls untouched.
    void setConfig(const QJsonArray& config);
    // Refills the list from the chain and selects row (clamped; none when negative or empty).
    void rebuild(int row);
    // Rebuilds the parameter pane for the selected effect.
    void select();
    // The add dialog.
    void chooseEffect();
    // Stores one parameter of the selected effect and reports the chain.
    void setParameter(const QString& key, double value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Receives a copy of the whole chain after every operator edit.
    std::function<void(const QJsonArray& chain)> onChanged;

private:
    void buildToolbar(QBoxLayout* outer);
    void buildPane(QWidget* holder);
    void clearRows();
    void addParameterRows(const QJsonObject& effect);
    void addSlopeRow(const QString& label, const QJsonObject& effect);
    void addSliderRow(const QString& label, const EffectParameters::Parameter& parameter, double value);
    int selectedRow() const;
    void setEnabledState(bool enabled);
    void resetSelected();
    void removeSelected();
    void report();

    const bool video;
    bool updating = false;
    EffectChainList* list = nullptr;
    QWidget* pane = nullptr;
    QLabel* title = nullptr;
    QCheckBox* enabledBox = nullptr;
    QPushButton* resetButton = nullptr;
    QFormLayout* form = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QJsonArray chain;
};
