#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The one description of every effect, video and audio alike: type keys in menu order,
// display names and the parameter rows the editors show. Every consumer works on records
// cleaned by normalise, never on stored values, so a hand-edited or old project file cannot
// push a parameter out of its range. Stateless apart from the name table; safe on any thread.
namespace EffectParameters {

struct Parameter
{
    QString key;
    QString german;
    QString english;
    QString suffix;
    double minimum = 0.0;
    double maximum = 0.0;
    double defaultValue = 0.0;
    double step = 1.0;
    int decimals = 0;
    bool logarithmic = false;
};

// Records written by this system carry this version; anything older is migrated.
inline constexpr int SchemaVersion = 2;
// More effects than this in one chain are ignored.
inline constexpr int MaximumChainLength = 8;

QStringList types(bool video);
QString name(const QString& type, bool english);
QList<Parameter> parameters(const QString& type);
QJsonObject defaults(const QString& type);
QJsonObject normalise(QJsonObject record);
QJsonArray normalise(const QJsonArray& chain, bool video);

}
