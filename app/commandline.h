#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// The value of a value option: the argument right after the first argument that equals the
// option exactly, taken unchanged even when it begins with "--"; the fallback when the option
// is absent or is the last argument.
QString optionValue(const QStringList& arguments, const QString& option, const QString& fallback);

// The show program's argument list (program path first) and the rules every mode reads it by.
class CommandLine
{
public:
    explicit CommandLine(QStringList arguments);

    const QStringList& arguments() const { return args; }

    // Present when some argument equals the option exactly; position does not matter.
    bool has(const QString& option) const;
    QString value(const QString& option, const QString& fallback) const;
    // Base-10 integer of the value; a non-number or a value outside 32-bit signed reads as 0.
    int number(const QString& option, const QString& fallback) const;

    // Decides whether video renders on the processor by default.
    bool isMeasurementRun() const;
    // Skips the single-instance hand-off, the API of a GUI run and the DMX/MIDI runtimes.
    bool isCheckRun() const;

    static int toNumber(const QString& text);
    // "WIDTHxHEIGHT" split at each lower-case x with empty parts kept; anything but exactly two
    // parts is the invalid size -1 x -1.
    static QSize toRaster(const QString& text);

private:
    QStringList args;
};
