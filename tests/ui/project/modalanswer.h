#pragma once

// Answering the main window's modal dialogs in a test as the operator would: the next dialog of
// a type is answered as soon as it is shown, and the test counts how many came.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/resource.h>

// Answers the next modal dialog of type T (and, when given, of that object name) with `answer`
// as soon as it is shown; counts how many it answered, so a test can also show that no dialog
// came.
template <typename T>
class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(T*)> answer, const QString& objectName = QString())
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, answer, objectName] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog || dialog == answered || (!objectName.isEmpty() && dialog->objectName() != objectName))
                return;
            answered = dialog;
            ++count;
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                shownText = box->text();
                shownTitle = box->windowTitle();
            }
            answer(dialog);
        });
        timer.start();
    }

    int count = 0;
    QString shownText;
    QString shownTitle;

private:
    QTimer timer;
    QPointer<QWidget> answered;
};

inline std::function<void(QFileDialog*)> choose(const QString& path)
{
    return [path](QFileDialog* dialog) {
        dialog->selectFile(path);
        // selectFile leaves the name field alone while it has the focus: typed as the operator would.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QFileInfo(path).fileName());
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, which checks the name
    };
}

inline std::function<void(QMessageBox*)> press(QMessageBox::StandardButton button)
{
    // A box without that button is closed as by its escape key; the test sees it in the count.
    return [button](QMessageBox* box) {
        if (QAbstractButton* pressed = box->button(button))
            pressed->click();
        else
            box->reject();
    };
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps every file this process writes below `bytes` until it goes; a write beyond fails with
// "file too large" instead of ending the process, as a full disk would fail it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous); }

private:
    rlimit previous{};
};
