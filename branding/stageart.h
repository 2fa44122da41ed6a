#pragma once

#include <QImage>
#include <QSize>

// The program's own artwork, painted at build time: the splash's stage picture (beams of light
// over a stage floor, the wave and the product name) and the window icon.
QImage paintSplashStage(QSize size);
QImage paintWindowIcon(int side);
