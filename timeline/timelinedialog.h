#pragma once

#include <QDialog>

class Engine;

// The modal editor of one cue: the show's selected cue is copied into a private preview engine
// (TimelinePreview), edited there on the multi-track timeline with its DMX and MIDI marker
// lists, previewed, and written back into the show only on Save, found again by its id. Cancel,
// "×" or a reject from outside leave the show's cues and presets untouched.
//
// The whole edit runs inside the constructor: it stops the show's playback, builds the window,
// runs the modal loop, writes back on Save and, still inside, stops and releases the preview's
// players and sound-card streams before any of its widgets or the preview engine go. Construct
// it as a local object; with no cue selected in the show it opens nothing. GUI thread only.
class TimelineDialog : public QDialog
{
public:
    TimelineDialog(Engine& engine, QWidget* parent = nullptr);
    ~TimelineDialog() override;
};
