#include "video/alphavideodecoder.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr AVRational Microseconds{1, 1000000};
// Qt rounds its frame times to microseconds on its own; a request this close before a frame's
// start still means that frame.
constexpr qint64 SlackUs = 1000;
// Decoding forward is cheaper than a seek for short steps; beyond this the decoder seeks.
constexpr qint64 SeekAheadUs = 1000000;
constexpr qint64 FallbackFrameUs = 40000;

// The matrix the stream says it was made with; untagged streams follow the usual convention
// of players: BT.709 for HD, BT.601 for standard definition.
int colourSpace(const AVFrame* frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return frame->height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

int interrupted(void* flag)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

bool AlphaVideoDecoder::Picture::covers(qint64 us) const
{
    return !image.isNull() && startUs - SlackUs <= us && us < endUs - SlackUs;
}

AlphaVideoDecoder::AlphaVideoDecoder() = default;

AlphaVideoDecoder::~AlphaVideoDecoder()
{
    close();
}

bool AlphaVideoDecoder::open(const QString& path)
{
    close();
    const QByteArray file = QFile::encodeName(path);
    format = avformat_alloc_context();
    if (!format) {
        lastError = avText(AVERROR(ENOMEM));
        return false;
    }
    if (interrupt) {
        format->interrupt_callback.callback = interrupted;
        format->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(interrupt);
    }
    // On failure the context is freed and the pointer cleared by libav itself.
    int result = avformat_open_input(&format, file.constData(), nullptr, nullptr);
    if (result >= 0)
        result = avformat_find_stream_info(format, nullptr);
    const AVCodec* decoder = nullptr;
    if (result >= 0)
        result = streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (result >= 0) {
        codec = avcodec_alloc_context3(decoder);
        result = codec ? avcodec_parameters_to_context(codec, format->streams[streamIndex]->codecpar) : AVERROR(ENOMEM);
    }
    if (result >= 0) {
        // Pictures are asked for one at a time and right after seeks, so every core works on
        // the one picture (slices) rather than on several pictures at once (frames), which
        // would hold each picture back until the pipeline behind it is full.
        codec->thread_count = 0;
        codec->thread_type = FF_THREAD_SLICE;
        result = avcodec_open2(codec, decoder, nullptr);
    }
    frame = av_frame_alloc();
    incoming = av_frame_alloc();
    packet = av_packet_alloc();
    if (result >= 0 && (!frame || !incoming || !packet))
        result = AVERROR(ENOMEM);
    if (result < 0) {
        lastError = avText(result);
        close();
        return false;
    }
    return true;
}

void AlphaVideoDecoder::close()
{
    sws_freeContext(scaler);
    scaler = nullptr;
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&incoming);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    streamIndex = -1;
    draining = false;
    ended = false;
    frameFresh = false;
    lastStartUs = -1;
    current = {};
    ahead = {};
}

bool AlphaVideoDecoder::isOpen() const
{
    return codec != nullptr;
}

bool AlphaVideoDecoder::needed() const
{
    if (!isOpen())
        return false;
    const AVPixFmtDescriptor* descriptor
        = av_pix_fmt_desc_get(AVPixelFormat(format->streams[streamIndex]->codecpar->format));
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

bool AlphaVideoDecoder::canReadAhead() const
{
    return isOpen() && ahead.image.isNull() && !ended;
}

AlphaVideoDecoder::Picture AlphaVideoDecoder::pictureAt(qint64 us)
{
    if (!isOpen())
        return {};
    if (current.covers(us))
        return current;
    if (ahead.covers(us)) {
        current = ahead;
        ahead = {};
        return current;
    }
    // A seek past the end would find nothing; the last picture is the one just before it.
    const qint64 endUs = streamEndUs();
    if (endUs > 0 && us >= endUs)
        us = endUs - 1;
    if (current.covers(us))
        return current;
    const bool behind = lastStartUs >= 0 && us + SlackUs < lastStartUs;
    const bool farAhead = us > std::max<qint64>(lastStartUs, 0) + SeekAheadUs;
    if ((behind || farAhead) && !seekTo(us))
        return current;
    for (;;) {
        if (frameFresh) {
            const qint64 start = frameStartUs();
            // A frame past the wanted time is the best there is (a gap, or a time before the
            // first frame).
            if (start - SlackUs > us || us < frameEndUs(start) - SlackUs) {
                current = convert();
                ahead = {};
                return current;
            }
        }
        if (!decodeNext()) {
            // The stream has ended: its last frame is the picture from here on.
            if (frameFresh)
                current = convert();
            else if (!ahead.image.isNull())
                current = ahead;
            ahead = {};
            return current;
        }
        frameFresh = true;
    }
}

void AlphaVideoDecoder::readAhead()
{
    if (!canReadAhead())
        return;
    if (!frameFresh) {
        if (!decodeNext())
            return;
        frameFresh = true;
    }
    ahead = convert();
}

bool AlphaVideoDecoder::decodeNext()
{
    if (ended)
        return false;
    for (;;) {
        // Received into a frame of its own: the decoder empties it even when nothing comes,
        // and the frame decoded last must survive the end of the stream.
        const int received = avcodec_receive_frame(codec, incoming);
        if (received == 0) {
            av_frame_unref(frame);
            av_frame_move_ref(frame, incoming);
            lastStartUs = frameStartUs();
            return true;
        }
        if (received != AVERROR(EAGAIN) || draining) {
            ended = true;
            return false;
        }
        if (av_read_frame(format, packet) < 0) {
            draining = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        // A damaged packet is skipped; decoding goes on with the next one.
        if (packet->stream_index == streamIndex)
            avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
    }
}

bool AlphaVideoDecoder::seekTo(qint64 us)
{
    const AVStream* stream = format->streams[streamIndex];
    const int result = av_seek_frame(format, streamIndex, av_rescale_q(us, Microseconds, stream->time_base),
                                     AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        lastError = avText(result);
        return false;
    }
    avcodec_flush_buffers(codec);
    draining = false;
    ended = false;
    frameFresh = false;
    lastStartUs = -1;
    ahead = {};
    return true;
}

qint64 AlphaVideoDecoder::streamEndUs() const
{
    const AVStream* stream = format->streams[streamIndex];
    const qint64 start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (stream->duration > 0)
        return av_rescale_q(start + stream->duration, stream->time_base, Microseconds);
    return format->duration > 0 ? av_rescale_q(format->duration, AV_TIME_BASE_Q, Microseconds) : -1;
}

qint64 AlphaVideoDecoder::frameStartUs() const
{
    const qint64 stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (stamp == AV_NOPTS_VALUE)
        return current.image.isNull() ? 0 : current.endUs;
    return av_rescale_q(stamp, format->streams[streamIndex]->time_base, Microseconds);
}

qint64 AlphaVideoDecoder::frameEndUs(qint64 startUs) const
{
    const AVStream* stream = format->streams[streamIndex];
    if (frame->duration > 0)
        return startUs + av_rescale_q(frame->duration, stream->time_base, Microseconds);
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        return startUs + av_rescale_q(1, av_inv_q(stream->avg_frame_rate), Microseconds);
    return startUs + FallbackFrameUs;
}

AlphaVideoDecoder::Picture AlphaVideoDecoder::convert()
{
    frameFresh = false;
    Picture picture;
    picture.startUs = frameStartUs();
    picture.endUs = frameEndUs(picture.startUs);
    QImage image(frame->width, frame->height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    // AV_PIX_FMT_RGB32 is ARGB in a native-endian 32-bit word, exactly QImage's ARGB32.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                  frame->height, AV_PIX_FMT_RGB32, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                  nullptr, nullptr, nullptr);
    if (!scaler) {
        lastError = QStringLiteral("no conversion from %1").arg(QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(frame->format))));
        return {};
    }
    const int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(colourSpace(frame)), range,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    uint8_t* target[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, target, targetStride);
    // The stream's alpha is straight; premultiplying once here spares every painter the work.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    picture.image = image;
    return picture;
}
