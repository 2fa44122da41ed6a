#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The project's DMX network settings, the "dmxIO" record: input as cue control (control
// universe, control profile, direct cue triggers) and output of timeline markers. Reading never
// fails: a missing key, or one of another JSON type, stands for its default, and values are
// taken as stored (the runtime decides what an out-of-range value does). problem() holds the
// rules every saved record satisfies.
struct DmxSettings
{
    bool inputEnabled = false;
    bool outputEnabled = false;
    QString localAddress; // empty: all IPv4 interfaces
    QString inputProtocol = QStringLiteral("sACN");
    int inputUniverse = 100;
    bool inputMulticast = true;
    QString sourceAddress; // empty: the first active sender
    int startAddress = 1;
    bool cue16bit = false;
    bool masterEnabled = false;
    int triggerOn = 192;
    int triggerOff = 64;
    QString inputLoss = QStringLiteral("Hold");
    QJsonArray directMappings; // {"address": 1..512, "cueId": a cue's "id"}
    QString outputMode = QStringLiteral("Unicast");
    QString sacnTarget = QStringLiteral("127.0.0.1");
    QString artnetTarget = QStringLiteral("127.0.0.1");
    int rate = 30;
    int priority = 100;
    QString stopMode = QStringLiteral("Reset");

    // Reads a stored record; anything but a JSON object reads as all defaults.
    static DmxSettings read(const QJsonValue& record);

    // The record with exactly its twenty keys.
    QJsonObject toJson() const;

    // 1 when the cue number takes two channels, else 0.
    int cueExtra() const { return cue16bit ? 1 : 0; }
    // Last DMX address of the control profile (start + extra + 6), in 64 bits so a stored
    // start near the integer limit cannot overflow.
    qint64 profileEnd() const { return qint64(startAddress) + cueExtra() + 6; }
    bool inProfile(qint64 address) const { return address >= startAddress && address <= profileEnd(); }

    bool stopOnInputLoss() const { return inputLoss == QLatin1String("Stop"); }
    bool resetOnStop() const { return stopMode == QLatin1String("Reset"); }
    bool multicastOutput() const { return outputMode == QLatin1String("Multicast"); }

    // The first broken network or profile rule as a translated text; empty when they all hold.
    QString problem() const;

    // The translated text for direct triggers that sit in the control profile, repeat an earlier
    // address, lie outside 1..512 or name no cue; empty when every trigger is sound.
    QString mappingProblem() const;
};
