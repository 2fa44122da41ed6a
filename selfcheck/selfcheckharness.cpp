#include "selfcheck/selfcheckharness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <cstring>

namespace SelfCheck {

namespace {

void putU32(char* at, quint32 value) { qToLittleEndian(value, at); }
void putU16(char* at, quint16 value) { qToLittleEndian(value, at); }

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
    return condition();
}

bool wave(const QString& path, int durationMs)
{
    const qsizetype dataBytes = qsizetype(qMax(0, durationMs)) * 96;
    QByteArray bytes(dataBytes + 44, '\0');
    char* header = bytes.data();
    std::memcpy(header, "RIFF", 4);
    putU32(header + 4, quint32(bytes.size() - 8));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, 1);
    putU32(header + 24, 48000);
    putU32(header + 28, 96000);
    putU16(header + 32, 2);
    putU16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putU32(header + 40, quint32(dataBytes));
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
    pointSettingsAt(store.path());
    QCoreApplication::setApplicationName(applicationName);
}

IsolatedSettings::~IsolatedSettings()
{
    QCoreApplication::setApplicationName(previousApplicationName);
    pointSettingsAt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

}
