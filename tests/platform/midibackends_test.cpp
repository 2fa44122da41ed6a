/*
 * Checks how raw MIDI bytes become packed 32-bit messages and how a backend is chosen, asked for
 * devices and opened. The first tests need no hardware: a table of byte streams goes through the
 * splitter, and a backend without devices must refuse with its reason. The later ones share one
 * process-wide backend, which platformMidi() hands out and installPlatformMidi() replaces, so a
 * test that wants the machine's own backend installs nullptr beforehand. The last sends messages
 * out of ALSA and expects them back unchanged and in order.
 */
#include "control/midimessage.h"
#include "platform/midi/loopbackmidiports.h"
#include "platform/midi/nullmidiports.h"
#include "platform/midi/shortmessagebytes.h"

#include <QFileInfo>
#include <QTest>

#include <chrono>
#include <mutex>
#include <thread>

using namespace MidiPlatform;

class MidiBackendsTest : public QObject {
    Q_OBJECT

private slots:
    void splitsByteStreams_data();
    void splitsByteStreams();
    void nullBackendSaysWhy();
    void factoryPicksAndInstalls();
    void alsaLoopsThroughMidiThrough();
};

// The status byte sits lowest in each expected number and the data bytes above it: 90 3c 7f
// becomes 0x7F3C90.
void MidiBackendsTest::splitsByteStreams_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<quint32>>("messages");
    QTest::newRow("note on") << QByteArray::fromHex("903c7f") << QList<quint32> { 0x7F3C90u };
    QTest::newRow("program change and channel pressure are two bytes")
        << QByteArray::fromHex("c505d940b1077f") << QList<quint32> { 0x5C5u, 0x40D9u, 0x7F07B1u };
    // f1 takes one data byte and f2 two, so the 03 after f2 01 02 belongs to no message and is
    // dropped.
    QTest::newRow("real time and system common")
        << QByteArray::fromHex("f8f10af2010203fe") << QList<quint32> { 0xF8u, 0x0AF1u, 0x0201F2u, 0xFEu };
    QTest::newRow("system exclusive is skipped")
        << QByteArray::fromHex("f07e7f0901f7903c40") << QList<quint32> { 0x403C90u };
    // 90 3c still lacks a data byte when b0 arrives, so the note is given up and b0 starts a
    // message of its own.
    QTest::newRow("a status byte cuts a message short")
        << QByteArray::fromHex("903cb0077f") << QList<quint32> { 0x7F07B0u };
    QTest::newRow("an incomplete tail is dropped") << QByteArray::fromHex("c005903c") << QList<quint32> { 0x05C0u };
    QTest::newRow("stray data bytes") << QByteArray::fromHex("3c7f") << QList<quint32>();
}

void MidiBackendsTest::splitsByteStreams()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<quint32>, messages);
    QList<quint32> split;
    splitShortMessages(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size(),
        [&split](quint32 message) { split.append(message); });
    QCOMPARE(split, messages);
}

void MidiBackendsTest::nullBackendSaysWhy()
{
    const std::shared_ptr<Backend> none = createNullMidi(QStringLiteral("no MIDI here"));
    QString reason;
    QVERIFY(!none->available(&reason));
    QCOMPARE(reason, QStringLiteral("no MIDI here"));
    QVERIFY(none->devices(true).isEmpty());
    QVERIFY(none->devices(false).isEmpty());
    int error = 0;
    QVERIFY(!none->openInput(0, [](quint32) { }, error));
    QCOMPARE(error, NoSuchDevice);
    QVERIFY(!none->openOutput(0, error));
    QCOMPARE(error, NoSuchDevice);
}

void MidiBackendsTest::factoryPicksAndInstalls()
{
    const std::shared_ptr<Backend> machine = platformMidi();
    QVERIFY(machine);
    QCOMPARE(platformMidi(), machine);
    // Without the sequencer's device node there must still be a backend object, one that names the
    // absent path as its reason and lists no devices.
    if (!QFileInfo::exists(QStringLiteral("/dev/snd/seq"))) {
        QString reason;
        QVERIFY(!machine->available(&reason));
        QVERIFY2(reason.contains(QStringLiteral("/dev/snd/seq")), qPrintable(reason));
        QVERIFY(machine->devices(true).isEmpty());
    }
    const auto loopback = std::make_shared<LoopbackMidi>();
    installPlatformMidi(loopback);
    QCOMPARE(platformMidi(), std::static_pointer_cast<Backend>(loopback));
    // Taking the loopback out again also keeps it from reaching the tests that run later.
    installPlatformMidi(nullptr);
    QVERIFY(platformMidi() != std::static_pointer_cast<Backend>(loopback));
}

// Only where the kernel's sequencer and its "Midi Through" port exist (snd-seq-dummy).
void MidiBackendsTest::alsaLoopsThroughMidiThrough()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/snd/seq")))
        QSKIP("no ALSA sequencer on this machine");
    installPlatformMidi(nullptr);
    const std::shared_ptr<Backend> alsa = platformMidi();
    if (!alsa->available(nullptr))
        QSKIP("the ALSA sequencer cannot be opened here");
    // Inputs and outputs are listed separately, so the port is looked up once for each direction;
    // -1 means not found.
    auto find = [&](bool input) -> int {
        for (const Device& device : alsa->devices(input)) {
            if (device.name.startsWith(QLatin1String("Midi Through")))
                return int(device.id);
        }
        return -1;
    };
    const int inputId = find(true);
    const int outputId = find(false);
    if (inputId < 0 || outputId < 0)
        QSKIP("no Midi Through port");

    // The callback may append while this thread polls, hence the lock. Both objects are declared
    // before the input and so outlive it.
    std::mutex mutex;
    QList<quint32> received;
    int error = -1;
    auto input = alsa->openInput(quint32(inputId), [&](quint32 message) {
        std::lock_guard lock(mutex);
        received.append(message);
    }, error);
    QVERIFY2(input, qPrintable(QString::number(error)));
    // The input listens before anything is sent, or the first messages could be missed.
    QCOMPARE(input->start(), 0);
    auto output = alsa->openOutput(quint32(outputId), error);
    QVERIFY2(output, qPrintable(QString::number(error)));
    const QList<quint32> sent { midiMessage("Note", 1, 60, 100), midiMessage("CC", 2, 7, 90),
        midiMessage("PC", 16, 5, 0), midiMessage("NoteOff", 1, 60, 0) };
    for (quint32 message : sent)
        QCOMPARE(output->send(message), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            // The lock ends with this block, so the callback can append during the sleep. Running
            // out of time only leaves the loop; the comparison at the end then fails.
            std::lock_guard lock(mutex);
            if (received.size() >= sent.size() || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The list is read without the lock below, so the input is closed first.
    input->close();
    output->close();
    QCOMPARE(received, sent);
}

QTEST_GUILESS_MAIN(MidiBackendsTest)
#include "midibackends_test.moc"
