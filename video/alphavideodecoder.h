#pragma once

#include <QImage>
#include <QString>

#include <atomic>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Our own decoding of the movies whose video carries an alpha channel that Qt's media backend
// would drop: it converts every YUV (or grey) format it has no frame format for into one without
// alpha, ProRes 4444 among them. RGB formats with alpha reach Qt's frames intact and are left to
// it. Pictures come out as premultiplied ARGB32, the form the canvases paint fastest and the one
// the transport's stills use, converted from the stream's straight alpha with the stream's own
// colour matrix and range (an untagged stream counts as BT.709 above 576 lines, BT.601 below).
// Used by one thread at a time.
class AlphaVideoDecoder
{
public:
    struct Picture
    {
        QImage image;
        qint64 startUs = -1;
        qint64 endUs = -1;
        bool covers(qint64 us) const;
    };

    AlphaVideoDecoder();
    ~AlphaVideoDecoder();
    AlphaVideoDecoder(const AlphaVideoDecoder&) = delete;
    AlphaVideoDecoder& operator=(const AlphaVideoDecoder&) = delete;

    // Opens the file's best video stream; false with lastError when it cannot be decoded.
    bool open(const QString& path);
    void close();
    bool isOpen() const;
    // Whether the open stream's pixel format carries alpha that Qt's backend would lose.
    bool needed() const;

    // The picture that shows at the given stream time in microseconds: the frame whose span
    // covers it, or the last one when the time lies beyond the end. Seeks only for a jump
    // backwards or more than a second ahead; frames passed over are decoded but not converted.
    // A null image when nothing could be decoded.
    Picture pictureAt(qint64 us);
    // Decodes and converts the frame after the last one handed out, so that steady playback
    // finds it ready. Does nothing when there is nothing to read ahead.
    void readAhead();
    // Whether readAhead would do any work: open, nothing ready yet, the stream not ended.
    bool canReadAhead() const;

    // While the flag is raised, file reads give up at once (a stalled network share must not
    // hold up the owner's shutdown). Set before open; the flag must outlive the decoder's use.
    void setInterrupt(const std::atomic<bool>* flag) { interrupt = flag; }

    QString lastError;

private:
    bool decodeNext();
    bool seekTo(qint64 us);
    // Where the stream ends in stream time, -1 when the file does not say.
    qint64 streamEndUs() const;
    qint64 frameStartUs() const;
    qint64 frameEndUs(qint64 startUs) const;
    Picture convert();

    const std::atomic<bool>* interrupt = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* incoming = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int streamIndex = -1;
    bool draining = false;
    bool ended = false;
    // The frame in `frame` has not yet been handed out or converted.
    bool frameFresh = false;
    // Stream time of the frame decoded last, -1 before the first one after opening or seeking.
    qint64 lastStartUs = -1;
    Picture current;
    Picture ahead;
};
