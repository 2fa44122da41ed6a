#pragma once

#include <QJsonObject>
#include <QString>

// The files the measurement modes leave behind (reports, progress files, checkpoints) name the
// machine's paths, processors and memory, so, like crash reports, only their owner may read
// them. Each is written whole or not at all: a reader sees the previous file until the new one
// is complete on disk, and a file replaced this way is owner-only afterwards whatever mode the
// old one had.
namespace PrivateReportFile {

enum class Outcome
{
    Written,
    NotOpened,
    Incomplete,
};

// Writes the object as an indented JSON document at path (its folder must exist).
Outcome write(const QString& path, const QJsonObject& object);

}
