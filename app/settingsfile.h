#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// The settings store holds the API token, so its file is readable by its owner only.
namespace SettingsFile {

// Path of the file behind a default QSettings object of the current application names.
QString path();

// Creates the file when missing and narrows its permissions to the owner; the settings store
// keeps a file's permissions when it rewrites it.
void restrictAccess();

// Stores the values in the settings file and writes it out at once. When the file cannot be
// written the store keeps the file as it was, puts the values it had back so that no later
// write carries the refused ones, and `error` says why.
bool write(const QList<QPair<QString, QVariant>>& values, QString* error);

}
