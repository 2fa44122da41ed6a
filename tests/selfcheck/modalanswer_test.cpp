// A check's answer to a modal dialog never leaves the check stuck in the dialog's loop: a dialog
// that opens late is still answered, and one the answer leaves open is closed at the deadline.
#include "selfcheck/modalanswer.h"

#include <QDialog>
#include <QTest>

class ModalAnswerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dialogLoopAlwaysEnds_data()
    {
        QTest::addColumn<int>("openAfterMs");
        QTest::addColumn<bool>("answerAccepts");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("opens at once, accepted") << 0 << true << int(QDialog::Accepted) << false;
        // The check does other work first: a single look for the dialog would have missed it.
        QTest::newRow("opens late, accepted") << 300 << true << int(QDialog::Accepted) << false;
        QTest::newRow("answer leaves it open") << 0 << false << int(QDialog::Rejected) << true;
    }
    void dialogLoopAlwaysEnds()
    {
        QFETCH(int, openAfterMs);
        QFETCH(bool, answerAccepts);
        QFETCH(int, result);
        QFETCH(bool, timedOut);
        ModalAnswer answer([answerAccepts](QWidget* modal) {
            if (answerAccepts)
                static_cast<QDialog*>(modal)->accept();
        }, 2000);
        QTest::qWait(openAfterMs);
        QDialog dialog;
        QCOMPARE(dialog.exec(), result);
        QVERIFY(answer.answered);
        QCOMPARE(answer.timedOut, timedOut);
    }

    // No dialog at all: the answer says so once its deadline has passed.
    void noDialogTimesOut()
    {
        ModalAnswer answer([](QWidget*) {}, 100);
        QVERIFY(QTest::qWaitFor([&answer] { return answer.timedOut; }, 10000));
        QVERIFY(!answer.answered);
    }
};

QTEST_MAIN(ModalAnswerTest)
#include "modalanswer_test.moc"
