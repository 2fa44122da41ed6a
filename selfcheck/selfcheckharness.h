#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// What every self-check mode shares: polling waits on the GUI thread, silent test WAV files,
// a temporary folder and settings kept apart from the user's own.
namespace SelfCheck {

// Polls the condition while processing the GUI thread's events, for at most timeoutMs; the
// condition is evaluated once more at the end. A time-out of 0 or less evaluates it once.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// Writes durationMs of digital silence as a 48 kHz mono 16-bit WAV file.
bool wave(const QString& path, int durationMs);

// A temporary folder named after the application, removed with everything in it when the
// check returns.
class TemporaryFolder
{
public:
    TemporaryFolder();
    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.path(); }
    QString file(const QString& name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder;
};

// Moves the settings store to an INI file in a temporary folder under another application
// name for as long as it lives, so a check never reads or writes the user's settings.
class IsolatedSettings
{
public:
    explicit IsolatedSettings(const QString& applicationName);
    ~IsolatedSettings();
    IsolatedSettings(const IsolatedSettings&) = delete;
    IsolatedSettings& operator=(const IsolatedSettings&) = delete;

    QString folder() const { return store.path(); }

private:
    QTemporaryDir store;
    QString previousApplicationName;
};

}

// The self-check modes name these without the namespace.
using SelfCheck::waitUntil;
using SelfCheck::wave;
