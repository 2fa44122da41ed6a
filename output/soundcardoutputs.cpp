#include "output/soundcardoutputs.h"

#include <QJsonObject>
#include <QMutexLocker>

// STAND-IN: counts what it is given; no device is opened.

namespace {

constexpr qint64 StandInLeadMs = 40;

}

void SoundCardOutputs::setSources(const QJsonArray& records, double, bool)
{
    QMutexLocker lock(&mutex);
    sources = records;
}

void SoundCardOutputs::setClock(const RuntimeClockView& next)
{
    QMutexLocker lock(&mutex);
    clock = next;
}

void SoundCardOutputs::submit(const QString&, const QAudioBuffer&, qint64)
{
    QMutexLocker lock(&mutex);
    ++submitted;
}

qint64 SoundCardOutputs::leadMs() const
{
    return StandInLeadMs;
}

QJsonArray SoundCardOutputs::statistics() const
{
    QMutexLocker lock(&mutex);
    return QJsonArray { QJsonObject { { QStringLiteral("submittedBuffers"), qint64(submitted) },
                                      { QStringLiteral("sources"), sources.size() } } };
}

QString SoundCardOutputs::failure() const
{
    return {};
}
