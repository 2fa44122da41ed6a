/*
 * Checks with one picture that a sender stays quiet until it is given something to send.
 * holdAndRelease() works through the two-method interface, which the real output fills by reading
 * its own statistics. Frames sent before the picture and frames missing after it give different
 * codes.
 */
#include "selfcheck/cueoutputssender.h"

#include "output/externalvideo.h"
#include "selfcheck/selfcheckharness.h"

namespace CueOutputsSender {

namespace {

class ExternalSender : public Sender
{
public:
    explicit ExternalSender(const QJsonObject& record) { output.configure(record); }

    void submit(const QImage& picture) override { output.submit(picture, 1.0, 0, 0); }

    qint64 sentFrames() const override
    {
        // A statistics record without this key reads as 0 frames, so the idle watch passes on it
        // and the wait after the picture fails.
        return output.statistics(true).value(QStringLiteral("frames")).toInteger();
    }

private:
    ExternalVideo output;
};

QImage blackPicture()
{
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::black);
    return picture;
}

} // namespace

std::unique_ptr<Sender> externalSender(const QJsonObject& record)
{
    return std::make_unique<ExternalSender>(record);
}

QJsonObject holdRecord()
{
    return { { "kind", "NDI" }, { "target", "Lumorin preroll regression" }, { "width", 320 }, { "height", 180 },
             { "fps", "25" }, { "embeddedAudio", true } };
}

int holdAndRelease(Sender& sender)
{
    // Absence is watched for a fixed time: a sender that sends on its own does so at once.
    waitUntil([] { return false; }, IdleWatchMs);
    if (sender.sentFrames() != 0)
        return 363;
    sender.submit(blackPicture());
    if (!waitUntil([&sender] { return sender.sentFrames() > 0; }, FirstFrameDeadlineMs))
        return 364;
    return 0;
}

}
