#pragma once

#include <QImage>
#include <QList>
#include <QVector4D>

// The per-pixel rules of the effect program on the CPU; the GPU executors follow the same
// rules on premultiplied texels.
namespace EffectSteps {

// Runs the colour operations in order over a straight ARGB32 image, in place; alpha is kept.
void colour(QImage& image, const QList<QVector4D>& operations);
// A new premultiplied image: the spatial operation computed from the premultiplied source.
QImage spatial(const QImage& source, const QVector4D& operation);

}
