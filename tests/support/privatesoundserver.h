#pragma once

// A PulseAudio daemon of the test's own: its own runtime folder and socket, a stereo null sink
// and an eight-channel one at 48 kHz, a stereo one at 44.1 kHz (as many real cards run),
// nothing else. Nothing outside the test can play into it or end it,
// and the test can end it and start it again while a cue plays. Clients reach it through
// environment(); client autospawn is off, so an ended server stays ended.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class PrivateSoundServer
{
public:
    static constexpr const char* StereoSink = "lumorin_null";
    static constexpr const char* EightChannelSink = "lumorin_null8";
    static constexpr const char* Stereo44kSink = "lumorin_null44";
    // The eight-channel sink lists its channels in Qt's 7.1 order, so that device channel n of
    // a stream is channel n of the sink and of its monitor.
    static constexpr const char* EightChannelMap = "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right";

    // The sample rate a sink of this server runs at.
    static int rateOf(const QString& sink);

    PrivateSoundServer();
    ~PrivateSoundServer();

    bool start(QString* error);
    // Ends the daemon (SIGTERM, then SIGKILL after 5 s); its clients lose their streams.
    void stop();
    bool running() const;

    // The variables every client of this server needs, on top of the caller's own.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    QString folder() const { return dir.path(); }

private:
    bool ready(int timeoutMs) const;

    QTemporaryDir dir;
    QProcess daemon;
};
