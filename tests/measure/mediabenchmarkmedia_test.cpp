// Which medium each benchmark player plays: the folder's files found and sorted as the tester
// expects, and the players' turns through them with the source index, a repeated source and
// linked sound files.
#include "measure/mediabenchmarkmedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes missing parent folders first, so a name such as "sub/c.png" works in an empty root. True
// only if the single byte was written; that byte is no real media, so the tests rest on file
// names, not content.
bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Drops the folders but keeps the order, so a comparison also checks how the scan sorted.
QStringList names(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        result << QFileInfo(path).fileName();
    return result;
}

} // namespace

class MediaBenchmarkMediaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Subfolders searched, hidden files and linked folders left out, sorted without regard to case.
    void scan()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // "Tone.WAV" is the name that shows the sorting: by character code its capital T would
        // come before "a.flac" and "sub/", while without regard to case it comes last.
        for (const char* name : { "b.MOV", "A.mp4", "sub/c.png", ".hidden.mp4", "notes.txt", "Tone.WAV", "sub/a.flac",
                                  "sub/b.opus" })
            QVERIFY(touch(root.filePath(QString::fromLatin1(name))));
        // A separate root, so "linked.mp4" can be reached only through the link and would show up
        // among the visual names if the scan followed it.
        QTemporaryDir elsewhere;
        QVERIFY(touch(elsewhere.filePath(QStringLiteral("linked.mp4"))));
        QVERIFY(QFile::link(elsewhere.path(), root.filePath(QStringLiteral("link"))));
        const MediaBenchmarkMedia media = MediaBenchmarkMedia::scan(root.path());
        QCOMPARE(names(media.visual()), QStringList({ "A.mp4", "b.MOV", "c.png" }));
        QCOMPARE(names(media.audio()), QStringList({ "a.flac", "b.opus", "Tone.WAV" }));
        // The comparisons above see bare names only; this one checks that the paths still lead
        // into the scanned folder.
        QVERIFY(media.visual().at(0).startsWith(root.path()));
    }

    void notAFolder()
    {
        QTemporaryDir root;
        const QString file = root.filePath(QStringLiteral("only.mp4"));
        // The file has a name the scan would accept inside a folder, so the empty result comes
        // from being handed a file as the root.
        QVERIFY(touch(file));
        QVERIFY(MediaBenchmarkMedia::scan(file).visual().isEmpty());
        QVERIFY(MediaBenchmarkMedia::scan(root.filePath(QStringLiteral("missing"))).visual().isEmpty());
    }

    void turns_data()
    {
        QTest::addColumn<int>("visualCount");
        QTest::addColumn<int>("audioCount");
        QTest::addColumn<int>("players");
        QTest::addColumn<int>("sourceIndex");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<QStringList>("visual");
        QTest::addColumn<QStringList>("audio");
        // Player p starts from the index and wraps: (1 + p) % 2 gives 1, 0, 1.
        QTest::newRow("from the second of two") << 2 << 0 << 3 << 1 << false << QStringList { "v1", "v0", "v1" }
                                                << QStringList { "", "", "" };
        QTest::newRow("repeated source") << 2 << 0 << 3 << 1 << true << QStringList { "v1", "v1", "v1" } << QStringList { "", "", "" };
        QTest::newRow("index past the end") << 2 << 0 << 2 << 99 << false << QStringList { "v1", "v0" } << QStringList { "", "" };
        // A negative index starts at the first file; wrapping -4 around three files would have
        // given v2 instead.
        QTest::newRow("negative index") << 3 << 0 << 2 << -4 << false << QStringList { "v0", "v1" } << QStringList { "", "" };
        // Player 3 wraps to a0 as 3 % 3 is 0, and the repeat flag holds only the visual source
        // still.
        QTest::newRow("sound by player alone") << 1 << 3 << 4 << 0 << true << QStringList { "v0", "v0", "v0", "v0" }
                                               << QStringList { "a0", "a1", "a2", "a0" };
    }

    void turns()
    {
        QFETCH(int, visualCount);
        QFETCH(int, audioCount);
        QFETCH(int, players);
        QFETCH(int, sourceIndex);
        QFETCH(bool, repeat);
        QTemporaryDir root;
        // The sorted order must match the numbers, which holds up to ten files: "v10" could sort
        // before "v2".
        for (int i = 0; i < visualCount; ++i)
            QVERIFY(touch(root.filePath(QStringLiteral("v%1.mp4").arg(i))));
        for (int i = 0; i < audioCount; ++i)
            QVERIFY(touch(root.filePath(QStringLiteral("a%1.wav").arg(i))));
        const MediaBenchmarkMedia media = MediaBenchmarkMedia::scan(root.path());
        QStringList visual;
        QStringList audio;
        for (int player = 0; player < players; ++player) {
            // An empty path has an empty base name, which is how a player without sound matches
            // the "" in the rows.
            visual << QFileInfo(media.visualFor(player, sourceIndex, repeat)).completeBaseName();
            audio << QFileInfo(media.audioFor(player)).completeBaseName();
        }
        QTEST(visual, "visual");
        QTEST(audio, "audio");
    }
};

QTEST_GUILESS_MAIN(MediaBenchmarkMediaTest)
#include "mediabenchmarkmedia_test.moc"
