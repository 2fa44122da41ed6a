#pragma once

#include <QString>

// Milliseconds as hh:mm:ss.mmm; hours have at least two digits and no upper limit.
QString clockText(qint64 ms);
