#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Three small rules of the tester's long runs: which abort reasons stop the whole run, whether
// the engines' memory grew during a long case enough to deserve a review, and the steps
// (warm-up, measured, final soak) a long run is made of.
namespace BenchmarkEvent {

struct Step
{
    int caseIndex = 0; // into the planned case list
    int seconds = 0;
    bool measured = false; // false for a warm-up step
    bool finalSoak = false; // only the closing long step
};

// A memory-guard reason protects the machine, so it ends the run, not only the case.
bool haltRunFor(const QString& abortReason);

// Mean combined private memory of 60..120 s against the final minute, from the case's resource
// samples ("elapsedMs", "senderPrivateMiB", "receiverPrivateMiB"). A review flag, not a leak
// verdict: "available", "review", and either "reason" or the figures and their "scope".
QJsonObject memoryAssessment(const QJsonArray& samples);

QList<Step> plan(int caseCount, int longCaseIndex, bool eventProfile, int soakHours, bool quick);

// 0 when every rule holds, else 21..27 for the first one that does not.
int selfTest();

}
