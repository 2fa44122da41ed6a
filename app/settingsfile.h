#pragma once

#include <QString>

// The settings store holds the API token, so its file is readable by its owner only.
namespace SettingsFile {

// Path of the file behind a default QSettings object of the current application names.
QString path();

// Creates the file when missing and narrows its permissions to the owner; the settings store
// keeps a file's permissions when it rewrites it.
void restrictAccess();

}
