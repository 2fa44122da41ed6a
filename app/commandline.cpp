/*
 * Looks up options in the argument list by whole-string comparison and turns their values into
 * numbers or sizes. value() and number() both go through optionValue(), so a missing value falls
 * back before it is converted.
 */
#include "app/commandline.h"

#include <utility>

QString optionValue(const QStringList& arguments, const QString& option, const QString& fallback)
{
    const qsizetype at = arguments.indexOf(option);
    // With "--players" as the last argument, at + 1 equals the size, and the fallback is returned
    // instead of reading past the end.
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    return arguments.at(at + 1);
}

CommandLine::CommandLine(QStringList arguments)
    : args(std::move(arguments))
{
}

bool CommandLine::has(const QString& option) const
{
    return args.contains(option);
}

QString CommandLine::value(const QString& option, const QString& fallback) const
{
    return optionValue(args, option, fallback);
}

int CommandLine::number(const QString& option, const QString& fallback) const
{
    return toNumber(value(option, fallback));
}

bool CommandLine::isMeasurementRun() const
{
    static const QStringList measurementOptions = {
        QStringLiteral("--headless"), QStringLiteral("--benchmark-media"),
        QStringLiteral("--manual-capture"), QStringLiteral("--render-check"),
        QStringLiteral("--output-test"), QStringLiteral("--ndi-receive-test"),
        QStringLiteral("--output-probe"),
    };
    // Every argument is tested, including values and the program path, so the position of an
    // option has no influence.
    for (const QString& argument : args) {
        if (measurementOptions.contains(argument) || argument.endsWith(QLatin1String("-self-test")))
            return true;
    }
    return false;
}

bool CommandLine::isCheckRun() const
{
    for (const QString& argument : args) {
        if (argument.endsWith(QLatin1String("self-test")) || argument == QLatin1String("--render-check"))
            return true;
    }
    return false;
}

int CommandLine::toNumber(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : 0;
}

QSize CommandLine::toRaster(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('x'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 2)
        return QSize(-1, -1);
    // "1920x1080" gives 1920 x 1080; "1920x" still has two parts and gives 1920 x 0; "1920X1080"
    // has one part and was turned away above.
    return QSize(toNumber(parts.at(0)), toNumber(parts.at(1)));
}
