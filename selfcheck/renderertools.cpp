/*
 * Looks up an external media tool by name and runs it while the caller waits. A missing program,
 * an overrun deadline and a non-zero exit code each end in one warning and false, so callers need
 * only test the result.
 */
#include "selfcheck/renderertools.h"

#include "media/proxycache.h"

#include <QProcess>
#include <QtLogging>

namespace RendererTools {

namespace {

constexpr int KillGraceMs = 3000;

}

QString find(const QString& name)
{
    return ProxyCache::tool(name);
}

bool run(const QString& name, const QStringList& arguments, QByteArray* output)
{
    const QString program = find(name);
    if (program.isEmpty()) {
        qWarning("%s was not found", qPrintable(name));
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(RunDeadlineMs);
    // A program that never started also makes the wait return false, but then there is nothing to
    // kill.
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(KillGraceMs);
    }
    const bool passed = finished && process.exitCode() == 0;
    if (!passed) {
        qWarning("%s failed: %s", qPrintable(name), process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

}
