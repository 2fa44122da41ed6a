#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTreeView;

// The system's own chooser for media files: folder buttons, a path field, the current folder
// as a flat list filtered by name, a file-name field and a status line. It never blocks: the
// chosen files reach the delivery callable once, after Open, and the dialog deletes itself when
// it closes. The file-system model lists folders on its own gathering thread; the dialog only
// reacts to the model's and the view's signals. Hidden entries are never listed. GUI thread only.
class MediaImportDialog : public QDialog
{
    Q_OBJECT

public:
    using Delivery = std::function<void(const QStringList&)>;

    // `filter` is a file-dialog filter text; only the patterns in its first pair of parentheses
    // count, and without such a pair every file is listed. With `remember`, a delivery stores the
    // first file's folder as the setting "mediaImportDirectory".
    MediaImportDialog(QWidget* parent, const QString& title, const QString& filter, bool multiple, Delivery delivery,
                      bool remember);

    // Shows `folder` in the list; false, with the reason on the status line, when it is not a
    // readable folder (the list then stays as it was).
    bool goTo(const QString& folder);
    // What Open would deliver now: the selected files, else the file named in the file-name
    // field (relative to the folder shown); one at most unless several are allowed.
    QStringList chosenFiles() const;
    // Whether the chosen files have been handed to the delivery callable (once at most).
    bool delivered() const;

    // The name patterns of a file-dialog filter text ("Media (*.wav *.mp4);;All (*)" gives
    // *.wav and *.mp4), empty when it has no part in parentheses.
    static QStringList nameFilters(const QString& filter);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLayout* makeTopRow();
    void makeList(bool multiple);
    QLayout* makeNameRow();
    void makeButtons();

    void acceptStep();
    QString refusal(const QStringList& files) const;
    QString shownFolder() const;
    void showTop();
    void goUp();
    void onActivated(const QModelIndex& index);
    void onSelectionChanged();
    void onPathEntered();
    void deliver();

    QFileSystemModel* model = nullptr;
    QTreeView* list = nullptr;
    QLineEdit* path = nullptr;
    QLineEdit* fileName = nullptr;
    QLabel* status = nullptr;
    QDialogButtonBox* buttons = nullptr;
    const bool multiple;
    const bool remember;
    const Delivery delivery;
};
