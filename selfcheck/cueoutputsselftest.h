#pragma once

#include <QStringList>

// The check of the road from a triggered cue to its external outputs, with generated media and
// real NDI senders, in seven stages: a sender holds until it has a picture; the test media; the
// cue runtime's output preroll for a plain and a linked cue; a route kept dark during a
// pre-wait; two cues on two routes with a dialog open; a linked loop with a video offset; the
// prepared video heads. Returns 0, 77 without an NDI runtime, or the code of the first failing
// step (350 to 374). Reads "--test-delayed-loop-start", "--test-disable-audio-start-catchup"
// and "--cue-outputs-no-dialog-control" from `arguments`.
int cueOutputsSelfTest(const QStringList& arguments);
