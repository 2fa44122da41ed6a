#include "measure/benchmarkmeasurement.h"

#include <QUuid>

namespace {

const QString Prefix = QStringLiteral("Local\\LumorinBench-");

} // namespace

BenchmarkMeasurement::BenchmarkMeasurement(const QString& name)
{
    if (nameAllowed(name))
        event.open(name);
}

QString BenchmarkMeasurement::nameFromEnvironment()
{
    return qEnvironmentVariable(EnvironmentVariable);
}

// The rest of the name must parse as a UUID in its plain 36-character form, so that the
// name stays a name and can never be made to reach anything else.
bool BenchmarkMeasurement::nameAllowed(const QString& name)
{
    if (!name.startsWith(Prefix))
        return false;
    const QString rest = name.mid(Prefix.size());
    return rest.size() == 36 && !QUuid::fromString(rest).isNull();
}

QString BenchmarkMeasurement::newName()
{
    return Prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool BenchmarkMeasurement::signal()
{
    return event.set();
}
