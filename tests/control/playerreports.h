#pragma once

// When the engine's own player passed a time of its cue, read from outside: its reports of the
// position as the engine announces them, each stamped on a clock the test chooses (the clock its
// capture of the output uses). Shared by the DMX and MIDI marker tests.

#include "engine/engine.h"

#include <QMediaPlayer>
#include <QObject>

#include <algorithm>
#include <functional>

class PlayerReports
{
public:
    // A position the player reported, and the time it was first seen.
    struct Report
    {
        double seenS = 0;
        qint64 positionMs = 0;
    };

    // Records every report of a playing player that moved the position, stamped by nowS, from
    // now until stop() or the destruction.
    PlayerReports(Engine& engine, std::function<double()> nowS)
    {
        connection = QObject::connect(&engine, &Engine::changed, [this, &engine, nowS = std::move(nowS)] {
            const qint64 position = engine.position();
            const bool moved = reports.isEmpty() || position != reports.last().positionMs;
            if (engine.playbackState() == QMediaPlayer::PlayingState && moved)
                reports.append({nowS(), position});
        });
    }
    ~PlayerReports() { stop(); }
    PlayerReports(const PlayerReports&) = delete;
    PlayerReports& operator=(const PlayerReports&) = delete;

    void stop() { QObject::disconnect(connection); }
    const QList<Report>& all() const { return reports; }
    qint64 lastPositionMs() const { return reports.isEmpty() ? -1 : reports.last().positionMs; }

    // When the cue passed timeMs, as the reports tell: each says that the player had reached
    // its position by the time it was seen, so the earliest time at which the first report
    // past timeMs and the reports of the half second before it put the cue there. The player
    // reports in steps of a decoded chunk on a timer of its own, so no one report tells it
    // within a chunk. -1 when no report passed it.
    static double crossedS(const QList<Report>& reports, qint64 timeMs)
    {
        const auto past = std::find_if(reports.begin(), reports.end(), [timeMs](const Report& r) { return r.positionMs >= timeMs; });
        if (past == reports.end())
            return -1;
        double earliest = past->seenS;
        for (auto report = reports.begin(); report <= past; ++report) {
            if (report->seenS >= past->seenS - 0.5)
                earliest = std::min(earliest, report->seenS + double(timeMs - report->positionMs) / 1000.0);
        }
        return earliest;
    }

private:
    QList<Report> reports;
    QMetaObject::Connection connection;
};
