// The checks' guard against modal dialogs: a dialog that opens while a check runs is closed
// within the poll period, so the check goes on (and fails its step) instead of hanging.
#include "selfcheck/dialogwatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>

class DialogWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void modalDialogsAreClosed_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("warning box") << 0;
        QTest::newRow("question box") << 1;
        QTest::newRow("plain dialog") << 2;
    }
    void modalDialogsAreClosed()
    {
        QFETCH(int, kind);
        DialogWatch watch;
        QElapsedTimer elapsed;
        elapsed.start();
        if (kind == 0) {
            QMessageBox::warning(nullptr, QStringLiteral("Lumorin"), QStringLiteral("refused"));
        } else if (kind == 1) {
            QCOMPARE(QMessageBox::question(nullptr, QStringLiteral("Lumorin"), QStringLiteral("sure?"), QMessageBox::Yes | QMessageBox::No,
                                           QMessageBox::No),
                     QMessageBox::No);
        } else {
            QDialog dialog;
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        }
        QVERIFY(watch.intruded);
        // Closed by the poll, not by a timeout of the test.
        QVERIFY(elapsed.elapsed() < 10000);
    }

    void quietRunStaysClean()
    {
        DialogWatch watch;
        QTest::qWait(200);
        QVERIFY(!watch.intruded);
    }
};

QTEST_MAIN(DialogWatchTest)
#include "dialogwatch_test.moc"
