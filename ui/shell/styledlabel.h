#pragma once

#include <QLabel>
#include <QString>

// A label in one of the style sheet's text styles ("Muted", "Eyebrow", "Heading", "Accent",
// "Timecode"), which it addresses by object name.
inline QLabel* styledLabel(const QString& text, const char* style)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(style));
    return label;
}
