#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

// Editor of what happens around and after a cue: pre- and post-wait, looping and what a video
// output shows when the video ends. The end-action combo box belongs to the caller, which fills it
// and handles its edits; it is only placed in this widget's grid. Every edit reports all eight
// playback keys through onChange; the widget never touches the engine.
class CuePlaybackControls : public QWidget
{
public:
    CuePlaybackControls(QComboBox* endAction, QWidget* parent = nullptr);

    // Loads a cue. A reload of the same cue while the focus is inside these controls is skipped,
    // so the refresh caused by the operator's own edit does not overwrite what is being typed.
    void setCue(const QJsonObject& cue, bool hasVideo);
    // Reports the current values; called by every edit of the controls.
    void commit();
    // Shows the texts that are no catalog rows in the current interface language; a switch of
    // the language relabels the catalog texts itself.
    void followLanguage();

    // Receives {preWaitMs, postWaitMs, loopInfinite, loopPlayCount, loopCrossfadeEnabled,
    // loopCrossfadeMs, loopEndAction, videoEndAction}.
    std::function<void(const QJsonObject& values)> onChange;

private:
    void buildEndRow(QVBoxLayout* outer, QComboBox* endAction);
    void buildLoopGroup(QVBoxLayout* outer);
    void buildWaitRow(QVBoxLayout* outer);
    void connectEdits();
    void updateEnabled();

    QDoubleSpinBox* preWait = nullptr;
    QDoubleSpinBox* postWait = nullptr;
    QRadioButton* loopInfinite = nullptr;
    QRadioButton* loopCount = nullptr;
    QSpinBox* playCount = nullptr;
    QCheckBox* crossfade = nullptr;
    QDoubleSpinBox* crossfadeDuration = nullptr;
    QComboBox* finalPass = nullptr;
    QComboBox* videoEnd = nullptr;
    QGroupBox* loopGroup = nullptr;
    QLabel* videoEndCaption = nullptr;
    bool filling = false;
    QString cueId;
};
