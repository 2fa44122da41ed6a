#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading the small text files of /proc and /sys, whose size the file system does not report,
// and their "Name:   value unit" lines, as status, meminfo and fdinfo write them.
namespace ProcFields {

struct Field
{
    QByteArray name;
    QByteArray value;
    QByteArray unit;
};

// The whole file, at most 64 KiB; empty when it cannot be read.
QByteArray readSmallFile(const QString& path);

// Every line with a name before a colon, in file order.
QList<Field> fields(const QByteArray& text);

// The value of the "Name:   1234 kB" line, in KiB; nothing when the line is missing or its value
// is not a count of kB.
std::optional<qint64> kibibytes(const QByteArray& text, const QByteArray& name);

// A size with the unit written after it (kB, KiB, MiB, GiB; none means bytes); 0 when the value
// is not a number.
quint64 bytes(const Field& field);

}
