/*
 * Drives the import dialog through its own widgets and checks what it hands to a receiver
 * callback. Each of the three dialogs gets a callback into the same Deliveries object, so the
 * count runs on across them: 1 after the first, 2 after the second and still 2 after the cancelled
 * third. A dialog's deferred deletion is flushed before the next one opens, so its widget pointers
 * must not be used after that.
 */
#include "selfcheck/mediaimportselftest.h"

#include "selfcheck/selfcheckharness.h"
#include "ui/import/filedialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTreeView>

#include <functional>

namespace {

// Running out of time is no failure by itself: listedRows() then returns the rows it has, and the
// caller's comparison with 2 decides.
constexpr int ListingTimeoutMs = 3000;
const QByteArray FileContent = QByteArrayLiteral("test");

// What the dialogs handed over: the last list and how many deliveries came.
struct Deliveries
{
    QStringList files;
    int count = 0;

    // The callback keeps a pointer to this object, so the object must stay in place and outlive
    // every dialog that holds it.
    std::function<void(const QStringList&)> receiver()
    {
        return [this](const QStringList& delivered) {
            files = delivered;
            ++count;
        };
    }
};

bool writeFixture(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(FileContent) == FileContent.size();
}

// Deferred deletions normally wait until control returns to the event loop; the test does not
// return between dialogs, so they are delivered by hand.
void deleteClosedDialogs()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Waits, handling events, until the list shows more than one entry or the time is up; the
// model reads the folder on its own thread.
int listedRows(const QTreeView& list, const QFileSystemModel& model)
{
    QElapsedTimer clock;
    clock.start();
    while (model.rowCount(list.rootIndex()) <= 1 && clock.elapsed() < ListingTimeoutMs) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return model.rowCount(list.rootIndex());
}

void selectFiles(QTreeView& list, const QFileSystemModel& model, const QStringList& paths)
{
    // Without a clearing flag each path adds to the selection, so both files stay selected.
    for (const QString& path : paths)
        list.selectionModel()->select(model.index(path, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void pressReturn(QWidget* field)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), false, 1);
    QCoreApplication::sendEvent(field, &press);
}

}

int mediaImportSelfTest()
{
    const QString filter = QStringLiteral("Media (*.wav)");
    SelfCheck::TemporaryFolder folder;
    if (!folder.isValid())
        return 375;
    const QString a = folder.file(QStringLiteral("a.wav"));
    const QString b = folder.file(QStringLiteral("b.wav"));
    if (!writeFixture(a) || !writeFixture(b))
        return 376;
    Deliveries deliveries;

    QDialog* first = FileDialogs::openFiles(nullptr, QString(), folder.path(), filter, true, deliveries.receiver(), false);
    auto* list = first->findChild<QTreeView*>(QStringLiteral("MediaImportTree"));
    auto* model = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
    auto* buttons = first->findChild<QDialogButtonBox*>(QStringLiteral("MediaImportButtons"));
    if (!list || !model || !buttons)
        return 377;
    if (listedRows(*list, *model) != 2)
        return 378;
    selectFiles(*list, *model, { a, b });
    if (QCoreApplication::arguments().contains(QStringLiteral("--capture-media-import")))
        first->grab().save(QStringLiteral("media-import-check.png"));
    buttons->button(QDialogButtonBox::Open)->click();
    // Both lists are sorted because the order of delivery is not part of the check.
    QStringList delivered = deliveries.files;
    delivered.sort(Qt::CaseSensitive);
    QStringList expected{ a, b };
    expected.sort(Qt::CaseSensitive);
    if (delivered != expected || deliveries.count != 1)
        return 379;
    deleteClosedDialogs();

    // Only the list is cleared; the running count would also show a late second delivery from the
    // first dialog.
    deliveries.files.clear();
    QDialog* second = FileDialogs::openFiles(nullptr, QString(), folder.path(), filter, false, deliveries.receiver(), false);
    auto* fileName = second->findChild<QLineEdit*>(QStringLiteral("MediaImportFilename"));
    // A missing field needs no code of its own: nothing is delivered and the next check returns
    // 380.
    if (fileName) {
        fileName->setText(b);
        pressReturn(fileName);
    }
    if (deliveries.files != QStringList{ b } || deliveries.count != 2)
        return 380;
    deleteClosedDialogs();

    deliveries.files.clear();
    QDialog* third = FileDialogs::openFiles(nullptr, QString(), folder.path(), QString(), true, deliveries.receiver(), false);
    third->reject();
    deleteClosedDialogs();
    if (!deliveries.files.isEmpty() || deliveries.count != 2)
        return 381;
    return 0;
}
