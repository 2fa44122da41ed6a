// The first run as a new user meets it: scripts/inside/run-example.sh starts the example show
// and prints how to control it. The printed curl lines are run as printed, from outside the
// show: GO starts the first cue, the status shows it, and the default sound device's monitor
// carries its tone.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

namespace {

// Upper bound in milliseconds for the waits on the show. They return as soon as their condition
// holds, so a large value costs time only when something fails.
constexpr int Patience = 120000;

// Runs the line through a shell, so its quotes work as they would in a user's terminal. A timeout
// or an answer that is no JSON object gives an empty object, which then fails the caller's
// comparison.
QJsonObject runPrinted(const QString& line)
{
    QProcess shell;
    shell.start(QStringLiteral("sh"), { QStringLiteral("-c"), line });
    if (!shell.waitForFinished(30000))
        return {};
    return QJsonDocument::fromJson(shell.readAllStandardOutput()).object();
}

// The loudest 100 ms of a stereo float recording, as root mean square.
double loudestWindow(const QByteArray& samples)
{
    // At 48000 frames per second 100 ms are 4800 frames, and with two interleaved channels 9600
    // samples.
    constexpr qsizetype Window = 4800 * 2;
    const qsizetype count = samples.size() / qsizetype(sizeof(float));
    double loudest = 0.0;
    // The windows follow each other without overlap. An incomplete one at the end is ignored, so a
    // recording of fewer than 9600 samples gives 0.
    for (qsizetype start = 0; start + Window <= count; start += Window) {
        double sum = 0.0;
        for (qsizetype i = start; i < start + Window; ++i) {
            float sample = 0.0f;
            // Copied because the bytes of a QByteArray need not be aligned for a float.
            std::memcpy(&sample, samples.constData() + i * qsizetype(sizeof(float)), sizeof(float));
            sum += double(sample) * sample;
        }
        // A sine of amplitude 0.1 on both channels gives about 0.07, well above the 0.02 the test
        // asks for.
        loudest = std::max(loudest, std::sqrt(sum / double(Window)));
    }
    return loudest;
}

} // namespace

class RunExampleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printedLinesGoTheShow()
    {
        QTemporaryDir work;
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe is closed again so that the show can
        // listen on that number.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LUMORIN_PROGRAM"), QStringLiteral(LUMORIN_PROGRAM));
        // This folder, the home folder and the settings and data folders all lead into the
        // temporary folder, so the run starts without a user's existing settings.
        environment.insert(QStringLiteral("LUMORIN_BUILD_DIR"), work.path());
        environment.insert(QStringLiteral("HOME"), work.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess show;
        show.setProcessEnvironment(environment);
        show.setWorkingDirectory(QStringLiteral(LUMORIN_SOURCE_DIR));
        // Kept apart because standard output is searched for the printed lines, while the error
        // output is shown if the port never opens.
        show.setProcessChannelMode(QProcess::SeparateChannels);
        show.start(QStringLiteral("bash"), { QStringLiteral("scripts/inside/run-example.sh"), QStringLiteral("--port"),
                                             QString::number(port) });
        QVERIFY(show.waitForStarted());
        // Also runs when a failed check leaves the function early. It is declared after the
        // process and the temporary folder, so the show has ended before either is destroyed.
        const auto stop = qScopeGuard([&] {
            ::kill(pid_t(show.processId()), SIGTERM);
            if (!show.waitForFinished(30000))
                show.kill();
        });

        QString printed;
        // Multiline matching lets ^ and $ apply to each printed line; the group leaves out the
        // indentation.
        const QRegularExpression goLine(QStringLiteral("^\\s*(curl .*\"action\":\"play\".*/players/1/command)$"),
                                        QRegularExpression::MultilineOption);
        const QRegularExpression statusLine(QStringLiteral("^\\s*(curl .*/api/v1/status)$"), QRegularExpression::MultilineOption);
        QVERIFY2(QTest::qWaitFor([&] {
            // Output arrives in pieces, so it is collected until the status line is complete.
            printed += QString::fromUtf8(show.readAllStandardOutput());
            // An ended script stops the wait at once; the checks below then fail and show what it
            // printed.
            return statusLine.match(printed).hasMatch() || show.state() == QProcess::NotRunning;
        }, Patience), qPrintable(printed));
        QVERIFY2(goLine.match(printed).hasMatch() && statusLine.match(printed).hasMatch(), qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port)), qPrintable(printed));
        QVERIFY2(QRegularExpression(QStringLiteral("^Token: \\S+$"), QRegularExpression::MultilineOption).match(printed).hasMatch(),
                 qPrintable(printed));
        const QString go = goLine.match(printed).captured(1);
        const QString status = statusLine.match(printed).captured(1);

        // The lines may be printed before the show accepts connections, so the test tries the port
        // until a connection succeeds.
        QVERIFY2(QTest::qWaitFor([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200) || show.state() == QProcess::NotRunning;
        }, Patience), qPrintable(show.readAllStandardError()));
        // Nothing may play yet, otherwise the later checks would not prove that GO started the
        // cue.
        QCOMPARE(runPrinted(status).value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));

        // Started before GO, so the beginning of the tone is not missed.
        QProcess recorder;
        recorder.start(QStringLiteral("parec"), { QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--rate=48000"),
                                                  QStringLiteral("--channels=2"), QStringLiteral("--format=float32le"),
                                                  QStringLiteral("--latency-msec=20"), QStringLiteral("--raw") });
        QVERIFY(recorder.waitForStarted(30000));
        const auto endRecording = qScopeGuard([&] {
            recorder.kill();
            recorder.waitForFinished(30000);
        });

        const QJsonObject answer = runPrinted(go);
        QCOMPARE(answer.value(QStringLiteral("activeCueName")).toString(), QStringLiteral("testcard.mp4"));
        // A position beyond one second shows that the cue is really running and not merely
        // selected.
        QVERIFY(QTest::qWaitFor([&] {
            const QJsonObject now = runPrinted(status);
            return now.value(QStringLiteral("activeCueName")).toString() == QLatin1String("testcard.mp4")
                && now.value(QStringLiteral("positionMs")).toInteger() > 1000;
        }, Patience));
        // Its tone reaches the default sound device.
        QByteArray recorded;
        // The whole recording is measured again after each new piece, so a single loud window
        // anywhere in it is enough.
        QVERIFY(QTest::qWaitFor([&] {
            recorded += recorder.readAllStandardOutput();
            return loudestWindow(recorded) > 0.02;
        }, 10000));
    }
};

QTEST_GUILESS_MAIN(RunExampleTest)
#include "runexample_test.moc"
