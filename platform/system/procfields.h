#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading the small text files of /proc and /sys, whose size the file system does not report.
namespace ProcFields {

// The whole file, at most 64 KiB; empty when it cannot be read.
QByteArray readSmallFile(const QString& path);

// The value of a "Name:   1234 kB" line, in KiB; nothing when the line is missing or malformed.
std::optional<qint64> kibibytes(const QByteArray& text, const QByteArray& name);

}
