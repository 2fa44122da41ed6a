#pragma once

// How late a marker output acted (a MIDI message left, a DMX level reached the wire) after the
// cue passed the marker's time, judged apart from the machine's waits (cpuwaits.h). A moment is
// judged when the machine kept the test's threads waiting for a processor for less than the bound
// on the median between the marker's time and the output's act, so that the waits cannot have
// made it late or early by all of that; what is judged is its lateness less those waits. A loaded
// machine holds a tick or a report back now and then, so only the median is bounded.

#include "cpuwaits.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

class MarkerLateness
{
public:
    explicit MarkerLateness(double medianBoundMs)
        : boundMs(medianBoundMs)
    {
    }

    // Judges one act at atS of a marker the cue passed at dueS; returns how late it came, as
    // measured, for the log ("(held)" when the waits swallow it).
    QString add(const CpuWaits& waits, double dueS, double atS)
    {
        const bool judged = waits.heldS(dueS, atS) < boundMs / 1000.0;
        if (judged)
            judgedMs.append(waits.lateS(dueS, atS) * 1000.0);
        return QString::number((atS - dueS) * 1000.0, 'f', 1) + (judged ? QString() : QStringLiteral(" (held)"));
    }

    qsizetype judged() const { return judgedMs.size(); }

    // The judged latenesses, for the check's message.
    QString said() const
    {
        QStringList said;
        for (const double ms : judgedMs)
            said.append(QString::number(ms, 'f', 1));
        return said.join(QStringLiteral(", "));
    }

    double earliestMs() const { return *std::min_element(judgedMs.begin(), judgedMs.end()); }

    double medianMs() const
    {
        QList<double> sorted = judgedMs;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype n = sorted.size();
        return (sorted.at((n - 1) / 2) + sorted.at(n / 2)) / 2;
    }

    bool medianWithinBound() const { return medianMs() <= boundMs; }

private:
    const double boundMs;
    QList<double> judgedMs;
};
