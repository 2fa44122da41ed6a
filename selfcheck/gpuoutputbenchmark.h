#pragma once

#include <QStringList>

// "--output-test" where video composes on the GPU: sends pictures composed by the GPU output
// renderer to one NDI or DeckLink sender for a set time and writes the sender's statistics with
// the renderer's. With "--media" the file plays as a looping one-cue show routed to the output
// as in a show; without it the test card is composed and handed to a sender of its own.
// Exit codes: 0 pass; 1 report not written; 2 no SDI device with a 1080p25 mode; 4 the medium
// gave no cue (no report), failed, or too few frames were sent; 215 bad layout.
int gpuOutputBenchmark(const QStringList& arguments);
