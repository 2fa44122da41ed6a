#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class Engine;
class QWidget;

// Which project file the process's one Engine holds, and whether the operator may lose unsaved
// work: opening, saving, making a new show from a template, saving a template, collecting the
// show with its media into a new folder and the start-up choice, all through the engine's own
// reading and writing, and the Save / Discard / Cancel question before the document is
// dropped. Everything here runs on the GUI thread with modal dialogs on the window; a failure
// leaves the document as it was.
class ProjectLifecycle
{
public:
    // `documentReplaced` brings the window's views in step after another document was loaded
    // or created.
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
    // The new-project dialog; true when a new show (from the chosen template, or blank)
    // replaced the old one. An unreadable template is refused before the question is asked, so
    // it never costs the open show.
    bool create();
    // Writes the cue defaults and the output, DMX and MIDI setup as a template file and puts it
    // first in the known templates. The show itself stays as it is, unsaved edits included.
    void saveTemplate();
    // Copies the show as it is, unsaved edits included, with every media file into a new
    // folder and continues on that copy. A failure leaves the open show and its files as they
    // were.
    void collect();
    // At start: the last project when so configured and still there, else the start dialog.
    void startup();

private:
    void warn();
    // Whether the engine now holds the file at path.
    bool holds(const QString& path) const;

    Engine& engine;
    QWidget& window;
    std::function<void()> documentReplaced;
    QByteArray savedFingerprint;
};
