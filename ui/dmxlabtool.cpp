/*
 * Looks for the tool relative to the running program, not to the working directory, and launches
 * it as a process of its own.
 */
#include "ui/dmxlabtool.h"

#include "app/i18n.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>

namespace DmxLabTool {

QString path()
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString installed = programFolder.filePath(QStringLiteral("TrevaskPrubion"));
    if (QFileInfo::exists(installed))
        return installed;
    const QFileInfo development(programFolder.filePath(QStringLiteral("../tools/prubion/dist/TrevaskPrubion")));
    // With neither file present the installed path is returned, leaving it to start() to report
    // the failure.
    return development.exists() ? development.absoluteFilePath() : installed;
}

bool start(const QString& path, QWidget* parent)
{
    const QFileInfo tool(path);
    // isFile() also refuses a folder of that name, which the existence tests in path() would
    // accept.
    if (tool.isFile() && QProcess::startDetached(tool.absoluteFilePath(), {}, tool.absolutePath()))
        return true;
    QMessageBox::warning(parent, QStringLiteral("Trevask Prubion"),
                         I18n::ui(QStringLiteral("Trevask Prubion konnte nicht gestartet werden. Bitte die "
                                                 "vollständige Lumorin-Installation verwenden.")),
                         QMessageBox::Ok);
    return false;
}

}
