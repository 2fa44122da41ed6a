#pragma once

#include <QtGlobal>

namespace SoundCard {

// Where a playback stream's frames reach the output, read from the sound server's timing
// reports. A report says that the stream frame at the server's read index reaches the output
// once the device has played what it holds: at the report's time plus the device's latency.
// The stream's frames follow on one another at its rate, so one true report places every frame
// of the stream, and two true reports place them alike to a fraction of a millisecond until the
// device itself really moves (it ran dry and started again, the server dropped what it held).
//
// On a busy machine a single report is now and then late by tens or hundreds of milliseconds:
// the server reads the device's position on its device thread, and its main thread stamps the
// answer with the time only once it has a processor again, which places every frame that much
// later. Taken, such a report moves the card's mapping while it sounds, and the card plays a
// stretch twice or skips it. So a report that places the frames elsewhere than the one in use
// is held until the next report: one that agrees with it confirms a move, one that agrees with
// the report in use shows it was wrong. The owner asks for that next report at once.
//
// No lock of its own: the stream's thread alone uses it.
class PlayTimeReports
{
public:
    // Two reports that place the stream's frames further apart than this disagree: far above
    // how two true reports differ (under a millisecond, a device's drift over the seconds
    // between two reports included), and below what moves a sounding card's mapping.
    static constexpr qint64 AgreementNs = 3 * 1000000;

    struct Report
    {
        qint64 steadyNs = 0;  // the report's time on the steady clock
        qint64 latencyNs = 0; // what the device held then, as time
        qint64 readFrame = 0; // the stream frame at the server's read index then
    };

    explicit PlayTimeReports(int rate);

    // A new report: taken when it agrees with the one in use (or there is none) or with the one
    // held; held otherwise, which the result says: the next report is wanted soon.
    bool offer(const Report& report);
    // The report the play times are read from; null before the first one was taken.
    const Report* inUse() const { return taken ? &current : nullptr; }
    // When stream frame `frame` reaches the output by the report in use, which there must be.
    qint64 playNs(qint64 frame) const { return playNs(current, frame); }

private:
    qint64 playNs(const Report& report, qint64 frame) const;
    bool agree(const Report& a, const Report& b) const;

    int rate;
    Report current;
    bool taken = false;
    Report held;
    bool holding = false;
};

}
