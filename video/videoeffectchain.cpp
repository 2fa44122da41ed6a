// The one place where the effects engine meets the effect schema.
#include "video/videoeffects.h"

#if __has_include("video/effectparameters.h")
#include "video/effectparameters.h"

namespace VideoEffects {

bool schemaAvailable() { return true; }

QJsonArray chain(const QJsonArray& effects)
{
    return EffectParameters::normalise(effects, true);
}

}

#else

// Not finished: the effect schema is not in this build yet, so no chain survives cleaning and
// every composition runs without effects. Once the schema is merged the branch above is used.
namespace VideoEffects {

bool schemaAvailable() { return false; }

QJsonArray chain(const QJsonArray&)
{
    return {};
}

}

#endif
