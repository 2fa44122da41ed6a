#pragma once

// Null sinks on the test script's sound server: the pactl calls that load them, the channel
// order of its eight-channel sink, and eight-channel sinks of a test's own.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace NullSinks {

// Runs pactl with the arguments; its trimmed output goes to `output`. False when it fails or
// takes longer than 30 s.
bool pactl(const QStringList& arguments, QByteArray* output = nullptr);

// Streams this process has open on the sound server (its sink inputs); -1 when pactl fails.
int ownStreams();

// The channel order of the script's "lumorin_null8" (LUMORIN_NULL8_CHANNEL_MAP, else Qt's 7.1).
QString channelMap();

// An eight-channel null sink of a test's own, with the channel order it gives; unloaded when
// the object goes.
class ExtraSink
{
public:
    ExtraSink(const QString& name, const QString& map);
    ~ExtraSink();
    ExtraSink(const ExtraSink&) = delete;
    ExtraSink& operator=(const ExtraSink&) = delete;

    const QString name;
    const QString map;
    bool loaded = false;

private:
    QByteArray module;
};

}
