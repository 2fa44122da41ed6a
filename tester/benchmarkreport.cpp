/*
 * Turns a Run, a plain snapshot of the benchmark so far, into two files for different readers.
 * save() passes the one snapshot to summary() and page() and hands each text to writeWhole(), so
 * neither builder touches the disk and either can be called by itself. The page shows the table
 * rows and a few totals and links to the JSON, which holds the full records. runtimeChecksums()
 * stands apart: it works from library files and needs no Run.
 */
#include "tester/benchmarkreport.h"

#include "platform/system/runtimelibraries.h"
#include "tester/filechecksum.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace BenchmarkReport {

namespace {

// Written whole or not at all: the save file is committed only when every byte went out.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // The bytes go to a temporary file first; leaving without a commit drops it and an existing
    // report stays as it was. The folder must be there already, since opening does not create it.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}

// The same keys are written on each call, so a reader finds them in a partial report as well as in
// a finished one. soakFormatName goes out under two keys, selectedOutput and
// ndiReferenceSoakFormat. showAccepted is false whatever the cases gave. pendingCases stops at 0:
// 10 planned and 4 recorded cases give 6, 10 planned and 12 recorded give 0.
QJsonObject summary(const Run& run)
{
    return QJsonObject{
        { QStringLiteral("schemaVersion"), SchemaVersion },
        { QStringLiteral("toolVersion"), QStringLiteral("0.1.15") },
        { QStringLiteral("date"), run.now.toUTC().toString(Qt::ISODate) },
        { QStringLiteral("profile"), run.profileName },
        { QStringLiteral("eventTestMode"), run.eventTestMode },
        { QStringLiteral("automationSmoke"), run.automationSmoke },
        { QStringLiteral("plannedTotalSeconds"), run.plannedTotalSeconds },
        { QStringLiteral("requestedDurationSeconds"), run.requestedDurationSeconds },
        { QStringLiteral("referenceMedia"), run.referenceMedia },
        { QStringLiteral("selectedOutput"), run.soakFormatName },
        { QStringLiteral("ndiReferenceSoakFormat"), run.soakFormatName },
        { QStringLiteral("outputMatrixVersion"), 1 },
        { QStringLiteral("pendingCases"), std::max<qsizetype>(0, run.plannedCases - run.cases.size()) },
        { QStringLiteral("showAccepted"), false },
        { QStringLiteral("assessment"), QStringLiteral("Measurement only; no automatic show approval") },
        { QStringLiteral("limits"),
          QStringLiteral("Timestamp continuity, not pixel-motion or physical A/V sync. Event soak repeats up to the first "
                         "60 seconds; stress repeats up to the first 3 seconds. Not a full show rehearsal.") },
        { QStringLiteral("scope"),
          QStringLiteral("Separate GPU presentation, CPU readback, filters, real GUI Linked 7.1/loop and local NDI "
                         "sender/receiver workloads on this PC; no physical 8K, genlock or lipsync certification. No media "
                         "copied. No automatic upload.") },
        { QStringLiteral("outputMatrixPolicy"),
          QStringLiteral("All attached monitors at current native mode; NDI HD/UHD standard progressive formats with audio "
                         "off/stereo/7.1; supported Blackmagic progressive <=60 fps modes with audio off/stereo; "
                         "simultaneous independent cues; no Windows display mode change or automatic physical audio approval") },
        { QStringLiteral("crashDiagnostics"),
          QStringLiteral("Bounded first-chance module/RVA traces; process exit determines failure. No heap dump or tokens.") },
        { QStringLiteral("engineSha256"), run.engineSha256 },
        { QStringLiteral("runtimeFiles"), run.runtimeFiles },
        { QStringLiteral("hardware"), run.hardware },
        { QStringLiteral("outputInventory"), run.outputInventory },
        { QStringLiteral("unavailableOutputs"), run.unavailableOutputs },
        { QStringLiteral("testPlan"), run.testPlan },
        { QStringLiteral("cancelled"), run.cancelled },
        { QStringLiteral("stopReason"), run.stopReason },
        { QStringLiteral("cases"), run.cases },
    };
}

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the characters, so the ampersand that begins a new entity is not escaped
    // again, as could happen with one replacement after another. Other characters, surrogate
    // halves included, go through unchanged.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// The markup is joined from plain strings, so text taken from the run has to go through escaped()
// on its way in; numbers are formatted here and go in directly. Missing hardware fields do not
// stop the page: an absent memoryGiB reads as 0.0.
QString page(const Run& run)
{
    const QJsonObject& hardware = run.hardware;
    QString html = QStringLiteral(
        "<!doctype html><html lang='en'><meta charset='utf-8'><title>Lumorin benchmark</title><style>body{font:16px/1.6 "
        "system-ui;background:#0d1523;color:#e2ebf7;padding:40px}h1{color:#5ce3ed}table{border-collapse:collapse;width:100%}"
        "td,th{padding:12px;border:1px solid #34445b;text-align:left}small{color:#afbdd0}a{color:#66e7ee}</style>"
        "<h1>Trevask Lumorin · Benchmark</h1><p>");
    html += escaped(hardware.value(QStringLiteral("os")).toString()) + QStringLiteral(" · ")
          + QString::number(hardware.value(QStringLiteral("memoryGiB")).toDouble(), 'f', 1) + QStringLiteral(" GiB · ")
          + escaped(hardware.value(QStringLiteral("cpu")).toString());
    html += QStringLiteral(
        "</p><p>Machine-specific measurements; duration alone is not show approval. “Below target” is a performance "
        "observation. Compare identical media and settings on both computers.</p><table><tr><th>Test</th><th>Result</th>"
        "<th>fps</th><th>Audio</th></tr>");
    for (const QStringList& row : run.rows) {
        html += QStringLiteral("<tr>");
        // Four cells whatever the row holds: value() gives an empty string past the end, so a
        // short row keeps the table in shape, and cells after the fourth are not shown.
        for (int column = 0; column < 4; ++column)
            html += QStringLiteral("<td>") + escaped(row.value(column)) + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    // The same sum as pendingCases in summary(); change both together or the two files disagree.
    const qsizetype pending = std::max<qsizetype>(0, run.plannedCases - run.cases.size());
    // Planned minutes are cut and not rounded: 150 seconds read as 2.
    html += QStringLiteral("</table><p>Profile: ") + escaped(run.profileName) + QStringLiteral(" · ")
          + QString::number(run.plannedTotalSeconds / 60)
          + QStringLiteral(" planned minutes. Media fingerprints, 5-second memory samples and partial results are in "
                           "summary.json / case folders. Pending cases: ")
          + QString::number(pending)
          + QStringLiteral(". No automatic event approval.</p><p><a href='summary.json'>Full JSON report</a></p><small>"
                           "Includes hardware, per-case details and engine checksum. No media, API token or automatic "
                           "upload.</small></html>");
    return html;
}

bool save(const QString& reportFolder, const Run& run)
{
    const QDir folder(reportFolder);
    // Both results are kept and joined at the end, because an && between the calls would skip the
    // page whenever the JSON fails.
    const bool summaryWritten = writeWhole(folder.filePath(QStringLiteral("summary.json")),
                                           QJsonDocument(summary(run)).toJson(QJsonDocument::Indented));
    // UTF-8 matches the charset the page declares; its middle dots and curly quotes depend on
    // that.
    const bool pageWritten = writeWhole(folder.filePath(QStringLiteral("index.html")), page(run).toUtf8());
    return summaryWritten && pageWritten;
}

QJsonObject runtimeChecksums(const QString& engineFolder, const QStringList& systemFolders)
{
    const RuntimeLibraries::Paths paths = RuntimeLibraries::locate(engineFolder, systemFolders);
    // A library that was not found keeps its key with an empty text, so its absence shows in the
    // record.
    const auto checksum = [](const QString& path) { return path.isEmpty() ? QString() : FileChecksum::sha256(path); };
    return QJsonObject{ { QStringLiteral("qtPluginSha256"), checksum(paths.qtPlugin) },
                        { QStringLiteral("avcodecSha256"), checksum(paths.avcodec) },
                        { QStringLiteral("qtMultimediaSha256"), checksum(paths.qtMultimedia) } };
}

}
