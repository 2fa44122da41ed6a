// The check of the measurement event between two holders of one name: it starts clear, a set
// through one holder is seen by the other and by a holder that opens it afterwards, and a
// rejected name holds no event.
#include "measure/benchmarkmeasurement.h"

int BenchmarkMeasurement::selfTest()
{
    const QString name = newName();
    BenchmarkMeasurement first(name);
    BenchmarkMeasurement second(name);
    if (!first.exists() || !second.exists())
        return 1;
    if (first.isSignalled() || second.isSignalled())
        return 1;
    if (!first.signal() || !second.isSignalled())
        return 2;
    const BenchmarkMeasurement later(name);
    if (!later.exists() || !later.isSignalled())
        return 3;
    const BenchmarkMeasurement unnamed { QString() };
    if (unnamed.exists())
        return 5;
    return 0;
}
