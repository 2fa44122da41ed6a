#pragma once

class QCoreApplication;

// The start-up steps of the entry function before and between its option tests.
namespace Startup {

inline constexpr const char* OrganisationName = "Trevask";
inline constexpr const char* ApplicationName = "Lumorin";
inline constexpr const char* ApplicationVersion = "0.1.28";

// Before the application object exists: the threads' share of the processors, crash reports,
// native dialogs off, presentation policy, the media backend and the no-vsync surface format.
void prepareProcess();
// The nice value prepareProcess() left the show's threads at.
int threadNice();

// A headless show or a check on a machine without any display draws off screen instead of
// failing to start; an interactive start still needs a display.
void chooseOffscreenWithoutDisplay(int argc, char** argv);
// Names of the process; the settings store is addressed by them.
void identify(QCoreApplication& application);
// Reads "language" into the property "uiLanguage" and installs the Qt translation.
void loadLanguage(QCoreApplication& application);
// After the first five option tests: GPU adapter policy, "Fusion" and the style sheet.
void applyPolicyAndLook();

}
