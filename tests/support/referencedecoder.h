#pragma once

// `ffmpeg -re` decoding a file at its own pace into nothing, run beside the show program on the
// same file: the bare decoder the program's processor figures are held against. ffmpeg reports
// the processor time the system accounted to it when it ends (-benchmark), so its figure is
// whole, not the last of a series of samples.

#include <QProcess>
#include <QString>

class ReferenceDecoder
{
public:
    struct Figures
    {
        bool finished = false;
        double cpuSeconds = 0;
        double wallSeconds = 0;
        qint64 frames = 0;
    };

    // Decodes the first `seconds` of the file; returns at once.
    void start(const QString& file, int seconds);
    // Its figures once it ended within the deadline; finished stays false when it failed, did
    // not say its figures, or is still running at the deadline (it is then killed).
    Figures finish(int deadlineMs);

private:
    QProcess process;
};
