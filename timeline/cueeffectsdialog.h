#pragma once

class QWidget;
class TimelinePreview;

// The timeline dialog's cue effects: the audio chain of the preview's cue and, for a cue with
// video, its video chain, edited on a working copy. OK stops the preview, puts the copy in place
// of the preview's cue and announces it on the preview engine; Cancel discards the copy. Nothing
// reaches the show before the timeline dialog's own Save. GUI thread only.
void editCueEffects(TimelinePreview& preview, QWidget* parent);
