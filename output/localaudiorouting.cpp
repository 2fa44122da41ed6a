#include "output/localaudiorouting.h"

#include "app/i18n.h"

#include <QAudioSink>

LocalAudioRouting::LocalAudioRouting(QObject* parent)
    : QObject(parent)
{
}

LocalAudioRouting::~LocalAudioRouting()
{
    stop();
}

bool LocalAudioRouting::configure(const QAudioDevice& device, const QJsonObject& cue, QString& error)
{
    stop();
    error = I18n::ui(QStringLiteral("Soundkarten-Kanalrouting konnte nicht gestartet werden"));
    return false;
}

void LocalAudioRouting::stop()
{
    if (!sink)
        return;
    sink->stop();
    delete sink;
    sink = nullptr;
}

void LocalAudioRouting::submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs)
{
    // Without a sink a buffer has nowhere to go and is dropped.
}

void LocalAudioRouting::transport(qint64 positionMs, bool playing, quint64 playbackGeneration, quint64 seekCount,
                                  double masterDb, bool muted, const QJsonArray& sources)
{
    // Without a sink there is no clock to move.
}
