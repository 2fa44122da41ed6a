// GO to first sound on the sound card: the built show program, headless on a private
// PulseAudio server, gets "play" over its HTTP API and the null sink's monitor is recorded;
// the time from sending the command to the first recorded sample of the cue is what an
// operator's GO costs in front of an audience. The same harness as the audience test.
//
// A plain program: one show run with a GO every 2 s, so Google Benchmark's iteration model
// fits badly. It prints median and 95th percentile over the GOs.
#include "generatedmedia.h"
#include "monotonicclock.h"
#include "privatesoundserver.h"
#include "showsession.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Gos = 20;
constexpr int CycleMs = 2000; // 1 s of tone, then a stop and silence before the next GO

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * p)];
}

// A GO the recording found no sound for within its cycle: which one, and where it fell against
// the recording's start, so a GO before the first recorded sound is told apart from a lost one.
void reportSilentGo(size_t number, qint64 sentNs, double sinceRecordingMs)
{
    if (sentNs == 0)
        std::fprintf(stderr, "golatency: GO %zu was refused\n", number);
    else
        std::fprintf(stderr, "golatency: GO %zu, %.1f ms after the recording began, found no sound\n", number,
                     sinceRecordingMs);
}

}

// One show run: a GO every 2 s after a first one, the cue selected either right before its GO
// or already right after the previous stop, so that it stands armed for half a second. False
// when a GO found no sound.
bool measure(const char* label, bool armedAhead)
{
    ShowSession session;
    const QString tone = GeneratedMedia::tone(session.folder(), QStringLiteral("tone.wav"), 660, 1, 0.25);
    QString error;
    if (tone.isEmpty() || !session.open(QStringLiteral(LUMORIN_PROGRAM), QJsonArray { ShowSession::cue(tone, 1000) },
                                        QString::fromLatin1(PrivateSoundServer::StereoSink), 2, &error)) {
        std::fprintf(stderr, "golatency: %s\n", qPrintable(error));
        return false;
    }
    const qint64 startNs = MonotonicClock::nowNs() + 1000000000LL;
    std::vector<qint64> goNs;
    if (armedAhead)
        session.command({ { "action", "select" }, { "index", 0 } });
    // Cycle 0 is not measured: the show's first GO finds its cue armed since the project opened,
    // whichever way the run selects it afterwards.
    for (int i = 0; i <= Gos; ++i) {
        MonotonicClock::sleepUntilNs(startNs + qint64(i) * CycleMs * 1000000);
        if (!armedAhead)
            session.command({ { "action", "select" }, { "index", 0 } });
        const ApiClient::Answer go = session.command({ { "action", "play" } });
        if (i > 0)
            goNs.push_back(go.status == 200 ? go.sentNs : 0);
        MonotonicClock::sleepUntilNs(startNs + (qint64(i) * CycleMs + 1500) * 1000000);
        session.command({ { "action", "stop" } });
        if (armedAhead)
            session.command({ { "action", "select" }, { "index", 0 } });
    }
    MonotonicClock::sleepUntilNs(startNs + qint64(Gos + 1) * CycleMs * 1000000);
    session.finish();
    if (session.takes().isEmpty()) {
        std::fprintf(stderr, "golatency: nothing recorded\n");
        return false;
    }
    const ShowSession::Take& take = session.takes().first();
    std::vector<double> onsets;
    for (const auto& range : take.recording.segments(-60, 30))
        onsets.push_back(MonotonicClock::msBetween(0, take.frameNs(range.start)));
    std::vector<double> latencies;
    for (size_t i = 0; i < goNs.size(); ++i) {
        const qint64 go = goNs[i];
        const double goMs = MonotonicClock::msBetween(0, go);
        const auto first = std::find_if(onsets.begin(), onsets.end(), [&](double onset) { return onset >= goMs; });
        if (go != 0 && first != onsets.end() && *first - goMs < CycleMs)
            latencies.push_back(*first - goMs);
        else
            reportSilentGo(i + 1, go, goMs - MonotonicClock::msBetween(0, take.frameNs(0)));
    }
    // In GO order: a trend over the run shows the sound drifting against the clock it was put on.
    std::string each;
    for (double latency : latencies)
        each += QStringLiteral(" %1").arg(latency, 0, 'f', 1).toStdString();
    std::printf("each GO (ms):%s\n", each.c_str());
    std::printf("GO to first sound on the sink, %s, over %zu of %d GOs: median %.1f ms, p95 %.1f ms\n", label,
                latencies.size(), Gos,
                latencies.empty() ? 0.0 : percentile(latencies, 0.5), latencies.empty() ? 0.0 : percentile(latencies, 0.95));
    return latencies.size() == size_t(Gos);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool selected = measure("selected right before the GO", false);
    const bool armed = measure("armed 0.5 s ahead", true);
    return selected && armed ? 0 : 2;
}
