#pragma once

#include <QImage>
#include <QString>

// The external-output test card: 1280 x 720 RGB32 with eight full-height colour bars (white,
// yellow, cyan, green, magenta, red, blue, black), a black caption band from y 500 with the
// output kind and run time, and a 60 x 30 white block at y 670 that moves 125 pixels per
// second and jumps back every 9.6 s.
QImage drawTestCard(const QString& kind, qint64 elapsedMs);
