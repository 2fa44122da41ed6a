#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// Writes the body of a status or cue-list answer: the record serialised compactly, byte for
// byte as QJsonDocument writes it, but with the text of its "cues" array kept from the last
// answer while the array stands unchanged. With a show of a hundred cues that text is nearly
// all of the body and the larger part of what a status request costs the GUI thread.
class ApiStatusBody
{
public:
    QByteArray write(const QJsonObject& record);

private:
    const QByteArray& cuesText(const QJsonArray& cues);

    QJsonArray cues;
    QByteArray text;
};
