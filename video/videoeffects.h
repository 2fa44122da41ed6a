#pragma once

#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QVariantList>
#include <QVector4D>

// Turns the video effect chain of a composition record into a program of passes and runs it
// on the CPU. An operation is (code, a, b, 0): codes 0..7 are colour operations, 8 and 11 the
// horizontal and vertical halves of a blur, 9 sharpen, 10 pixelate. A spatial operation only
// stands first in a pass, so a GPU executor can do the spatial step and then every colour
// operation of the pass in one draw. Stateless; any thread.
namespace VideoEffects {

using Pass = QList<QVector4D>;
using Program = QList<Pass>;

// The chain cleaned by the effect schema: video types only, at most eight records.
QJsonArray chain(const QJsonArray& effects);

// The program of a chain that is already clean (the records `chain` returns).
Program program(const QJsonArray& cleanChain);
// The program of a raw chain.
Program passes(const QJsonArray& effects);
// The program as nested variant lists of single-precision values, one entry per pass.
QVariantList uniforms(const QJsonArray& effects);
// The image with the raw chain's program run over it.
QImage apply(const QImage& image, const QJsonArray& effects);
// The image with the given program run over it: straight ARGB32 when the last pass ended with
// colour operations, premultiplied when it ended with a spatial one, the input when empty.
QImage run(const QImage& image, const Program& program);

}
