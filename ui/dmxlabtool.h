#pragma once

#include <QString>

class QWidget;

// The maker's separate DMX lab tool "TrevaskPrubion", which is not part of this program: it is
// only looked for beside the program (or in a development checkout) and started on request.
namespace DmxLabTool {

// The program folder's "TrevaskPrubion"; when that file is absent but the development build
// "../tools/prubion/dist/TrevaskPrubion" exists, the absolute path of that one.
QString path();

// Starts the tool detached, without arguments, in its own folder, and does not wait for it.
// When the file is missing or the start fails, a warning box over parent says so; the result
// is true when the tool was started.
bool start(const QString& path, QWidget* parent);

}
