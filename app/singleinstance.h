#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CommandLine;

// One interactive run per user: the first GUI run holds a lock file and listens on a local
// server; a later start hands its --project to it in one line of JSON and ends.
class SingleInstance
{
public:
    SingleInstance();

    // "Trevask-Lumorin-" plus 16 hex digits of the SHA-256 of the home folder path.
    static QString serverName();
    // Where the server listens: the name as a full path in the user's private runtime folder,
    // so no other user can take the name first.
    static QString serverAddress();
    static QString lockPath();
    // One line of compact JSON: {"project": absolute path or ""} and a newline.
    static QByteArray activationMessage(const QString& projectValue);

    // The instance step. No value: this process owns the instance (or the step does not apply
    // to a headless or check run) and the run goes on. A value: the exit code of this process.
    std::optional<int> claim(const CommandLine& commandLine);

    QLocalServer& server() { return *localServer; }

    // Shows an information or warning box titled "Lumorin"; tests replace it.
    std::function<void(bool warning, const QString& text)> showMessage;
    // Whether an older program without this protocol still runs; tests replace it.
    std::function<bool()> olderProcessRunning;

private:
    // True once the message has been written out in full to a listening instance that is still
    // connected; false when none answers within waitMs or the write does not finish.
    bool handOff(int waitMs, const QByteArray& message);

    std::unique_ptr<QLocalServer> localServer;
    std::unique_ptr<QLockFile> lock;
};
