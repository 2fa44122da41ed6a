/*
 * Lets the operator walk through folders and hands the picked files to a callback. Folder changes
 * go through goTo, which moves model, list and path field together. Open, Enter in the name field
 * and activating a file lead to acceptStep, which takes chosenFiles, has refusal check them and
 * then accepts the dialog. The accepted signal runs deliver, which collects the files again from
 * the same widgets. The path field doubles as the record of the folder shown.
 */
#include "ui/import/mediaimportdialog.h"

#include "app/i18n.h"
#include "ui/import/basicicons.h"
#include "ui/import/filedialogs.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTreeView>
#include <QVBoxLayout>

#include <iterator>

namespace {

// The flag is a dynamic property, so it can also be read by this name through QObject::property().
const char* const DeliveredProperty = "mediaSelectionDelivered";

// Name, size and type columns.
constexpr int ColumnWidths[] = { 390, 95, 90 };

QPushButton* folderButton(const QString& label, QLayout* row)
{
    auto* button = new QPushButton(label);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field could
    // press one.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

}

MediaImportDialog::MediaImportDialog(QWidget* parent, const QString& title, const QString& filter, bool multiple,
                                     Delivery delivery, bool remember)
    : QDialog(parent)
    , multiple(multiple)
    , remember(remember)
    , delivery(std::move(delivery))
{
    setObjectName(QStringLiteral("MediaImportDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title.isEmpty() ? I18n::ui(QStringLiteral("Medien wählen")) : title);
    resize(860, 560);

    model = new QFileSystemModel(this);
    model->setReadOnly(true);
    // The model does not take ownership of the provider, so several dialogs can use the same one.
    model->setIconProvider(FileDialogs::BasicIcons::shared());
    model->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
    // Hidden and system entries are left out: no QDir::Hidden, no QDir::System.
    model->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    // Files that match no pattern disappear instead of being greyed out. Folders remain, because
    // QDir::AllDirs exempts them from the name filters.
    model->setNameFilterDisables(false);
    model->setNameFilters(nameFilters(filter));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(makeTopRow());
    makeList(multiple);
    layout->addWidget(list, 1);
    layout->addLayout(makeNameRow());
    status = new QLabel;
    status->setWordWrap(true);
    layout->addWidget(status);
    makeButtons();
    layout->addWidget(buttons);
    // Deletion on close is deferred to the event loop, so the list and the fields still exist when
    // deliver reads them.
    connect(this, &QDialog::accepted, this, &MediaImportDialog::deliver);
}

void MediaImportDialog::showEvent(QShowEvent* event)
{
    // The button box makes its first accepting button the default one as it is shown.
    buttons->button(QDialogButtonBox::Open)->setDefault(false);
    QDialog::showEvent(event);
}

// Enter belongs to the field or the list it was pressed in, which has acted on it already; it
// never goes on to press a button (the path field's Enter would else be followed by Open on
// whatever folder the list has current).
void MediaImportDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys keep the dialog's own handling, so Escape still cancels.
    QDialog::keyPressEvent(event);
}

QStringList MediaImportDialog::nameFilters(const QString& filter)
{
    // At least one character is needed between the parentheses, so an empty pair is passed over
    // and the next one is tried.
    static const QRegularExpression firstGroup(QStringLiteral("\\(([^)]+)\\)"));
    const QRegularExpressionMatch match = firstGroup.match(filter);
    if (!match.hasMatch())
        return {};
    // Skipping empty parts keeps doubled spaces from producing an empty pattern.
    return match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QLayout* MediaImportDialog::makeTopRow()
{
    auto* row = new QHBoxLayout;
    // The top of this file system is its one root folder.
    connect(folderButton(QStringLiteral("Computer"), row), &QPushButton::clicked, this, &MediaImportDialog::showTop);
    connect(folderButton(I18n::ui(QStringLiteral("Benutzerordner")), row), &QPushButton::clicked, this,
            [this] { goTo(QDir::homePath()); });
    QPushButton* up = folderButton(QStringLiteral("↑"), row);
    up->setToolTip(I18n::ui(QStringLiteral("Eine Ebene höher")));
    connect(up, &QPushButton::clicked, this, &MediaImportDialog::goUp);
    path = new QLineEdit;
    path->setObjectName(QStringLiteral("MediaImportPath"));
    connect(path, &QLineEdit::returnPressed, this, &MediaImportDialog::onPathEntered);
    row->addWidget(path, 1);
    return row;
}

void MediaImportDialog::makeList(bool multiple)
{
    list = new QTreeView;
    list->setObjectName(QStringLiteral("MediaImportTree"));
    // The model has to be set before selectionModel() is used below, because setModel gives the
    // view a new selection model.
    list->setModel(model);
    list->setRootIsDecorated(false);
    // One folder at a time: a folder opens in place instead of unfolding.
    list->setItemsExpandable(false);
    list->setAlternatingRowColors(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
    // The model's fourth column, the modification date, keeps its default width.
    for (int column = 0; column < int(std::size(ColumnWidths)); ++column)
        list->setColumnWidth(column, ColumnWidths[column]);
    connect(list, &QTreeView::activated, this, &MediaImportDialog::onActivated);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MediaImportDialog::onSelectionChanged);
}

QLayout* MediaImportDialog::makeNameRow()
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(I18n::ui(QStringLiteral("Dateiname"))));
    fileName = new QLineEdit;
    fileName->setObjectName(QStringLiteral("MediaImportFilename"));
    connect(fileName, &QLineEdit::returnPressed, this, &MediaImportDialog::acceptStep);
    row->addWidget(fileName, 1);
    return row;
}

void MediaImportDialog::makeButtons()
{
    buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    buttons->setObjectName(QStringLiteral("MediaImportButtons"));
    // Enter in a field is that field's own: it must never press Open on the side.
    for (QAbstractButton* button : buttons->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    }
    // Open is wired to its click and not to the box's accepted signal, so acceptStep can enter a
    // folder or show a refusal while the dialog stays open.
    connect(buttons->button(QDialogButtonBox::Open), &QPushButton::clicked, this, &MediaImportDialog::acceptStep);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool MediaImportDialog::goTo(const QString& folder)
{
    // Resolves dots and doubled slashes: "/media/show/../fx" becomes "/media/fx". All checks come
    // before the first change to the list, so a refusal touches only the status line.
    const QString clean = QDir::cleanPath(folder);
    const QFileInfo info(clean);
    if (clean.isEmpty() || !info.isDir()) {
        status->setText(I18n::ui(QStringLiteral("Ordner nicht gefunden.")));
        return false;
    }
    // On Unix, listing a folder needs the read right and reaching its entries the execute right,
    // so both are required.
    if (!info.isReadable() || !info.isExecutable()) {
        status->setText(I18n::ui(QStringLiteral("Ordner nicht lesbar.")));
        return false;
    }
    const QString absolute = info.absoluteFilePath();
    // setRootPath starts loading the folder and returns its index, which the view needs as its
    // root. The rows may arrive later from the model's thread.
    list->setRootIndex(model->setRootPath(absolute));
    list->clearSelection();
    path->setText(QDir::toNativeSeparators(absolute));
    // Clearing the selection signals only if something was selected, so the name field and the
    // status line are emptied explicitly.
    fileName->clear();
    status->clear();
    return true;
}

void MediaImportDialog::showTop()
{
    goTo(QDir::rootPath());
}

void MediaImportDialog::goUp()
{
    QDir folder(shownFolder());
    // Without the empty test, QDir would step up from the process's working directory. At the root
    // cdUp fails and the list stays.
    if (!shownFolder().isEmpty() && folder.cdUp())
        goTo(folder.absolutePath());
}

QString MediaImportDialog::shownFolder() const
{
    // goTo writes this field in native form; reading it back here also gives onPathEntered the
    // text the operator typed.
    return QDir::fromNativeSeparators(path->text());
}

QStringList MediaImportDialog::chosenFiles() const
{
    QStringList files;
    // Cues come in the order the list shows, not the order the rows were clicked or the
    // folder was read in: the list may still have been sorting when the operator chose.
    QModelIndexList rows = list->selectionModel()->selectedRows(0);
    // Row numbers can be compared because the selected rows all lie in the one folder shown.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        if (!model->isDir(row))
            files << model->filePath(row);
    }
    // The field counts only when no file is selected. With "/media/fx" shown, "hit.wav" becomes
    // "/media/fx/hit.wav", while an absolute path is taken as it stands.
    const QString typed = fileName->text().trimmed();
    if (files.isEmpty() && !typed.isEmpty()) {
        const QString folder = shownFolder();
        const QFileInfo info(QDir::isAbsolutePath(typed) || folder.isEmpty() ? typed : QDir(folder).filePath(typed));
        // A name without an existing file adds nothing, so acceptStep goes on to its folder or its
        // prompt.
        if (info.isFile())
            files << info.absoluteFilePath();
    }
    files.removeDuplicates();
    if (!multiple && files.size() > 1)
        files = files.mid(0, 1);
    return files;
}

// Why files that were chosen cannot be imported: a file the show could not read, or a typed
// name that is not one of the listed kinds. Empty when all can be imported.
QString MediaImportDialog::refusal(const QStringList& files) const
{
    // The first file with a problem refuses the whole choice, so a selection is never imported in
    // part.
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (!info.isReadable())
            return I18n::ui(QStringLiteral("Datei nicht lesbar: %1")).arg(info.fileName());
        // This matters for typed names, since the list shows matching files only. The match
        // ignores case: "HIT.WAV" passes "*.wav".
        if (!model->nameFilters().isEmpty() && !QDir::match(model->nameFilters(), info.fileName()))
            return I18n::ui(QStringLiteral("Keine Mediendatei: %1")).arg(info.fileName());
    }
    return QString();
}

void MediaImportDialog::acceptStep()
{
    const QStringList files = chosenFiles();
    if (!files.isEmpty()) {
        const QString problem = refusal(files);
        if (problem.isEmpty())
            accept();
        else
            status->setText(problem);
        return;
    }
    // With no file chosen, Open steps into the current folder, and only without one asks for a
    // file.
    const QModelIndex current = list->currentIndex();
    if (current.isValid() && model->isDir(current))
        goTo(model->filePath(current));
    else
        status->setText(I18n::ui(QStringLiteral("Bitte eine Mediendatei auswählen.")));
}

void MediaImportDialog::onActivated(const QModelIndex& index)
{
    // The index decides only between folder and file; for a file acceptStep takes the whole
    // selection, as Open does.
    if (model->isDir(index))
        goTo(model->filePath(index));
    else
        acceptStep();
}

void MediaImportDialog::onSelectionChanged()
{
    status->clear();
    const QModelIndexList rows = list->selectionModel()->selectedRows(0);
    // Several rows or a folder empty the field, so chosenFiles cannot fall back on a name left by
    // an earlier selection.
    if (rows.size() == 1 && !model->isDir(rows.first()))
        fileName->setText(model->fileName(rows.first()));
    else
        fileName->clear();
}

void MediaImportDialog::onPathEntered()
{
    const QFileInfo typed(shownFolder());
    // Whatever is not an existing file goes to goTo, which reports a folder it cannot find.
    if (!typed.isFile()) {
        goTo(shownFolder());
        return;
    }
    // A selected file would win over the name field in chosenFiles, so the selection goes first.
    // Clearing it also empties the field through onSelectionChanged, hence the text is set
    // afterwards.
    list->clearSelection();
    fileName->setText(typed.absoluteFilePath());
    acceptStep();
}

bool MediaImportDialog::delivered() const
{
    return property(DeliveredProperty).toBool();
}

void MediaImportDialog::deliver()
{
    const QStringList files = chosenFiles();
    if (files.isEmpty() || delivered())
        return;
    // Set before the callback runs, so a callback that leads back here finds the delivery already
    // made.
    setProperty(DeliveredProperty, true);
    // For "/media/fx/hit.wav" this stores "/media/fx", where openFiles starts when its caller
    // names no folder.
    if (remember)
        QSettings().setValue(FileDialogs::rememberedFolderKey(), QFileInfo(files.first()).absolutePath());
    // Calling an empty std::function throws, so a missing callback is skipped.
    if (delivery)
        delivery(files);
}
