#pragma once

#include <QString>

class Engine;
class QWidget;

// Renders the proxy of the engine's selected cue under a modal progress dialog that shows the
// render's stage and percentage; its Cancel stops the render. True when the proxy is in place
// (the cue's `proxy` record written, the engine's changed() emitted); else false with the
// translated reason in `error`, which reads "Abgebrochen" when the operator cancelled.
// GUI thread only.
bool renderProxyWithProgress(Engine& engine, QWidget* parent, QString* error);
