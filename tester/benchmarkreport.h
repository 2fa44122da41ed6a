#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The run's report beside its case folders: "summary.json" for machines and "index.html" for
// people, both rewritten whole after every case so that a run that stops, crashes or still runs
// always leaves the report of its last completed case. Each file replaces the old one only once
// it has been written completely.
namespace BenchmarkReport {

constexpr int SchemaVersion = 4;

struct Run
{
    QString profileName; // taken when the run started
    bool eventTestMode = false; // the profile selected now is not Custom
    bool automationSmoke = false;
    int plannedTotalSeconds = 0;
    int requestedDurationSeconds = 0;
    QJsonArray referenceMedia;
    QString soakFormatName;
    QString engineSha256;
    QJsonObject runtimeFiles;
    QJsonObject hardware;
    QJsonObject outputInventory;
    QJsonArray unavailableOutputs;
    QJsonArray testPlan;
    int plannedCases = 0;
    bool cancelled = false;
    QString stopReason;
    QJsonArray cases; // the result records of the cases finished so far
    // The Test, State, Video fps and Audio cells of each finished case's table row.
    QList<QStringList> rows;
    QDateTime now = QDateTime::currentDateTimeUtc();
};

QJsonObject summary(const Run& run);
QString page(const Run& run);

// Less-than, greater-than, ampersand and both quotes as entities: names of media, folders and
// engine texts are shown, never read as markup.
QString escaped(const QString& text);

// Writes both files into the folder; false when either could not be replaced (the old one stays).
bool save(const QString& reportFolder, const Run& run);

// The checksums of the runtime libraries the engine decodes with (qtPluginSha256, avcodecSha256,
// qtMultimediaSha256), looked for beside the engine and then where the system keeps them.
QJsonObject runtimeChecksums(const QString& engineFolder, const QStringList& systemFolders);

}
