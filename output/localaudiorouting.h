#pragma once

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QAudioSink;

// Sound-card channel routing of one engine's decoded audio. It holds a sound-card sink only
// between a successful configure() and stop(); the engine reads active() in place to decide
// whether decoded buffers have to be followed up with the transport state.
//
// This build has no sound-card mixer yet: configure() refuses with a translated message, so the
// routing never becomes active and submit() and transport() see no sink and do nothing, which
// is exactly their behaviour for an unconfigured routing.
class LocalAudioRouting : public QObject
{
public:
    explicit LocalAudioRouting(QObject* parent);
    ~LocalAudioRouting() override;

    // Set by the owner; called on the owner's thread (never the audio thread) with a translated
    // message when the sound-card sink fails.
    std::function<void(const QString& message)> onFailure;

    bool active() const { return sink != nullptr; }

    bool configure(const QAudioDevice& device, const QJsonObject& cue, QString& error);
    void stop();
    void submit(const QString& sourceId, const QAudioBuffer& buffer, qint64 startMs);
    void transport(qint64 positionMs, bool playing, quint64 playbackGeneration, quint64 seekCount, double masterDb,
                   bool muted, const QJsonArray& sources);

private:
    QAudioSink* sink = nullptr;
};
