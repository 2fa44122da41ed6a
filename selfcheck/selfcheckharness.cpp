/*
 * Polls conditions while events keep flowing, writes silent WAV files and swaps process-wide
 * settings paths and the application name for temporary ones. IsolatedSettings makes the swap in
 * its constructor and undoes it in its destructor, so a QSettings built without arguments sees the
 * other name only while that object lives.
 */
#include "selfcheck/selfcheckharness.h"
#include "selfcheck/rifffixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace SelfCheck {

namespace {

QString temporaryTemplate()
{
    return QDir::temp().filePath(QCoreApplication::applicationName() + QStringLiteral("-XXXXXX"));
}

void pointSettingsAt(const QString& folder)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs) {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // The condition may have come true during the last round of events or the sleep after it.
    return condition();
}

bool wave(const QString& path, int durationMs)
{
    const QByteArray bytes = RiffFixtures::silentWav(48000, 1, durationMs);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

TemporaryFolder::TemporaryFolder()
    : folder(temporaryTemplate())
{
}

IsolatedSettings::IsolatedSettings(const QString& applicationName)
    : store(temporaryTemplate())
    , previousApplicationName(QCoreApplication::applicationName())
{
    // Both members have read the old application name by now, so the rename has to stay behind
    // them.
    pointSettingsAt(store.path());
    QCoreApplication::setApplicationName(applicationName);
}

IsolatedSettings::~IsolatedSettings()
{
    QCoreApplication::setApplicationName(previousApplicationName);
    pointSettingsAt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

}
