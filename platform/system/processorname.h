#pragma once

#include <QString>

// The name of the machine's first processor as the system tells it ("model name" in the
// cpuinfo file below `procRoot`; the board's "Hardware" line where a processor has no model
// name), white space at both ends removed; empty when it cannot be read.
namespace ProcessorName {

QString read(const QString& procRoot = QStringLiteral("/proc"));

}
