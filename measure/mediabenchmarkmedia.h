#pragma once

#include <QString>
#include <QStringList>

// The media a benchmark run plays, found once in a folder and its subfolders: the visual media
// (videos and still images) each player shows, and the audio files that linked players add.
// Both lists are sorted case-insensitively; hidden files and linked folders are left out.
class MediaBenchmarkMedia
{
public:
    // A folder that does not exist, or a file, yields no media.
    static MediaBenchmarkMedia scan(const QString& folder);

    const QStringList& visual() const { return visualFiles; }
    const QStringList& audio() const { return audioFiles; }

    // The visual medium of a player: consecutive players take consecutive files from the one the
    // source index names (clamped to the list), wrapping round; with a repeated source every
    // player takes that one. Only for a non-empty visual list.
    QString visualFor(int player, int sourceIndex, bool repeatSource) const;
    // The audio file a linked player adds, by player alone; empty without audio files.
    QString audioFor(int player) const;

    // The suffixes that count as audio here, lower case.
    static const QStringList& audioSuffixes();

private:
    QStringList visualFiles;
    QStringList audioFiles;
};
