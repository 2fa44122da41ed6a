// Collecting the show with its media into a new folder through the real main window on the
// test script's X display: every media file lands once with the bytes of its source (also when
// two sources share a name, or two names share the bytes), the window continues on the copy,
// folder names that lead elsewhere do nothing, and a target that cannot be written or a disk
// that fills up leaves the open show and every file as they were.
#include "app/i18n.h"
#include "engine/engine.h"
#include "generatedmedia.h"
#include "modalanswer.h"
#include "ui/shell/window.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

constexpr int Patience = 20000;

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex();
}

// Every file below a folder with its bytes, to show that nothing there changed.
QMap<QString, QByteArray> tree(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, fileBytes(path));
    }
    return files;
}

std::function<void(QInputDialog*)> typeName(const QString& name)
{
    return [name](QInputDialog* dialog) {
        dialog->setTextValue(name);
        dialog->accept();
    };
}

}

class ProjectCollectTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void collectsEveryFileOnceAndContinuesOnTheCopy();
    void namesThatLeadElsewhereDoNothing_data();
    void namesThatLeadElsewhereDoNothing();
    void failedCollectKeepsTheShow_data();
    void failedCollectKeepsTheShow();

private:
    void collect(const QString& parent, const QString& name, int* folderDialogs = nullptr, int* nameDialogs = nullptr);

    QTemporaryDir home;
    QString sources;
    QString first;
    QString sameName;
    QString sameBytes;
    QString showPath;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void ProjectCollectTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    qApp->setProperty("userDataDirectory", home.filePath(QStringLiteral("data")));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    sources = home.filePath(QStringLiteral("sources"));
    QVERIFY(QDir().mkpath(sources + QStringLiteral("/a")) && QDir().mkpath(sources + QStringLiteral("/b")));
    // Two different sounds of one name, and one sound under two names.
    first = GeneratedMedia::tone(sources + QStringLiteral("/a"), QStringLiteral("tone.wav"), 440, 2, 0.1);
    sameName = GeneratedMedia::tone(sources + QStringLiteral("/b"), QStringLiteral("tone.wav"), 660, 2, 0.1);
    QVERIFY(!first.isEmpty() && !sameName.isEmpty());
    QVERIFY(sha256(first) != sha256(sameName));
    sameBytes = sources + QStringLiteral("/b/copy.wav");
    QVERIFY(QFile::copy(first, sameBytes));
}

void ProjectCollectTest::init()
{
    QSettings().clear();
    engine = std::make_unique<Engine>();
    engine->addMedia({ first, sameName, sameBytes });
    QTRY_VERIFY_WITH_TIMEOUT(!engine->probing && engine->pendingProbes.isEmpty(), Patience);
    QCOMPARE(engine->cues.size(), 3);
    showPath = home.filePath(QStringLiteral("%1.lumorin").arg(QString::fromLatin1(QTest::currentTestFunction())));
    QFile::remove(showPath);
    QVERIFY(engine->save(showPath));
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void ProjectCollectTest::cleanup()
{
    window.reset();
    engine.reset();
}

void ProjectCollectTest::collect(const QString& parent, const QString& name, int* folderDialogs, int* nameDialogs)
{
    ModalAnswer<QFileDialog> folder(choose(parent));
    ModalAnswer<QInputDialog> input(typeName(name));
    window->findChild<QAction*>(QStringLiteral("CollectProjectAction"))->trigger();
    if (folderDialogs)
        *folderDialogs = folder.count;
    if (nameDialogs)
        *nameDialogs = input.count;
}

void ProjectCollectTest::collectsEveryFileOnceAndContinuesOnTheCopy()
{
    // An unsaved edit goes into the copy.
    engine->defaults.insert(QStringLiteral("gainDb"), -5);
    const QByteArray savedShow = fileBytes(showPath);
    const QMap<QString, QByteArray> sourceTree = tree(sources);
    const QString parent = home.filePath(QStringLiteral("shows"));
    QVERIFY(QDir().mkpath(parent));

    int folderDialogs = 0;
    int nameDialogs = 0;
    collect(parent, QStringLiteral("Collected Show"), &folderDialogs, &nameDialogs);
    QCOMPARE(folderDialogs, 1);
    QCOMPARE(nameDialogs, 1);

    const QString target = parent + QStringLiteral("/Collected Show");
    QCOMPARE(engine->projectPath, target + QStringLiteral("/Show.lumorin"));
    const QStringList media = QDir(target + QStringLiteral("/Media")).entryList(QDir::Files);
    QCOMPARE(media.size(), 2);
    QSet<QByteArray> copied;
    for (const QString& name : media)
        copied.insert(sha256(target + QStringLiteral("/Media/") + name));
    QCOMPARE(copied, (QSet<QByteArray>{ sha256(first), sha256(sameName) }));

    const QJsonObject onDisk = QJsonDocument::fromJson(fileBytes(engine->projectPath)).object();
    QCOMPARE(onDisk.value(QStringLiteral("defaults")).toObject().value(QStringLiteral("gainDb")).toInt(), -5);
    const QJsonArray cues = onDisk.value(QStringLiteral("cues")).toArray();
    QCOMPARE(cues.size(), 3);
    const QStringList sourcesInOrder{ first, sameName, sameBytes };
    for (int index = 0; index < cues.size(); ++index) {
        const QString path = cues.at(index).toObject().value(QStringLiteral("mediaPath")).toString();
        QVERIFY2(path.startsWith(QStringLiteral("Media/")), qPrintable(path));
        QCOMPARE(sha256(target + QLatin1Char('/') + path), sha256(sourcesInOrder.at(index)));
    }
    // The source show and its media are untouched.
    QCOMPARE(fileBytes(showPath), savedShow);
    QCOMPARE(tree(sources), sourceTree);
    QCOMPARE(QSettings().value(QStringLiteral("lastProject")).toString(), engine->projectPath);
    // The window goes on with the copy, in step with it.
    ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
    QVERIFY(window->close());
    QCOMPARE(question.count, 0);

    // The collected show opens on its own.
    Engine reopened;
    QVERIFY(reopened.load(target + QStringLiteral("/Show.lumorin")));
    QVERIFY2(reopened.lastError.isEmpty(), qPrintable(reopened.lastError));
}

void ProjectCollectTest::namesThatLeadElsewhereDoNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("slash") << QStringLiteral("shows/Show");
    QTest::newRow("backslash") << QStringLiteral("shows\\Show");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
}

void ProjectCollectTest::namesThatLeadElsewhereDoNothing()
{
    QFETCH(QString, name);
    const QString parent = home.filePath(QStringLiteral("names"));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/shows")));
    const QMap<QString, QByteArray> before = tree(sources);
    const QByteArray savedShow = fileBytes(showPath);
    ModalAnswer<QMessageBox> boxes(press(QMessageBox::Ok));
    int nameDialogs = 0;
    collect(parent, name, nullptr, &nameDialogs);
    QCOMPARE(nameDialogs, 1);
    QCOMPARE(boxes.count, 0);
    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(tree(sources), before);
    QCOMPARE(fileBytes(showPath), savedShow);
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{ QStringLiteral("shows") });
    QCOMPARE(tree(parent), (QMap<QString, QByteArray>()));
}

void ProjectCollectTest::failedCollectKeepsTheShow_data()
{
    QTest::addColumn<bool>("readOnlyTarget");
    QTest::newRow("target folder not writable") << true;
    QTest::newRow("disk fills up") << false;
}

void ProjectCollectTest::failedCollectKeepsTheShow()
{
    QFETCH(bool, readOnlyTarget);
    engine->defaults.insert(QStringLiteral("gainDb"), -5);
    const QJsonObject project = engine->project;
    const QJsonArray cues = engine->cues;
    const QMap<QString, QByteArray> before = tree(sources);
    const QByteArray savedShow = fileBytes(showPath);
    QString parent = home.filePath(QStringLiteral("failing-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(parent));
    // Permissions do not bind the super-user; nobody can make a folder in /proc.
    const bool superUser = ::geteuid() == 0;
    if (readOnlyTarget && superUser)
        parent = QStringLiteral("/proc");
    else if (readOnlyTarget)
        QVERIFY(QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    {
        ModalAnswer<QMessageBox> warning(press(QMessageBox::Ok));
        {
            // Far below one of the tones, far above the show file.
            std::unique_ptr<FileSizeLimit> limit = readOnlyTarget ? nullptr : std::make_unique<FileSizeLimit>(64 * 1024);
            collect(parent, QStringLiteral("Collected Show"));
        }
        if (readOnlyTarget && !superUser)
            QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(warning.count, 1);
        QCOMPARE(warning.shownTitle, QStringLiteral("Lumorin"));
        QCOMPARE(warning.shownText, engine->lastError);
        QVERIFY(!warning.shownText.isEmpty());
    }

    QCOMPARE(engine->projectPath, showPath);
    QCOMPARE(engine->project, project);
    QCOMPARE(engine->cues, cues);
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/Collected Show")));
    QCOMPARE(QDir(parent).entryList({ QStringLiteral(".lumorin-collect-*") }, QDir::AllEntries | QDir::Hidden), QStringList());
    QCOMPARE(tree(sources), before);
    QCOMPARE(fileBytes(showPath), savedShow);
    QCOMPARE(QSettings().value(QStringLiteral("lastProject")).toString(), QString());
    // Still the unsaved edit: closing asks.
    {
        ModalAnswer<QMessageBox> question(press(QMessageBox::Cancel));
        QVERIFY(!window->close());
        QCOMPARE(question.count, 1);
    }

    // With a writable folder and room on the disk the same show collects.
    if (parent == QLatin1String("/proc"))
        parent = home.filePath(QStringLiteral("failing-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    collect(parent, QStringLiteral("Collected Show"));
    QCOMPARE(engine->projectPath, parent + QStringLiteral("/Collected Show/Show.lumorin"));
}

// File dialogs are Qt's own, so that the test answers them as widgets on any desktop.
int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // Closing the window is what the tests do; it must not end the test program.
    app.setQuitOnLastWindowClosed(false);
    ProjectCollectTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "projectcollect_test.moc"
