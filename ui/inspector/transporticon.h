#pragma once

#include <QIcon>

// The play (false) or pause (true) symbol of the transport buttons, drawn at 24 x 24 pixels.
QIcon transportIcon(bool pause);
