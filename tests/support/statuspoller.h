#pragma once

// Asks the show program for its status at a steady pace on a thread of its own and keeps every
// answer: how long the program took to answer (its GUI thread serves the API, so this is how
// free that thread is) and what it reported.

#include "apiclient.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

class StatusPoller
{
public:
    struct Sample
    {
        qint64 sentNs = 0;
        qint64 answeredNs = 0;
        int status = 0; // 0: no answer within the deadline
        QString state;
        qint64 positionMs = -1;
        double ms() const { return double(answeredNs - sentNs) / 1e6; }
    };

    StatusPoller(const ApiClient& client, int periodMs);
    ~StatusPoller();

    void start();
    void stop();
    QList<Sample> samples() const;

private:
    void run();

    ApiClient client;
    int periodMs;
    std::atomic<bool> polling { false };
    mutable std::mutex mutex;
    QList<Sample> taken;
    std::thread thread;
};
