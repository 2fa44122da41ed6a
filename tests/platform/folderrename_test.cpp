/*
 * Moves a real folder inside a temporary directory and checks both ends of the move afterwards, on
 * success and on refusal. Qt Test calls init() before each data row, so every row starts with a
 * filled source folder and a target path where nothing exists yet. The row carries a function
 * name, which moveFunction() turns into one of the two FolderRename functions, so both are held to
 * the same expectations.
 */
#include "platform/files/folderrename.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using Move = std::function<bool(const QString&, const QString&, QString*)>;

// A short write counts as a failure. The file closes when the function returns, so buffered data
// is flushed before the caller looks at it.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that can't be opened reads as empty, so callers compare with non-empty contents to tell a
// lost file from a kept one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Any name but "placeholder" selects moveNoReplace, "kernel" included; a third function needs its
// own branch here.
Move moveFunction(const QString& name)
{
    return name == QLatin1String("placeholder") ? Move(FolderRename::moveThroughPlaceholder) : Move(FolderRename::moveNoReplace);
}

} // namespace

class FolderRenameTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void movesIntoAFreePath_data();
    void movesIntoAFreePath();
    void neverReplaces_data();
    void neverReplaces();
    void missingSourceLeavesNoPlaceholder_data();
    void missingSourceLeavesNoPlaceholder();

private:
    std::unique_ptr<QTemporaryDir> root;
    QString source;
    QString target;
};

void FolderRenameTest::init()
{
    // Assigning the new directory destroys the previous one, which removes whatever the last row
    // left behind.
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    source = root->filePath(QStringLiteral("staging"));
    target = root->filePath(QStringLiteral("Show"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/Media")));
    QVERIFY(writeFile(source + QStringLiteral("/Show.lumorin"), "{}"));
}

void FolderRenameTest::movesIntoAFreePath_data()
{
    QTest::addColumn<QString>("function");
    QTest::newRow("no-replace rename") << QStringLiteral("kernel");
    QTest::newRow("placeholder fallback") << QStringLiteral("placeholder");
}

void FolderRenameTest::movesIntoAFreePath()
{
    QFETCH(QString, function);
    QString error;
    QVERIFY2(moveFunction(function)(source, target, &error), qPrintable(error));
    // The source must be gone: a copy that left it in place would fail here.
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readFile(target + QStringLiteral("/Show.lumorin")), QByteArray("{}"));
    QVERIFY(QFileInfo(target + QStringLiteral("/Media")).isDir());
}

void FolderRenameTest::neverReplaces_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("occupant");
    for (const char* function : { "kernel", "placeholder" }) {
        for (const char* occupant : { "empty folder", "folder with a file", "file", "dangling link" })
            QTest::addRow("%s, %s", function, occupant) << QString::fromLatin1(function) << QString::fromLatin1(occupant);
    }
}

// Whatever another program put at the target stays exactly as it was, and so does the source.
void FolderRenameTest::neverReplaces()
{
    QFETCH(QString, function);
    QFETCH(QString, occupant);
    if (occupant == QLatin1String("file")) {
        QVERIFY(writeFile(target, "theirs"));
    } else if (occupant == QLatin1String("dangling link")) {
        // QFileInfo::exists() follows links and would call this path free, so a mover relying on
        // it alone would miss the occupant.
        QVERIFY(QFile::link(root->filePath(QStringLiteral("nowhere")), target));
    } else {
        // The empty folder matters because a plain POSIX rename() of a folder replaces an empty
        // one without an error.
        QVERIFY(QDir().mkdir(target));
        if (occupant == QLatin1String("folder with a file"))
            QVERIFY(writeFile(target + QStringLiteral("/theirs.txt"), "theirs"));
    }

    QString error;
    QVERIFY(!moveFunction(function)(source, target, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(source + QStringLiteral("/Show.lumorin")), QByteArray("{}"));
    if (occupant == QLatin1String("file")) {
        QCOMPARE(readFile(target), QByteArray("theirs"));
    } else if (occupant == QLatin1String("dangling link")) {
        QVERIFY(QFileInfo(target).isSymLink());
    } else {
        // Hidden and system entries are listed too, so anything a failed move left in the folder
        // breaks the comparison.
        const QStringList expected = occupant == QLatin1String("empty folder") ? QStringList() : QStringList { QStringLiteral("theirs.txt") };
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), expected);
    }
}

void FolderRenameTest::missingSourceLeavesNoPlaceholder_data()
{
    movesIntoAFreePath_data();
}

void FolderRenameTest::missingSourceLeavesNoPlaceholder()
{
    QFETCH(QString, function);
    QString error;
    // "gone" is never created, so the move fails with the target free, and no folder may remain
    // there.
    QVERIFY(!moveFunction(function)(root->filePath(QStringLiteral("gone")), target, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(FolderRenameTest)
#include "folderrename_test.moc"
