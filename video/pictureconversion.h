#pragma once

#include <QImage>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QObject;
class QThread;

// Turns a held picture into the image a display shows, on a thread of its own ("Picture
// conversion"), so that a decoded frame's conversion never holds up the GUI thread while it
// paints. Latest wins: a request that has not started yet is replaced by a newer one (counted),
// and only the newest finished image waits for the GUI thread, where `delivered` receives it.
// Created, asked and destroyed on the GUI thread.
class PictureConversion
{
public:
    // What a display shows of a held picture. Pictures of one sequence follow one another;
    // a cleared picture (a stop, a seek) starts the next sequence.
    struct Look
    {
        quint64 serial = 0;
        quint64 sequence = 0;
        bool crossfade = false;
        qint64 outgoingStart = -1;
        double progress = 1.0;
        double fadeLevel = 1.0;
        double outgoingLevel = 1.0;

        // The crossfade's numbers count only while a crossfade runs.
        bool operator==(const Look& other) const;
    };

    struct Request
    {
        Look look;
        // The picture's start time, handed back with its result.
        qint64 startTime = -1;
        // The picture's frame while it is not converted, else its image.
        QVideoFrame frame;
        QImage image;
        // The crossfade's outgoing frame; invalid without a crossfade.
        QVideoFrame outgoing;
    };

    struct Result
    {
        Look look;
        qint64 startTime = -1;
        // The picture converted from its frame; null when the request carried the image.
        QImage converted;
        bool fromFrame = false;
        // What the display shows: the picture, crossfaded over the outgoing one when one runs.
        QImage shown;
    };

    using Delivery = std::function<void(const Result& result)>;

    explicit PictureConversion(Delivery delivered);
    // Waits for the conversion under way, if any (one picture at most); nothing is delivered
    // afterwards.
    ~PictureConversion();
    PictureConversion(const PictureConversion&) = delete;
    PictureConversion& operator=(const PictureConversion&) = delete;

    void request(Request request);
    // Requests replaced before their conversion started.
    quint64 superseded() const;

    // The work itself, the same on any thread.
    static Result convert(const Request& request);

private:
    struct State;

    void deliver();

    const Delivery delivered;
    std::shared_ptr<State> state;
    std::unique_ptr<QObject> receiver;
    std::unique_ptr<QThread> thread;
};
