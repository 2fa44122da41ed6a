// What every self-check shares: the polling wait, the silent WAV writer and settings isolation.
#include "selfcheck/selfcheckharness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

class SelfCheckHarnessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The zero timer is due at once, so it would fire if the wait touched the event loop before
    // testing its condition.
    void trueConditionProcessesNoEvents()
    {
        bool timerRan = false;
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        QVERIFY(waitUntil([] { return true; }, 1000));
        QVERIFY(!timerRan);
        // The pending timer writes to a local by reference, and its context object outlives this
        // method. Letting it fire here keeps it from running after the local is gone.
        QCoreApplication::processEvents();
    }

    void falseConditionWaitsTheWholeTimeout()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!waitUntil([] { return false; }, 200));
        // The clock starts before the wait does, so a full wait can't measure less than 200 ms.
        QVERIFY(elapsed.elapsed() >= 200);
    }

    // Even with no time to spend the condition gets its one look, so a zero timeout works as a
    // plain test of the current state.
    void zeroTimeoutEvaluatesOnce()
    {
        int calls = 0;
        QVERIFY(!waitUntil([&] { ++calls; return false; }, 0));
        QCOMPARE(calls, 1);
    }

    void eventsRunWhileWaiting()
    {
        bool fired = false;
        // The flag can change only if the wait delivers timer events; a wait that merely slept
        // would run into its timeout.
        QTimer::singleShot(30, this, [&] { fired = true; });
        QVERIFY(waitUntil([&] { return fired; }, 5000));
    }

    void wave_data()
    {
        QTest::addColumn<int>("durationMs");
        // Zero duration must still give a valid file, made of the header alone.
        QTest::newRow("empty") << 0;
        QTest::newRow("1200 ms") << 1200;
    }
    void wave()
    {
        QFETCH(int, durationMs);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("cue.wav"));
        QVERIFY(SelfCheck::wave(path, durationMs));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // 48000 mono samples a second at 2 bytes each make 96 bytes a millisecond: 1200 ms gives
        // 115200 + 44 = 115244.
        QCOMPARE(bytes.size(), durationMs * 96 + 44);
        const char* data = bytes.constData();
        QCOMPARE(QByteArray(data, 4), QByteArray("RIFF"));
        QCOMPARE(qFromLittleEndian<quint32>(data + 4), quint32(bytes.size() - 8));
        QCOMPARE(QByteArray(data + 8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint32>(data + 16), 16u);
        // Format 1 is uncompressed PCM; the next field is the channel count.
        QCOMPARE(qFromLittleEndian<quint16>(data + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(data + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(data + 24), 48000u);
        QCOMPARE(qFromLittleEndian<quint32>(data + 28), 96000u);
        QCOMPARE(qFromLittleEndian<quint16>(data + 32), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(data + 34), quint16(16));
        QCOMPARE(QByteArray(data + 36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(data + 40), quint32(durationMs * 96));
        // Silence in 16-bit PCM is all zero bytes, so counting them covers every sample; the empty
        // row compares 0 with 0.
        QVERIFY(bytes.mid(44).count('\0') == bytes.size() - 44);
    }

    void waveIntoMissingFolderFails()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("missing/cue.wav"));
        QVERIFY(!SelfCheck::wave(path, 100));
        QVERIFY(!QFile::exists(path));
    }

    void isolatedSettingsLeaveTheUserStoreAlone()
    {
        // Taken before isolation begins, as the location that must be back in force afterwards.
        const QString userFile = QSettings().fileName();
        QString isolatedFile;
        {
            // Order matters in this scope: the isolation has to exist before the settings object
            // picks its file. On leaving, the settings object goes first and writes out its
            // pending value while the isolation still stands.
            SelfCheck::IsolatedSettings isolated(QStringLiteral("LumorinHarnessTest"));
            QSettings settings;
            isolatedFile = settings.fileName();
            settings.setValue(QStringLiteral("language"), QStringLiteral("English"));
            QVERIFY(isolatedFile.startsWith(isolated.folder()));
        }
        QCOMPARE(QSettings().fileName(), userFile);
        QVERIFY(!QSettings().contains(QStringLiteral("language")));
        // The path was kept outside the scope to show that the isolated file is gone with it.
        QVERIFY(!QFile::exists(isolatedFile));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // A QSettings made without arguments derives its file from these two names, so they are set
    // before any test runs.
    application.setOrganizationName(QStringLiteral("Trevask"));
    application.setApplicationName(QStringLiteral("LumorinHarnessHost"));
    SelfCheckHarnessTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "selfcheckharness_test.moc"
