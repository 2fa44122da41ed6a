/*
 * Walks a show document through its life on bare engines, then repeats linking, unlinking and
 * adding media through a real main window. The three groups of steps run in order and stop at the
 * first failure, whose number becomes the exit code. They share one small fixture file; the second
 * and third also share an engine, and the window steps count on the two unlinked cues that the
 * link steps leave behind.
 */
#include "selfcheck/coreselftest.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "selfcheck/dialogwatch.h"
#include "ui/player/cuetable.h"
#include "ui/shell/window.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

// Cue count of an engine, as an int.
int cueCount(const Engine& engine)
{
    return int(engine.cues.size());
}

int documentSteps(const QTemporaryDir& folder, const QString& fixture, Engine& a)
{
    // The same file twice: two cues, yet collecting must later store a single media file.
    a.addMedia({ fixture, fixture });
    if (cueCount(a) != 2)
        return 3;
    // New defaults must not reach back into existing cues; a cue without a stored gain reads as 0
    // and passes.
    a.defaults.insert(QStringLiteral("gainDb"), -9);
    if (a.cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(0.0) != 0.0)
        return 4;
    const QString show = folder.filePath(QStringLiteral("Show.lumorin"));
    if (!a.save(show))
        return 5;
    Engine b;
    if (!b.load(show) || cueCount(b) != 2)
        return 6;
    const QString collected = folder.filePath(QStringLiteral("Collected"));
    if (!b.collect(collected))
        return 7;
    if (QDir(collected + QStringLiteral("/Media")).entryList(QDir::Files, QDir::NoSort).size() != 1)
        return 8;
    if (!b.projectPath.startsWith(collected))
        return 9;
    // Out-of-range values must be refused: index 999 with two cues, then a master level of 99. A
    // level of -12 must go through.
    if (b.command(QStringLiteral("select"), { { QStringLiteral("index"), 999 } }))
        return 10;
    if (b.command(QStringLiteral("master"), { { QStringLiteral("db"), 99 } }))
        return 11;
    if (!b.command(QStringLiteral("master"), { { QStringLiteral("db"), -12 } }))
        return 12;
    // Collecting again into the same folder must be refused and must leave the project path alone.
    const QString remembered = b.projectPath;
    if (b.collect(collected) || b.projectPath != remembered)
        return 13;
    return 0;
}

int linkSteps(const QTemporaryDir& folder, const QString& fixture, Engine& c)
{
    c.addMedia({ fixture, fixture });
    // The array hands out copies, so the changed cue has to be put back. Its gain of -4 marks it
    // for the check after unlinking.
    QJsonObject second = c.cues.at(1).toObject();
    second.insert(QStringLiteral("gainDb"), -4);
    c.cues.replace(1, second);
    if (!c.linkCues({ 0, 1 }) || cueCount(c) != 1 || !c.cues.at(0).toObject().value(QStringLiteral("linked")).toBool())
        return 14;
    if (!c.collect(folder.filePath(QStringLiteral("LinkedCollect"))))
        return 15;
    // Unlinking must bring back the second cue with its own gain, and its media must still resolve
    // to a file after the collect done while linked.
    if (!c.unlinkCue(0) || cueCount(c) != 2 || c.cues.at(1).toObject().value(QStringLiteral("gainDb")).toInt(0) != -4
        || !QFileInfo(c.mediaPath(c.cues.at(1).toObject())).isFile())
        return 16;
    return 0;
}

QPushButton* lastButtonWithText(QWidget& window, const QString& label)
{
    QPushButton* found = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == label)
            found = button;
    }
    return found;
}

bool dropOnto(CueTable& table, const QString& fixture, const QString& folder)
{
    // Only the local file may become a cue; the web URL and the folder must be passed over, so the
    // caller expects 2 cues to become 3.
    QMimeData payload;
    payload.setUrls({ QUrl::fromLocalFile(fixture), QUrl(QStringLiteral("https://lumorin.invalid/file.wav"), QUrl::TolerantMode),
                      QUrl::fromLocalFile(folder) });
    QDragEnterEvent enter(QPoint(15, 15), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &enter);
    QDropEvent drop(QPointF(15.0, 15.0), Qt::CopyAction, &payload, Qt::LeftButton, Qt::NoModifier, QEvent::Drop);
    QCoreApplication::sendEvent(table.viewport(), &drop);
    return drop.isAccepted();
}

int windowSteps(const QTemporaryDir& folder, const QString& fixture, Engine& c)
{
    // Link and Unlink show a warning box when the engine refuses; closed at once, it fails the step.
    DialogWatch watch;
    const auto window = std::make_unique<Window>(c);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    if (!table || table->selectionMode() != QAbstractItemView::ExtendedSelection)
        return 17;
    // Select without Clear adds row 1 to whatever is already selected, since linking takes two
    // cues.
    table->selectionModel()->select(table->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    c.select(1);
    QPushButton* link = lastButtonWithText(*window, I18n::ui(QStringLiteral("Link")));
    QPushButton* unlink = lastButtonWithText(*window, I18n::ui(QStringLiteral("Unlink")));
    if (!link || !unlink || !link->isEnabled() || unlink->isEnabled())
        return 18;
    link->click();
    if (watch.intruded || cueCount(c) != 1 || link->isEnabled() || !unlink->isEnabled())
        return 19;
    unlink->click();
    if (watch.intruded || cueCount(c) != 2 || unlink->isEnabled())
        return 20;
    const bool accepted = dropOnto(*table, fixture, folder.path());
    if (watch.intruded || cueCount(c) != 3 || !accepted)
        return 21;
    return 0;
}

} // namespace

int coreSelfTest()
{
    Engine a;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString fixture = folder.filePath(QStringLiteral("sound.wav"));
    {
        // The block closes the file, and so flushes it, before an engine is given its path. The
        // content is plain text, not audio.
        QFile file(fixture);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write("test fixture");
    }
    if (const int failed = documentSteps(folder, fixture, a))
        return failed;
    Engine c;
    if (const int failed = linkSteps(folder, fixture, c))
        return failed;
    if (const int failed = windowSteps(folder, fixture, c))
        return failed;
    qInfo("Core self-test passed");
    return 0;
}
