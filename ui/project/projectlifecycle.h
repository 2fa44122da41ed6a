#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class Engine;
class QWidget;

// Which project file the process's one Engine holds, and whether the operator may lose unsaved
// work: opening and saving the show through the engine's own reading and writing, and the
// Save / Discard / Cancel question before the document is dropped. Everything here runs on
// the GUI thread with modal dialogs on the window; a failure leaves the document as it was.
class ProjectLifecycle
{
public:
    // `documentReplaced` brings the window's views in step after another document was loaded.
    ProjectLifecycle(Engine& engine, QWidget& window, std::function<void()> documentReplaced);

    // The document as compact JSON: the project record with the current cue list and cue
    // defaults. Neither the file path nor the selection, playback or settings are part of it.
    QByteArray fingerprint() const;
    // The document is now in step with its file (or freshly made).
    void markInStep();
    bool changed() const;

    // True when the current document may be dropped: at once when it is in step, else after the
    // operator's Save (and a successful write), Discard; Cancel keeps it.
    bool mayClose();
    // Writes the document back to its file, asking for one first when it has none. False when
    // the operator cancelled or the write failed (then the old file is untouched and a warning
    // says why).
    bool save();
    // Asks the question, then loads `path`; on failure a warning says why and the open show
    // stays exactly as it was.
    void open(const QString& path);
    // The File menu's open entry: a file dialog, then open().
    void chooseAndOpen();

private:
    void warn();

    Engine& engine;
    QWidget& window;
    std::function<void()> documentReplaced;
    QByteArray savedFingerprint;
};
