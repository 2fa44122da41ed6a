#pragma once

#include <QList>

class MultiTimeline;
class QWidget;

// The small controls in the label column of each lane, children of the timeline: a toggle that
// mutes an audio lane or hides any other lane, and on audio lanes a gain field (-60..12 dB) and
// a button that sets a gain point at the playhead. Each control is built with its lane's index
// and state before it is connected, so building writes nothing into the cue; the timeline
// rebuilds them whenever the lane list changes, so an index never outlives its lane.
namespace TimelineLaneControls {

QList<QWidget*> build(MultiTimeline& timeline);

}
