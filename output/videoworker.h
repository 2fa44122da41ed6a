#pragma once

#include "output/decklinkoutput.h"
#include "output/externalvideostate.h"
#include "output/ndioutput.h"
#include "output/pacingclock.h"

#include <QImage>
#include <QJsonObject>

#include <atomic>
#include <memory>
#include <thread>

// The video worker of one external output (ExternalVideo::State::run): opens and closes the
// configured device, chooses a frame at every deadline, composes it to the output size, delivers
// it and paces the next deadline; it starts and stops the embedded-audio thread. Everything here
// lives on the worker thread; the State is touched only under its mutex.
class VideoWorker
{
public:
    explicit VideoWorker(ExternalVideo::State& state);
    void run();

private:
    struct Source
    {
        QImage image;
        double fade = 1.0;
        qint64 ptsUs = -1;
        bool valid = false;
    };
    // What a turn copied out of the State under the lock.
    struct Turn
    {
        bool configurationMoved = false;
        QJsonObject configuration;
        qint64 configurationChanges = 0;
        QJsonObject layout;
        qint64 layoutChanges = 0;
        bool waitForPhase = false;
        int queued = 0;
    };

    bool waitForWork(std::unique_lock<std::mutex>& lock);
    Turn takeTurn();
    void selectFrame(Turn& turn, qint64 now);
    void selectLatest();
    void selectQueued(Turn& turn, qint64 now);
    void lockPhase(Turn& turn, qint64 now);
    void chooseByPosition(qint64 reference, qint64 cutoff);
    bool isOpen() const { return ndi.isOpen() || deckLink.isOpen(); }
    void open(const QJsonObject& configuration);
    void openNdi(const QJsonObject& configuration);
    void openDeckLink(const QJsonObject& configuration);
    void startAudio();
    void close();
    bool present(const Turn& turn);
    bool compose(const Turn& turn);
    bool prepareDevice();
    void notePreparation(qint64 durationNs);
    qint64 preparationLead() const;
    void deliver(const Turn& turn, bool prepared);
    void account(qint64 sendStart, qint64 sendEnd, bool success, int polled, int queued);
    void advanceDeadline(qint64 now);
    bool sleepUntil(qint64 deadline, qint64 seenChanges);
    void dropFrames();

    ExternalVideo::State& state;
    QJsonObject configuration;
    int width = 0;
    int height = 0;
    double fps = 25.0;
    bool embeddedAudio = false;
    bool isNdi = false;
    Source source;
    QImage composed;
    bool composedChanged = false;
    qint64 lastSourceKey = -1;
    double lastFade = 1.0;
    qint64 lastLayoutCount = -1;
    qint64 lastPresentedPts = -1;
    PacingClock clock;
    bool phaseLocked = false;
    qint64 seenConfigurationChanges = 0;
    qint64 seenVideoResets = 0;
    qint64 seenTransportEpoch = 0;
    std::unique_ptr<Ndi> runtime;
    NdiOutput ndi;
    DeckLinkOutput deckLink;
    qint64 nextPollTime = 0;
    qint64 preparationPeakNs = 0;
    bool timerActive = false;
    std::thread audioThread;
    std::atomic<bool> audioStop{false};
};
