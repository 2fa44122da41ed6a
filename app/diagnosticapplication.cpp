/*
 * Measures how long the GUI thread spends in events and in waiting, and files the slow cases with
 * PlaybackDiagnostics. notify() times each delivery, while the dispatcher's aboutToBlock and awake
 * signals lead to blockStarts() and awoke(), which share blockedAtUs. Outside an active run events
 * pass straight through and no wait is filed.
 */
#include "app/diagnosticapplication.h"

#include "app/playbackdiagnostics.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

DiagnosticApplication::DiagnosticApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { blockStarts(); });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { awoke(); });
    }
}

bool DiagnosticApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt also calls notify() for receivers in other threads; only those on the application's own
    // thread are timed.
    if (!receiver || !event || !PlaybackDiagnostics::active.load() || QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    // Class name and event type are read before delivery, because handling the event can delete
    // the receiver.
    const QString receiverClass = QString::fromLatin1(receiver->metaObject()->className());
    const int eventType = int(event->type());
    const qint64 startUs = PlaybackDiagnostics::nowUs();
    const bool result = QApplication::notify(receiver, event);
    // Events delivered inside this one count too: a handler that runs a nested loop for 50 ms is
    // itself recorded with at least 50 ms.
    const qint64 durationUs = PlaybackDiagnostics::nowUs() - startUs;
    if (durationUs >= SlowEventUs) {
        PlaybackDiagnostics::add(QStringLiteral("gui.event"), startUs, durationUs,
            QJsonObject { { QStringLiteral("receiverClass"), receiverClass }, { QStringLiteral("eventType"), eventType } });
    }
    return result;
}

void DiagnosticApplication::blockStarts()
{
    blockedAtUs = PlaybackDiagnostics::active.load() ? PlaybackDiagnostics::nowUs() : -1;
}

void DiagnosticApplication::awoke()
{
    // -1 means no wait is being timed, as when the run was inactive at the moment of blocking.
    if (blockedAtUs < 0)
        return;
    if (PlaybackDiagnostics::active.load()) {
        const qint64 waitUs = PlaybackDiagnostics::nowUs() - blockedAtUs;
        if (waitUs >= LongWaitUs)
            PlaybackDiagnostics::add(QStringLiteral("gui.dispatcher_wait"), blockedAtUs, waitUs, QJsonObject());
    }
    blockedAtUs = -1;
}

int DiagnosticApplication::selfTest()
{
    PlaybackDiagnostics::begin();
    QEventLoop loop;
    QTimer::singleShot(0, Qt::PreciseTimer, QCoreApplication::instance(), [&loop] {
        QThread::msleep(90);
        loop.quit();
    });
    loop.exec();
    for (const QJsonValue& value : PlaybackDiagnostics::finish()) {
        const QJsonObject record = value.toObject();
        // The sleep of 90 ms is checked against 80 ms, well above the 20 ms recording threshold,
        // so small timing differences do not fail the check.
        if (record.value(QStringLiteral("operation")).toString() == QStringLiteral("gui.event")
            && record.value(QStringLiteral("durationMs")).toDouble(0) >= 80.0
            && !record.value(QStringLiteral("receiverClass")).toString().isEmpty())
            return 0;
    }
    return 1;
}
