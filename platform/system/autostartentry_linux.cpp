// Linux: "start with the system" as an XDG autostart entry in the user's autostart folder.
#include "platform/system/autostartentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace AutostartEntry {

namespace {

// The program path as one quoted argument of the entry's Exec key: inside the quotes the
// characters " ` $ \ are escaped with a backslash, every backslash of the result is escaped once
// more for the desktop file's string syntax, and % is doubled for the field codes.
QString execArgument(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QByteArray entryText(const QString& program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Trevask Lumorin\n"
                          "Comment=Cue-based media playback and show control\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program))
        .toUtf8();
}

}

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/TrevaskLumorin.desktop");
}

bool install(const QString& program, QString* error)
{
    // A line break would end the Exec line; no other character needs refusing.
    if (program.isEmpty() || program.contains(u'\n') || program.contains(u'\r')) {
        *error = QStringLiteral("the program path cannot be written into an autostart entry");
        return false;
    }
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *error = QStringLiteral("%1 cannot be created").arg(QFileInfo(file).absolutePath());
        return false;
    }
    QSaveFile entry(file);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(entryText(program)) < 0 || !entry.commit()) {
        *error = QStringLiteral("%1: %2").arg(file, entry.errorString());
        return false;
    }
    return true;
}

bool remove(QString* error)
{
    QFile entry(path());
    if (!entry.exists() || entry.remove())
        return true;
    *error = QStringLiteral("%1: %2").arg(entry.fileName(), entry.errorString());
    return false;
}

QString runningProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QString canonical = QFileInfo(program).canonicalFilePath();
    return canonical.isEmpty() ? program : canonical;
}

}
