/*
 * Converts the stored DMX record into typed settings and back, and checks settings against the
 * rules for saving. Reading goes through tolerant helpers that replace an unusable value with the
 * default a fresh DmxSettings already holds, so it reports no errors. The two checks are separate
 * calls: each stops at the first broken rule and returns its translated text without changing the
 * settings.
 */
#include "control/dmx/dmxsettings.h"

#include "app/i18n.h"
#include "control/dmx/dmxwire.h"
#include "engine/cueplayback.h"

#include <QHostAddress>
#include <QSet>

#include <limits>

namespace {

// Reads in 64 bits and refuses what does not fit, because a plain cast would wrap: 4294967297
// would arrive as 1 instead of the fallback.
int whole(const QJsonObject& record, const QString& key, int fallback)
{
    const qint64 value = CuePlayback::integer(record, key, fallback);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return int(value);
}

QString textOf(const QJsonObject& record, const QString& key, const QString& fallback)
{
    const QJsonValue value = record.value(key);
    // Only a wrong type falls back. A stored empty string is kept, since empty has its own meaning
    // for some addresses.
    return value.isString() ? value.toString() : fallback;
}

bool ipv4(const QString& text)
{
    QHostAddress address;
    // setAddress parses literal addresses and resolves no host names. It also takes IPv6, hence
    // the protocol test.
    return address.setAddress(text.trimmed()) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

}

DmxSettings DmxSettings::read(const QJsonValue& value)
{
    const QJsonObject record = value.toObject();
    // The fallbacks below are this object's own members, so the default values are kept in the
    // struct alone.
    DmxSettings s;
    s.inputEnabled = CuePlayback::boolean(record, QStringLiteral("inputEnabled"), s.inputEnabled);
    s.outputEnabled = CuePlayback::boolean(record, QStringLiteral("outputEnabled"), s.outputEnabled);
    s.localAddress = textOf(record, QStringLiteral("localAddress"), s.localAddress);
    s.inputProtocol = textOf(record, QStringLiteral("inputProtocol"), s.inputProtocol);
    s.inputUniverse = whole(record, QStringLiteral("inputUniverse"), s.inputUniverse);
    s.inputMulticast = CuePlayback::boolean(record, QStringLiteral("inputMulticast"), s.inputMulticast);
    s.sourceAddress = textOf(record, QStringLiteral("sourceAddress"), s.sourceAddress);
    s.startAddress = whole(record, QStringLiteral("startAddress"), s.startAddress);
    s.cue16bit = CuePlayback::boolean(record, QStringLiteral("cue16bit"), s.cue16bit);
    s.masterEnabled = CuePlayback::boolean(record, QStringLiteral("masterEnabled"), s.masterEnabled);
    s.triggerOn = whole(record, QStringLiteral("triggerOn"), s.triggerOn);
    s.triggerOff = whole(record, QStringLiteral("triggerOff"), s.triggerOff);
    s.inputLoss = textOf(record, QStringLiteral("inputLoss"), s.inputLoss);
    if (record.value(QStringLiteral("directMappings")).isArray())
        s.directMappings = record.value(QStringLiteral("directMappings")).toArray();
    s.outputMode = textOf(record, QStringLiteral("outputMode"), s.outputMode);
    s.sacnTarget = textOf(record, QStringLiteral("sacnTarget"), s.sacnTarget);
    s.artnetTarget = textOf(record, QStringLiteral("artnetTarget"), s.artnetTarget);
    s.rate = whole(record, QStringLiteral("rate"), s.rate);
    s.priority = whole(record, QStringLiteral("priority"), s.priority);
    s.stopMode = textOf(record, QStringLiteral("stopMode"), s.stopMode);
    return s;
}

QJsonObject DmxSettings::toJson() const
{
    // The keys must match those in read(): one renamed on a single side would come back as its
    // default.
    return QJsonObject{
        {QStringLiteral("inputEnabled"), inputEnabled},
        {QStringLiteral("outputEnabled"), outputEnabled},
        {QStringLiteral("localAddress"), localAddress},
        {QStringLiteral("inputProtocol"), inputProtocol},
        {QStringLiteral("inputUniverse"), inputUniverse},
        {QStringLiteral("inputMulticast"), inputMulticast},
        {QStringLiteral("sourceAddress"), sourceAddress},
        {QStringLiteral("startAddress"), startAddress},
        {QStringLiteral("cue16bit"), cue16bit},
        {QStringLiteral("masterEnabled"), masterEnabled},
        {QStringLiteral("triggerOn"), triggerOn},
        {QStringLiteral("triggerOff"), triggerOff},
        {QStringLiteral("inputLoss"), inputLoss},
        {QStringLiteral("directMappings"), directMappings},
        {QStringLiteral("outputMode"), outputMode},
        {QStringLiteral("sacnTarget"), sacnTarget},
        {QStringLiteral("artnetTarget"), artnetTarget},
        {QStringLiteral("rate"), rate},
        {QStringLiteral("priority"), priority},
        {QStringLiteral("stopMode"), stopMode},
    };
}

QString DmxSettings::problem() const
{
    if (!DmxWire::validUniverse(inputProtocol, inputUniverse))
        return I18n::ui(QStringLiteral("Universe passt nicht zum Protokoll."));
    if (triggerOff >= triggerOn)
        return I18n::ui(QStringLiteral("Trigger AUS muss kleiner als EIN sein."));
    // 506 leaves room for the six channels after the cue number. Start 506 just fits with an 8-bit
    // cue number (ends at 512); with a 16-bit one the last start is 505.
    if (qint64(startAddress) + cueExtra() > 506)
        return I18n::ui(QStringLiteral("Steuerprofil überschreitet Kanal 512."));
    if (!sourceAddress.trimmed().isEmpty() && !ipv4(sourceAddress))
        return I18n::ui(QStringLiteral("Ungültige Sender-IPv4."));
    // With output off neither target is checked. Multicast ignores the sACN target, but the
    // Art-Net one must still be valid.
    if (outputEnabled && ((!multicastOutput() && !ipv4(sacnTarget)) || !ipv4(artnetTarget)))
        return I18n::ui(QStringLiteral("Gültige IPv4-Zieladressen angeben."));
    return QString();
}

QString DmxSettings::mappingProblem() const
{
    QSet<qint64> seen;
    for (const QJsonValue& item : directMappings) {
        const QJsonObject mapping = item.toObject();
        const qint64 address = CuePlayback::integer(mapping, QStringLiteral("address"), 0);
        // Going through QVariant accepts a numeric id as well as text; a missing id becomes an
        // empty string and is refused.
        const QString cueId = mapping.value(QStringLiteral("cueId")).toVariant().toString();
        // A missing address was read as 0 and fails the lower bound. With start 1 and an 8-bit cue
        // number the profile covers 1 to 7, so 8 is the first address accepted.
        const bool sound = address >= 1 && address <= DmxWire::UniverseSize && !inProfile(address)
            && !seen.contains(address) && !cueId.isEmpty();
        if (!sound)
            return I18n::ui(QStringLiteral(
                "Direkte Trigger benötigen eindeutige Adressen ausserhalb des Steuerprofils und einen Cue."));
        seen.insert(address);
    }
    return QString();
}
