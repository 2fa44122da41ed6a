#pragma once

// For tests that tests/ownnetwork.sh runs in a network namespace of their own.

#include <QString>
#include <QtGlobal>

namespace OwnNetwork {

// Empty inside the namespace; else why the test has none, for its skip message.
inline QString missing()
{
    if (qEnvironmentVariableIsSet("LUMORIN_OWN_NETWORK"))
        return {};
    if (qEnvironmentVariableIsSet("LUMORIN_OWN_NETWORK_REFUSED"))
        return QStringLiteral("no network namespace: ") + qEnvironmentVariable("LUMORIN_OWN_NETWORK_REFUSED");
    return QStringLiteral("needs a network namespace of its own: run it through ctest");
}

}
