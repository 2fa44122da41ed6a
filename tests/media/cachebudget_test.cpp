/*
 * Builds throwaway folders holding files of known size and age, runs CacheBudget::prune on them
 * and compares the returned Result with what is left on disk. makeFile and peakName supply the
 * files, and the Peaks pattern handed to prune decides which of them it may delete. Sizes are
 * small, so the expected totals can be added up by hand. In the refusal cases ok is false, nothing
 * is counted as removed and the files must still be there. Each test function makes its own
 * QTemporaryDir, so none depends on what another left behind.
 */
#include "media/cachebudget.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Pruning a cache folder: which files go, in which order, and what is never touched.

namespace {

// Both anchors matter: a name counts as a peak file only if the whole of it is 64 lowercase hex
// digits plus .peaks, so the same name with .tmp behind it is foreign.
const QRegularExpression Peaks(QStringLiteral("^[0-9a-f]{64}\\.peaks$"));

// The digit has to be 0-9 or a-f, or the name no longer matches Peaks and prune would treat the
// file as foreign.
QString peakName(char digit)
{
    return QString(64, QLatin1Char(digit)) + QStringLiteral(".peaks");
}

// A file of `bytes` bytes, last modified `age` seconds ago.
QString makeFile(const QDir& dir, const QString& name, qint64 bytes, int age)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // resize gives the file its length without writing any data. On failure the returned path is
    // empty, and QFile::exists is false for that, so a file expected to survive reveals the failed
    // setup.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
        return QString();
    // Set while the file is open, which setFileTime requires. Where the order matters the ages are
    // 100 seconds apart, so it does not hang on how fast the files were created or on the file
    // system's time resolution.
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age), QFileDevice::FileModificationTime);
    return path;
}

} // namespace

class CacheBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a _data slot first and then calls the slot of the same name once per row, so
    // the two names have to stay paired.
    void oldestGoFirstUntilTheBudgetHolds_data();
    void oldestGoFirstUntilTheBudgetHolds();
    void foreignFilesCountButStay();
    void foldersLinksAndSubfoldersAreLeftAlone();
    void aFolderReachedThroughALinkIsRefusedHoweverWritten_data();
    void aFolderReachedThroughALinkIsRefusedHoweverWritten();
    void refusesWhatDoesNotQualify_data();
    void refusesWhatDoesNotQualify();
};

void CacheBudgetTest::oldestGoFirstUntilTheBudgetHolds_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<QString>("protect"); // "", "oldest", "OLDEST" (other letter case)
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("removed");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("left");

    QTest::newRow("within budget") << 600ll << 0ll << "" << 600ll << 0ll << 0 << QStringList { "a", "b", "c" };
    // The files are a = 100 bytes, b = 200 and c = 300, oldest first, 600 in all. Dropping a
    // leaves 500, still over 450; dropping b leaves 300, and c stays.
    QTest::newRow("stops once it fits") << 450ll << 0ll << "" << 300ll << 300ll << 2 << QStringList { "c" };
    // With a protected, b is the next oldest: 600 - 200 = 400 fits into 450, so c is not reached.
    QTest::newRow("protected oldest") << 450ll << 0ll << "oldest" << 400ll << 200ll << 1 << QStringList { "a", "c" };
    QTest::newRow("protection ignores case") << 450ll << 0ll << "OLDEST" << 400ll << 200ll << 1 << QStringList { "a", "c" };
    // The needed bytes are set against the budget but not reported as used: 600 + 250 = 850, then
    // 750 without a, then 550 without b, which fits into 600. The used value is 300, the size of c
    // alone.
    QTest::newRow("room for what comes") << 600ll << 250ll << "" << 300ll << 300ll << 2 << QStringList { "c" };
    // Even c alone is larger than 100, so the newest file goes as well.
    QTest::newRow("nothing fits") << 100ll << 0ll << "" << 0ll << 600ll << 3 << QStringList {};
}

void CacheBudgetTest::oldestGoFirstUntilTheBudgetHolds()
{
    QFETCH(qint64, budget);
    QFETCH(qint64, needed);
    QFETCH(QString, protect);
    QFETCH(qint64, used);
    QFETCH(qint64, removed);
    QFETCH(int, count);
    QFETCH(QStringList, left);

    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    const QMap<QString, QString> files { { "a", makeFile(dir, peakName('a'), 100, 300) },
                                         { "b", makeFile(dir, peakName('b'), 200, 200) },
                                         { "c", makeFile(dir, peakName('c'), 300, 100) } };
    QStringList protectedPaths;
    if (protect == QLatin1String("oldest"))
        protectedPaths << files.value("a");
    // This path differs from the real one in every letter of the file name, suffix included, and
    // must still shield the file.
    if (protect == QLatin1String("OLDEST"))
        protectedPaths << dir.filePath(peakName('a').toUpper());

    const CacheBudget::Result result = CacheBudget::prune(dir.path(), budget, needed, protectedPaths, Peaks);
    QVERIFY(result.ok);
    QCOMPARE(result.usedBytes, used);
    QCOMPARE(result.removedBytes, removed);
    QCOMPARE(result.removedCount, count);
    // Checks both directions: a file not listed in left must be gone, and a listed one must still
    // exist.
    for (auto it = files.begin(); it != files.end(); ++it)
        QCOMPARE(QFile::exists(it.value()), left.contains(it.key()));
}

void CacheBudgetTest::foreignFilesCountButStay()
{
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    const QString foreign = makeFile(dir, QStringLiteral("notes.bin"), 1000, 500);
    const QString lock = makeFile(dir, QString(64, QLatin1Char('d')) + QStringLiteral(".peaks.tmp"), 10, 400);
    makeFile(dir, peakName('a'), 100, 300);
    makeFile(dir, peakName('b'), 100, 200);

    // 1000 + 10 + 100 + 100 = 1210 bytes stand against 500. Deleting both peak files brings that
    // down only to 1010, and ok is still true: it does not mean the budget is met, so a caller has
    // to compare usedBytes itself.
    const CacheBudget::Result result = CacheBudget::prune(dir.path(), 500, 0, {}, Peaks);
    QVERIFY(result.ok);
    QCOMPARE(result.removedCount, 2);
    QCOMPARE(result.usedBytes, 1010);
    QVERIFY(result.usedBytes > 500);
    QVERIFY(QFile::exists(foreign));
    QVERIFY(QFile::exists(lock));
}

void CacheBudgetTest::foldersLinksAndSubfoldersAreLeftAlone()
{
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    // A folder with the name of a peak file: matching the pattern must not be enough to be
    // deleted.
    QVERIFY(dir.mkpath(QStringLiteral("cache/" ) + peakName('e')));
    const QDir cache(dir.filePath(QStringLiteral("cache")));
    const QString outside = makeFile(dir, peakName('f'), 400, 900);
    QVERIFY(QFile::link(outside, cache.filePath(peakName('0'))));
    makeFile(cache, peakName('a'), 100, 100);

    // With budget 0 everything eligible goes, which is the one regular file. A usedBytes of 0
    // shows that neither the link, nor the 400 bytes behind it, nor the folder is counted.
    const CacheBudget::Result result = CacheBudget::prune(cache.path(), 0, 0, {}, Peaks);
    QVERIFY(result.ok);
    QCOMPARE(result.removedCount, 1);
    QCOMPARE(result.usedBytes, 0);
    QVERIFY(QFile::exists(outside));
    QVERIFY(QFileInfo(cache.filePath(peakName('0'))).isSymLink());
    QVERIFY(QFileInfo(cache.filePath(peakName('e'))).isDir());

    // The same folder reached through a link is refused whole.
    const QString link = dir.filePath(QStringLiteral("through-link"));
    QVERIFY(QFile::link(cache.path(), link));
    // The first prune left no peak file in the folder; without a new one, a removedCount of 0
    // would prove nothing.
    makeFile(cache, peakName('b'), 100, 100);
    const CacheBudget::Result linked = CacheBudget::prune(link, 0, 0, {}, Peaks);
    QVERIFY(!linked.ok);
    QCOMPARE(linked.removedCount, 0);
    QVERIFY(QFile::exists(cache.filePath(peakName('b'))));
}

void CacheBudgetTest::aFolderReachedThroughALinkIsRefusedHoweverWritten_data()
{
    QTest::addColumn<QString>("folder"); // as given to prune, relative to the temporary folder
    QTest::addColumn<bool>("refused");
    QTest::newRow("the link") << "link" << true;
    QTest::newRow("the link, trailing slash") << "link/" << true;
    QTest::newRow("the link, two slashes") << "link//" << true;
    QTest::newRow("the link, trailing dot") << "link/." << true;
    // Tidying the text alone would turn this into a cache folder directly in the temporary folder,
    // which does not exist. The file system follows side to elsewhere/inner, and .. from there is
    // elsewhere, so the path does reach the real folder and is still refused.
    QTest::newRow("dot-dot past a link") << "side/../cache" << true;
    QTest::newRow("the folder itself, trailing slash") << "elsewhere/cache/" << false;
    QTest::newRow("a link further up") << "up/cache" << false;
}

// The cache's files lie in elsewhere/cache; "link" points at that folder, "side" at its
// sibling elsewhere/inner, "up" at elsewhere. Only a path whose last name is the folder itself
// may prune it.
void CacheBudgetTest::aFolderReachedThroughALinkIsRefusedHoweverWritten()
{
    QFETCH(QString, folder);
    QFETCH(bool, refused);
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    QVERIFY(dir.mkpath(QStringLiteral("elsewhere/cache")) && dir.mkpath(QStringLiteral("elsewhere/inner")));
    const QDir cache(dir.filePath(QStringLiteral("elsewhere/cache")));
    QVERIFY(QFile::link(cache.path(), dir.filePath(QStringLiteral("link"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere/inner")), dir.filePath(QStringLiteral("side"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("up"))));
    const QString file = makeFile(cache, peakName('b'), 100, 100);

    QCOMPARE(CacheBudget::reachedThroughLink(dir.filePath(folder)), refused);
    // Budget 0 makes the file's fate the proof: a prune that runs deletes it, a refused one leaves
    // it.
    const CacheBudget::Result result = CacheBudget::prune(dir.filePath(folder), 0, 0, {}, Peaks);
    QCOMPARE(result.ok, !refused);
    QCOMPARE(result.removedCount, refused ? 0 : 1);
    QCOMPARE(QFile::exists(file), refused);
}

void CacheBudgetTest::refusesWhatDoesNotQualify_data()
{
    QTest::addColumn<QString>("folder"); // relative to a temporary folder holding one file
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<qint64>("needed");
    QTest::newRow("missing folder") << "absent" << 0ll << 0ll;
    QTest::newRow("a file, not a folder") << peakName('a') << 0ll << 0ll;
    // The dot is the temporary folder itself, a valid target, so in this row and the next only the
    // negative number disqualifies the call.
    QTest::newRow("negative budget") << "." << -1ll << 0ll;
    // The 100-byte file fits into 1000 anyway, so ok and a usedBytes of 0 instead of 100 are what
    // tell a refusal from a prune with nothing to do.
    QTest::newRow("negative need") << "." << 1000ll << -1ll;
}

void CacheBudgetTest::refusesWhatDoesNotQualify()
{
    QFETCH(QString, folder);
    QFETCH(qint64, budget);
    QFETCH(qint64, needed);
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    const QString file = makeFile(dir, peakName('a'), 100, 100);
    const CacheBudget::Result result = CacheBudget::prune(dir.filePath(folder), budget, needed, {}, Peaks);
    QVERIFY(!result.ok);
    QCOMPARE(result.usedBytes, 0);
    QCOMPARE(result.removedCount, 0);
    QVERIFY(QFile::exists(file));
}

// This main sets up a QCoreApplication and needs no display. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(CacheBudgetTest)
#include "cachebudget_test.moc"
