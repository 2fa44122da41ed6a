#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// The start-up splash: the stage picture (":/branding/splash-stage.png") fitted into the size on
// the dark base colour, with the version badge at the lower right.
QPixmap lumorinSplash(QSize size, const QString& version);

// The banner of the title strip and of the tester: wave, playhead and name on a dark gradient,
// drawn on a design space 120 units high, so it scales with the height only.
QPixmap brandArt(QSize size);
