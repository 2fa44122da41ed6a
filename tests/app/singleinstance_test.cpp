// The single-instance step and the hand-off of a second start to the running instance.
#include "app/activationreceiver.h"
#include "app/commandline.h"
#include "app/singleinstance.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every test runs with its own home, so the server name and lock path are private to it.
class PrivateHome
{
public:
    PrivateHome()
    {
        previous = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    }
    ~PrivateHome() { qputenv("HOME", previous); }
    QString path() const { return home.path(); }

private:
    QTemporaryDir home;
    QByteArray previous;
};

QByteArray sendLine(const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverAddress());
    if (!socket.waitForConnected(2000))
        return "not connected";
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    return "sent";
}

// An owning instance with its window and receiver, recording the projects it is asked to open.
struct RunningInstance
{
    PrivateHome home;
    SingleInstance owner;
    bool owns = !owner.claim(CommandLine({ "prog" })).has_value();
    QWidget window;
    QStringList opened;
    ActivationReceiver receiver { owner.server(), window, [this](const QString& path) { opened << path; } };
};

// A listener on the instance's address, on a thread of its own, that closes every connection
// as soon as it has accepted it.
class ClosingListener
{
public:
    ClosingListener()
    {
        std::atomic<int> ready { 0 };
        thread = std::thread([this, &ready] {
            QLocalServer server;
            ready = server.listen(SingleInstance::serverAddress()) ? 1 : -1;
            while (!stopping) {
                if (server.waitForNewConnection(20))
                    delete server.nextPendingConnection();
            }
        });
        while (ready == 0)
            std::this_thread::yield();
        listening = ready == 1;
    }
    ~ClosingListener()
    {
        stopping = true;
        thread.join();
    }

    bool listening = false;

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serverNameHashesTheHome()
    {
        PrivateHome home;
        const QString name = SingleInstance::serverName();
        QVERIFY(name.startsWith(QStringLiteral("Trevask-Lumorin-")));
        QCOMPARE(name.size(), 16 + 16);
        QVERIFY(QRegularExpression(QStringLiteral("^Trevask-Lumorin-[0-9a-f]{16}$")).match(name).hasMatch());
        PrivateHome other;
        QVERIFY(SingleInstance::serverName() != name);
        // The socket lives in a folder only this user can enter.
        const QFileInfo folder(QFileInfo(SingleInstance::serverAddress()).path());
        QVERIFY(SingleInstance::serverAddress().endsWith(QLatin1Char('/') + SingleInstance::serverName()));
        QCOMPARE(folder.permissions() & QFileDevice::Permissions::fromInt(0x0077), QFileDevice::Permissions());
    }

    void activationMessage_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("project");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("relative resolved") << "shows/a.lumorin" << QDir::current().absoluteFilePath("shows/a.lumorin");
        QTest::newRow("absolute kept") << "/srv/show.lumorin" << "/srv/show.lumorin";
    }
    void activationMessage()
    {
        QFETCH(QString, value);
        QFETCH(QString, project);
        const QByteArray message = SingleInstance::activationMessage(value);
        QVERIFY(message.endsWith('\n'));
        QCOMPARE(message.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(message).object(), QJsonObject({ { "project", project } }));
    }

    void headlessAndCheckRunsSkipTheStep_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("headless") << QStringList { "prog", "--headless" };
        QTest::newRow("self-test") << QStringList { "prog", "--foo-self-test" };
        QTest::newRow("render check") << QStringList { "prog", "--render-check" };
    }
    void headlessAndCheckRunsSkipTheStep()
    {
        QFETCH(QStringList, arguments);
        PrivateHome home;
        SingleInstance instance;
        QVERIFY(!instance.claim(CommandLine(arguments)).has_value());
        QVERIFY(!instance.server().isListening());
        QVERIFY(!QFile::exists(SingleInstance::lockPath()));
    }

    void firstRunOwnsTheInstance()
    {
        PrivateHome home;
        SingleInstance instance;
        QVERIFY(!instance.claim(CommandLine({ "prog" })).has_value());
        QVERIFY(instance.server().isListening());
        QVERIFY(QFile::exists(SingleInstance::lockPath()));
    }

    void socketLeftByADeadRunDoesNotBlockTheStart()
    {
        PrivateHome home;
        {
            // A listening server whose process vanished leaves its socket file behind.
            QLocalServer dead;
            QVERIFY(dead.listen(SingleInstance::serverAddress()));
            const QString socketPath = dead.fullServerName();
            dead.close();
            QFile stale(socketPath);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance instance;
        bool warned = false;
        instance.showMessage = [&](bool, const QString&) { warned = true; };
        QVERIFY(!instance.claim(CommandLine({ "prog" })).has_value());
        QVERIFY(!warned);
        QVERIFY(instance.server().isListening());
    }

    void olderProgramRunning()
    {
        PrivateHome home;
        SingleInstance instance;
        instance.olderProcessRunning = [] { return true; };
        QString shown;
        instance.showMessage = [&](bool warning, const QString& text) { QVERIFY(!warning); shown = text; };
        QCOMPARE(instance.claim(CommandLine({ "prog" })).value_or(-1), 0);
        QVERIFY(shown.contains(QStringLiteral("ältere Lumorin-Instanz")));
        QVERIFY(!instance.server().isListening());
    }

    // Another process of this program's name counts as an older version only when it is an
    // interactive run of the same user and home; headless shows and checks run beside.
    void olderProcessProbe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("sameHome");
        QTest::addColumn<bool>("older");
        QTest::newRow("interactive run") << QStringList {} << true << true;
        QTest::newRow("headless show") << QStringList { "--headless" } << true << false;
        QTest::newRow("check run") << QStringList { "--video-self-test" } << true << false;
        QTest::newRow("another home") << QStringList {} << false << false;
    }
    void olderProcessProbe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, sameHome);
        QFETCH(bool, older);
        PrivateHome home;
        QTemporaryDir folder;
        // A shell copied under this program's file name stands in for another run of it.
        const QString twin = folder.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), twin));
        QFile(twin).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!sameHome)
            environment.insert(QStringLiteral("HOME"), folder.path());
        process.setProcessEnvironment(environment);
        // The stand-in waits in a shell built-in on its open input: a forked child would carry the
        // same executable and arguments for a moment and could outlive the stand-in's kill.
        // It says "ready" first: a process caught in the middle of its start has no environment
        // to read yet, and the probe rightly counts an unknown home as this one.
        process.start(twin, QStringList { QStringLiteral("-c"), QStringLiteral("echo ready; read line"), QStringLiteral("twin") } + arguments);
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForReadyRead(10000));
        SingleInstance instance;
        QCOMPARE(instance.olderProcessRunning(), older);
        process.kill();
        process.waitForFinished();
    }

    // A run that has just ended, its process not yet reaped by whoever started it (a show
    // restarted at once, a test beside others), is no older version: the new start goes on.
    void anEndedRunIsNoOlderVersion()
    {
        PrivateHome home;
        QTemporaryDir folder;
        const QString twin = folder.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), twin));
        QFile(twin).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QByteArray path = twin.toLocal8Bit();
        // Started without QProcess, which would reap it at once.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(path.constData(), path.constData(), "-c", "exit 0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QVERIFY(pid > 0);
        const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
        const auto state = [&stat] {
            QFile file(stat);
            if (!file.open(QIODevice::ReadOnly))
                return QByteArray();
            const QByteArray text = file.readAll();
            const qsizetype close = text.lastIndexOf(')');
            return close < 0 ? QByteArray() : text.mid(close + 2, 1);
        };
        const bool ended = QTest::qWaitFor([&] { return state() == "Z"; }, 10000);
        SingleInstance instance;
        const bool older = instance.olderProcessRunning();
        ::waitpid(pid, nullptr, 0);
        QVERIFY(ended);
        QVERIFY(!older);
    }

    void instanceStillStartingGivesUp()
    {
        PrivateHome home;
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        // The lock is held by a living process (this one) that does not listen: an instance
        // that is still starting.
        QLockFile other(SingleInstance::lockPath());
        QVERIFY(other.tryLock(0));
        SingleInstance instance;
        QString shown;
        instance.showMessage = [&](bool, const QString& text) { shown = text; };
        QCOMPARE(instance.claim(CommandLine({ "prog" })).value_or(-1), 0);
        QVERIFY(shown.contains(QStringLiteral("bestehende Fenster")));
    }

    // The real program, started while another instance holds the lock and never answers: the
    // start may show its box, but it ends by itself and says why in its log.
    void startThatNobodyAnswersEndsAndSaysWhy()
    {
        QTemporaryDir home;
        const QString data = home.filePath(QStringLiteral("data"));
        const QString folder = data + QStringLiteral("/Trevask/Lumorin");
        QVERIFY(QDir().mkpath(folder));
        // Held by a living process (this one) that never listens.
        QLockFile other(folder + QStringLiteral("/gui-instance.lock"));
        QVERIFY(other.tryLock(0));
        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        start.setProcessEnvironment(environment);
        start.start(QStringLiteral(LUMORIN_PROGRAM), QStringList {});
        QVERIFY(start.waitForStarted());
        const bool ended = start.waitForFinished(120000);
        if (!ended) {
            start.kill();
            start.waitForFinished();
        }
        const QString log = QString::fromUtf8(start.readAllStandardError());
        QVERIFY2(ended, qPrintable(log));
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 0);
        QVERIFY2(log.contains(QStringLiteral("does not answer")), qPrintable(log));
    }

    // A line that does not reach the listening instance in full is no hand-off: this start
    // becomes the instance. The project path is longer than a socket's buffer, so the line can
    // only leave while the other side reads it.
    void handOffThatDoesNotArriveStartsNormally_data()
    {
        QTest::addColumn<bool>("closes");
        QTest::newRow("listener never reads") << false;
        QTest::newRow("listener closes at once") << true;
    }
    void handOffThatDoesNotArriveStartsNormally()
    {
        QFETCH(bool, closes);
        PrivateHome home;
        // The silent listener runs on this thread, which stays inside claim() and so never
        // accepts or reads.
        QLocalServer silent;
        std::unique_ptr<ClosingListener> closing;
        if (closes) {
            closing = std::make_unique<ClosingListener>();
            QVERIFY(closing->listening);
        } else {
            QVERIFY(silent.listen(SingleInstance::serverAddress()));
        }
        SingleInstance instance;
        instance.olderProcessRunning = [] { return false; };
        QString shown;
        instance.showMessage = [&](bool, const QString& text) { shown = text; };
        const QString project = QStringLiteral("/shows/") + QString(8 << 20, QLatin1Char('a')) + QStringLiteral(".lumorin");
        QVERIFY(!instance.claim(CommandLine({ "prog", "--project", project })).has_value());
        QVERIFY(instance.server().isListening());
        QCOMPARE(shown, QString());
    }

    void secondStartHandsItsProjectOver()
    {
        RunningInstance running;
        QVERIFY(running.owns);
        const QStringList& opened = running.opened;

        QTemporaryDir workdir;
        QProcess second;
        second.setWorkingDirectory(workdir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(LUMORIN_PROGRAM), { QStringLiteral("--project"), QStringLiteral("show.lumorin") });
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
        QCOMPARE(opened, QStringList { QDir(workdir.path()).absoluteFilePath(QStringLiteral("show.lumorin")) });
    }

    void receiverReadsOneLineInPieces()
    {
        RunningInstance running;
        QVERIFY(running.owns);
        const QStringList& opened = running.opened;
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverAddress());
        QVERIFY(socket.waitForConnected(2000));
        socket.write("{\"project\":\"/shows/");
        socket.flush();
        QTest::qWait(50);
        QVERIFY(opened.isEmpty());
        socket.write("a.lumorin\"}\n{\"project\":\"/ignored\"}\n");
        socket.flush();
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 3000));
        QTest::qWait(400);
        QCOMPARE(opened, QStringList { QStringLiteral("/shows/a.lumorin") });
    }

    void malformedOrEmptyLinesOpenNothing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty project") << QByteArray("{\"project\":\"\"}\n");
        QTest::newRow("not JSON") << QByteArray("hello\n");
        QTest::newRow("array") << QByteArray("[1]\n");
        QTest::newRow("number project") << QByteArray("{\"project\":5}\n");
        QTest::newRow("no newline") << QByteArray("{\"project\":\"/x\"}");
    }
    void malformedOrEmptyLinesOpenNothing()
    {
        QFETCH(QByteArray, line);
        RunningInstance running;
        QVERIFY(running.owns);
        const QStringList& opened = running.opened;
        QCOMPARE(sendLine(line), QByteArray("sent"));
        QTest::qWait(500);
        QVERIFY(opened.isEmpty());
    }

    void projectWaitsForTheModalDialog()
    {
        RunningInstance running;
        QVERIFY(running.owns);
        const QStringList& opened = running.opened;
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 2000));
        QCOMPARE(sendLine("{\"project\":\"/shows/b.lumorin\"}\n"), QByteArray("sent"));
        QTest::qWait(500);
        QVERIFY(opened.isEmpty());
        dialog.close();
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 3000));
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "singleinstance_test.moc"
