#pragma once

#include <QImage>

// A crossfade's picture for the processor painter and composer: the current picture weighted over
// the outgoing one so that the two weights add up to one. The overall level is applied later by
// whoever draws the result. Pure image work: any thread may call it.
namespace CrossfadeImage {

// `progress` runs from 0 (all outgoing) to 1 (all current). The outgoing picture is stretched to
// the current one's size. A null outgoing picture leaves only the weighted current one.
QImage compose(const QImage& current, const QImage& outgoing, double progress, double fadeLevel, double outgoingLevel);

}
