#pragma once

// The media benchmark's processor figures beside a bare decoder's on the same file in the same
// run: each one's processor time per played second and per frame, and the ratio of the two,
// which says what the program's playback path costs over decoding alone. There is no goal.

#include "referencedecoder.h"

#include <QJsonObject>
#include <QString>

struct CpuSideBySide
{
    // From the report of `--benchmark-media`: its processor share of the machine over its
    // measured time, and the frames all its streams counted.
    double programCpuSeconds = 0;
    double programSeconds = 0;
    qint64 programFrames = 0;
    ReferenceDecoder::Figures decoder;

    static CpuSideBySide of(const QJsonObject& benchmarkReport, const ReferenceDecoder::Figures& decoder);

    double programCorePercent() const;
    double decoderCorePercent() const;
    // The program's share of a core over the decoder's, and its processor time per frame over
    // the decoder's; 0 where a side has nothing to compare.
    double ratioPerSecond() const;
    double ratioPerFrame() const;
    // Both sides measured something, and both ratios are numbers above 0.
    bool complete() const;
    // The figures as one line, for the run's output.
    QString text() const;
};
