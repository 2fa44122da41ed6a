#pragma once

#include <QString>
#include <QStringList>

// Where the user's projects and project templates live, which template files are known, and
// the recent-project list. Check modes redirect the folders through the application
// properties "userDataDirectory", "templateDirectory", "legacyTemplateDirectory" and
// "legacyDocumentsTemplateDirectory"; an empty or missing property means the default.
// Nothing is cached: every call reads the properties, standard locations and settings anew.

// The user data root: "userDataDirectory", else "Lumorin" in the user's documents folder.
QString documentsRoot();

// "Projects" below the user data root, created when missing.
QString projectDirectory();

// "templateDirectory", else "Templates" below the user data root; created when missing.
QString templateDirectory();

// The template folder of older versions in the documents folder; empty when the user data
// root is overridden and this folder is not.
QString legacyDocumentsTemplateDirectory();

// The remembered template files (setting "projectTemplates") followed by every
// ".lumorintemplate" file of the template folder and the two older template folders, each path
// listed once at its first place.
QStringList projectTemplates();

// Puts the absolute path first in the setting "recentProjects" (no duplicates, at most 12
// entries) and stores it as "lastProject". An empty path does nothing.
void rememberProject(const QString& path);
