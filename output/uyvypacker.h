#pragma once

#include <QImage>

// Packs a 32-bit picture (RGB32, ARGB32 or the byte-ordered RGBA8888) into 8-bit 4:2:2 as
// U, Y0, V, Y1 per pixel pair: BT.709 coefficients in 16.16 fixed point, video range (Y 16..235,
// chroma around 128), chroma from the pair's rounded average; an odd last pixel pairs with
// itself; alpha is ignored. `destination` holds at least height x rowBytes bytes and rowBytes is
// at least 2 x width. Integer arithmetic only, row by row on the image's scan lines.
void uyvy(const QImage& image, uchar* destination, int rowBytes);

// The image text key and value that mark a Format_RGB16 image as already packed 4:2:2.
inline constexpr char PixelFormatTextKey[] = "LumorinPixelFormat";
inline constexpr char PackedUyvyText[] = "UYVY";
bool isPackedUyvy(const QImage& image);
