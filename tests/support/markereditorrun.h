#pragma once

#include <QString>

#include <functional>

class QTableWidget;

// A marker editor answered as an operator fills it: once the dialog is shown, its name field gets
// `name`, `fill` gets its action table, and Save is clicked. A warning is counted and closed; an
// editor still open after that (back from a warning, or a Save that did nothing) is noted and
// cancelled, so a refused Save never hangs the test.
struct MarkerEditorRun
{
    // The dialog's name field and action table, by object name.
    struct Widgets
    {
        QString nameField;
        QString actionTable;
    };

    bool accepted = false;
    int warnings = 0;
    bool stayedOpen = false;

    // `open` shows the editor modally and says whether it was accepted.
    static MarkerEditorRun answer(const Widgets& widgets, const QString& name, const std::function<void(QTableWidget*)>& fill,
                                  const std::function<bool()>& open);
};
