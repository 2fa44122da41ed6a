#pragma once

#include <QImage>
#include <QJsonObject>

#include <memory>

class ExternalVideo;

// The first step of the cue outputs check: a sender holds back until it has been given a
// picture, and sends once it has one. The sender is seen only through what it counts, so the
// step runs as well on a sender that is broken on purpose.
namespace CueOutputsSender {

// What the step needs of a sender: hand it a picture, read how many frames it sent.
class Sender
{
public:
    virtual ~Sender() = default;
    virtual void submit(const QImage& picture) = 0;
    virtual qint64 sentFrames() const = 0;
};

// A real external sender configured with `record`; its worker is joined when it goes.
std::unique_ptr<Sender> externalSender(const QJsonObject& record);

// The output record of the step: 320 x 180 NDI at 25 fps with embedded audio.
QJsonObject holdRecord();

// How long the step watches the idle sender before its first picture, and how long a sender
// may take to count its first frame (a loaded machine included) before the step fails.
inline constexpr int IdleWatchMs = 250;
inline constexpr int FirstFrameDeadlineMs = 5000;

// 0, 363 (frames before any picture) or 364 (no frame within the deadline of the first picture).
int holdAndRelease(Sender& sender);

}
