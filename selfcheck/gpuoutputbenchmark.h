#pragma once

#include <QStringList>

// "--output-test" where video composes on the GPU: sends the test card composed by the GPU
// output renderer to one NDI or DeckLink sender for a set time and writes the sender's
// statistics with the renderer's. Exit codes: 0 pass; 1 report not written; 2 no SDI device
// with a 1080p25 mode; 4 too few frames sent; 215 bad layout.
int gpuOutputBenchmark(const QStringList& arguments);
