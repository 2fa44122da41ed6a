// The one place where the effects engine meets the effect schema.
#include "video/videoeffects.h"

#include "video/effectparameters.h"

namespace VideoEffects {

QJsonArray chain(const QJsonArray& effects)
{
    return EffectParameters::normalise(effects, true);
}

}
