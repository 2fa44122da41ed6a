/*
 * Loads, unloads and inspects null sinks by running pactl and reading what it prints. ExtraSink
 * keeps the printed module number from its constructor, and its destructor hands that number back
 * to unload the same module.
 */
#include "nullsink.h"

#include <QCoreApplication>
#include <QProcess>

namespace NullSinks {

bool pactl(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return false;
    // Trimmed because load-module prints its number with a line end, which must not reach
    // unload-module. On failure the output is left as it was.
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}

int ownStreams()
{
    QByteArray listing;
    if (!pactl({ QStringLiteral("list"), QStringLiteral("sink-inputs") }, &listing))
        return -1;
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    // The quotes belong to the search text: without the closing one, process 12 would also count
    // the streams of process 123.
    return int(listing.count("application.process.id = \"" + pid + "\""));
}

QString channelMap()
{
    const QByteArray map = qgetenv("LUMORIN_NULL8_CHANNEL_MAP");
    return map.isEmpty() ? QStringLiteral("front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right")
                         : QString::fromLatin1(map);
}

ExtraSink::ExtraSink(const QString& name, const QString& map)
    : name(name)
    , map(map)
{
    loaded = pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                     QStringLiteral("channels=8"), QStringLiteral("rate=48000"), QStringLiteral("channel_map=") + map },
                   &module);
}

ExtraSink::~ExtraSink()
{
    // A sink that failed to load has no module number to give back.
    if (loaded)
        pactl({ QStringLiteral("unload-module"), QString::fromLatin1(module) });
}

}
