#pragma once

#include <QJsonObject>
#include <QStringList>

#include <optional>

class CommandLine;

// "--output-probe" writes the output device inventory; "--output-test" (CPU video path) feeds
// one NDI or DeckLink sender with a test card and tone, or a media file, for a set time and
// reports its statistics. Exit codes: 0 pass; 1 probe not written; 2 no SDI device; 3 no
// 1080p25 mode; 4 too few frames or media failed; 5 the test report could not be written;
// 215 bad layout.
int externalVideoTest(const QStringList& arguments);

// The test-card period in milliseconds for a frame-rate text: 1000 / fps rounded, with 25
// frames per second for a rate that is 0, negative or not a number.
int testCardPeriodMs(const QString& fpsText);

// The composition record of "--video-layout", replaced by the file of "--video-layout-file"
// when given: empty without either; none when the file cannot be read or the text is not a
// JSON object.
std::optional<QJsonObject> readOutputLayout(const CommandLine& line);
