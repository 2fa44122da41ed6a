#pragma once

#include <QString>
#include <QStringList>

// Classifies a file by its name alone (the lower-cased text after the last dot); nothing is
// opened. Every part of the system asks here so that a file counts as the same kind everywhere.
namespace MediaFormats {

QStringList audioExtensions();
QStringList videoExtensions();

bool isImage(const QString& fileName);
// Still images count as visual media here.
bool isVideo(const QString& fileName);
bool supportedExtension(const QString& fileName);

// Open-dialog filter: one entry with every media pattern, then one for all files.
QString filter();

}
