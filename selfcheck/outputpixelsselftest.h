#pragma once

// "--output-pixels-self-test": composition into the output raster with layout and fade, and
// packing into 8-bit UYVY in both memory layouts, on tiny generated pictures. 0, or 190..194
// for the first failing step.
int externalVideoPixelTest();
