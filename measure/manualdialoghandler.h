#pragma once

#include <QTimer>

#include <functional>

class QDialog;

// Acts on the modal dialog that the blocking call after it opens: `delayMs` after it is made it
// takes the application's active modal widget and, when that is a dialog of the wanted kind,
// hands it to the action once (the action pictures it and rejects it, which makes the blocking
// call return). A dialog that is not up yet is looked for again every 50 ms for a while, so a
// slow machine only makes the picture later instead of leaving the call blocked. The timer goes
// with this object: an action never outlives the step it belongs to.
class ManualDialogHandler
{
public:
    enum class Kind
    {
        Dialog,
        MessageBox
    };

    ManualDialogHandler(int delayMs, std::function<void(QDialog&)> action, Kind kind = Kind::Dialog);

private:
    void look();

    QTimer timer;
    std::function<void(QDialog&)> action;
    Kind kind;
    int looksLeft;
};
