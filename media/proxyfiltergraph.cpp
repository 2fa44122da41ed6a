#include "media/proxyfiltergraph.h"

#include <QRegularExpression>

#include <cmath>

ProxyFilterGraph::ProxyFilterGraph(int channels)
    : channelCount(channels)
{
}

QString ProxyFilterGraph::layoutName(int channels)
{
    switch (channels) {
    case 6:
        return QStringLiteral("5.1");
    case 8:
        return QStringLiteral("7.1");
    case 1:
        return QStringLiteral("mono");
    default:
        return QStringLiteral("stereo");
    }
}

QString ProxyFilterGraph::seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 6);
}

QString ProxyFilterGraph::acceptedFrameRate(const QString& probed)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,9})/([0-9]{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(probed);
    if (!match.hasMatch())
        return QString();
    const double rate = match.captured(1).toDouble() / match.captured(2).toDouble();
    return std::isfinite(rate) && rate > 0.0 && rate <= 120.0 ? probed : QString();
}

QString ProxyFilterGraph::fileUrl(const QString& absolutePath)
{
    return QStringLiteral("file:") + absolutePath;
}

QStringList ProxyFilterGraph::literalInput(const QString& absolutePath, bool still)
{
    QStringList arguments { QStringLiteral("-protocol_whitelist"), QStringLiteral("file") };
    if (still)
        arguments << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("-pattern_type") << QStringLiteral("none");
    return arguments << QStringLiteral("-i") << fileUrl(absolutePath);
}

void ProxyFilterGraph::add(const ProxyRenderInput& input)
{
    ++added;
    if (input.still)
        inputs << QStringLiteral("-loop") << QStringLiteral("1") << QStringLiteral("-framerate") << QStringLiteral("25");
    inputs << QStringLiteral("-threads") << QStringLiteral("2") << literalInput(input.path, input.still);
    if (input.video) {
        // setpts leaves the frame rate of its output unknown, and tpad counts its padding in
        // frames of that rate: without the fps filter between them the picture gets no
        // transparent lead-in before its offset and no tail, and starts at the cue's start.
        videoChain = QStringLiteral("[%1:v:0]trim=start=%2:end=%3,setpts=PTS-STARTPTS,fps=SOURCE_FPS,format=yuva444p10le,"
                                    "tpad=start_duration=%4:stop_mode=add:color=black@0:stop_duration=%5,"
                                    "trim=duration=TOTAL_DURATION,setsar=1[vout]")
                         .arg(input.index)
                         .arg(seconds(input.inMs), seconds(input.outMs), seconds(input.offsetMs + input.inMs),
                              seconds(input.totalSoFarMs));
        return;
    }
    audioChains << audioChain(input);
    audioLabels << QStringLiteral("[a%1]").arg(input.index);
}

QString ProxyFilterGraph::audioChain(const ProxyRenderInput& input) const
{
    // t is source time here: the evaluator stands before the trim.
    QString fade = QStringLiteral("1");
    if (input.fadeInMs > 0)
        fade = QStringLiteral("min(1,max(0,(t-%1)/%2))").arg(seconds(input.inMs), seconds(input.fadeInMs));
    if (input.fadeOutMs > 0)
        fade = QStringLiteral("min(%1,min(1,max(0,(%2-t)/%3)))").arg(fade, seconds(input.outMs), seconds(input.fadeOutMs));
    QStringList expressions;
    for (int channel = 0; channel < channelCount; ++channel)
        expressions << QStringLiteral("val(%1)*pow(10,(%2)/20)*(%3)").arg(channel).arg(input.gainExpression, fade);
    // adelay stamps the silence it sends ahead of its first input frame from that frame's time,
    // and sends it before the frame has arrived when the trim holds the source back (an in
    // point): the silence then carries no valid time, and the mix ends the track right after
    // it. Stamping every frame by its sample count places the silence and the sound after it.
    QString chain = QStringLiteral("[%1:a:0]aresample=48000,aformat=sample_fmts=dblp:channel_layouts=LAYOUT,"
                                   "aeval=exprs='EXPRESSIONS':c=LAYOUT,atrim=start=%2:end=%3,asetpts=PTS-STARTPTS,"
                                   "adelay=%4S:all=1,asetpts=N/SR/TB[a%1]")
                        .arg(input.index)
                        .arg(seconds(input.inMs), seconds(input.outMs))
                        .arg((input.inMs + input.offsetMs) * 48);
    return chain.replace(QStringLiteral("EXPRESSIONS"), expressions.join(QLatin1Char('|')));
}

QString ProxyFilterGraph::graph(qint64 totalMs, const QString& frameRate) const
{
    QStringList chains;
    if (!videoChain.isEmpty())
        chains << videoChain;
    chains << audioChains;
    if (!audioLabels.isEmpty())
        chains << audioLabels.join(QString())
                      + QStringLiteral("amix=inputs=%1:normalize=0:duration=longest,apad,atrim=duration=%2[aout]")
                            .arg(audioLabels.size())
                            .arg(seconds(totalMs));
    QString text = chains.join(QLatin1Char(';'));
    text.replace(QStringLiteral("TOTAL_DURATION"), seconds(totalMs));
    text.replace(QStringLiteral("SOURCE_FPS"), frameRate);
    text.replace(QStringLiteral("LAYOUT"), layout());
    return text;
}

QStringList ProxyFilterGraph::arguments(qint64 totalMs, const QString& frameRate, const QString& outputPath) const
{
    QStringList arguments { "-hide_banner", "-v", "error", "-nostdin", "-y", "-filter_complex_threads", "2" };
    arguments << inputs << QStringLiteral("-filter_complex") << graph(totalMs, frameRate);
    if (hasVideo())
        arguments << QStringList { "-map", "[vout]", "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", "-threads:v", "2" };
    else
        arguments << QStringLiteral("-vn");
    if (hasAudio())
        arguments << QStringList { "-map", "[aout]", "-channel_layout:a", layout(), "-c:a", "pcm_s24le" };
    else
        arguments << QStringLiteral("-an");
    arguments << QStringLiteral("-t") << seconds(totalMs) << QStringLiteral("-progress") << QStringLiteral("pipe:1")
              << QStringLiteral("-f") << QStringLiteral("mov") << fileUrl(outputPath);
    return arguments;
}

QString ProxyFilterGraph::profile(const QString& frameRate) const
{
    return QStringLiteral("ProRes 4444 / PCM 24-bit %1 / %2 fps").arg(layout(), frameRate);
}
