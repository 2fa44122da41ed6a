// The user guide the Help menu opens: both pages, in the source tree and in the copy beside the
// built program where the window looks first, link only files and anchors that exist, and each
// page shows the pictures of its own language.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// Far fewer pictures than this means the pages lost their illustrations, or the reading of their
// links broke and the test would pass on nothing.
constexpr int MinimumPictures = 20;

struct Page
{
    QString path;
    QString text;
    QStringList pictures;
    QStringList links;
    QSet<QString> anchors;
};

QStringList attributeValues(const QString& text, const QString& attribute)
{
    QStringList values;
    const QRegularExpression pattern(QStringLiteral("\\b%1=\"([^\"]*)\"").arg(attribute));
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        values << it.next().captured(1);
    return values;
}

Page readPage(const QString& path)
{
    Page page;
    page.path = path;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        page.text = QString::fromUtf8(file.readAll());
    page.pictures = attributeValues(page.text, QStringLiteral("src"));
    page.links = attributeValues(page.text, QStringLiteral("href"));
    const QStringList ids = attributeValues(page.text, QStringLiteral("id"));
    page.anchors = QSet<QString>(ids.begin(), ids.end());
    return page;
}

bool isLocal(const QString& link)
{
    return !link.contains(QStringLiteral("://")) && !link.startsWith(QStringLiteral("mailto:"));
}

// What a local link of the page names that is missing: the file, or the anchor inside it.
QStringList missingTargets(const Page& page)
{
    QStringList missing;
    const QDir folder = QFileInfo(page.path).dir();
    for (const QString& link : page.pictures + page.links) {
        if (!isLocal(link))
            continue;
        const QString file = link.section(QLatin1Char('#'), 0, 0);
        const QString anchor = link.section(QLatin1Char('#'), 1);
        const QString target = file.isEmpty() ? page.path : folder.filePath(file);
        if (!QFileInfo(target).isFile()) {
            missing << link;
            continue;
        }
        if (!anchor.isEmpty() && !readPage(target).anchors.contains(anchor))
            missing << link;
    }
    return missing;
}

QString sourceManual()
{
    return QStringLiteral(LUMORIN_SOURCE_DIR "/docs/manual");
}

QString installedManual()
{
    return QFileInfo(QStringLiteral(LUMORIN_PROGRAM)).dir().filePath(QStringLiteral("manual"));
}

}

class UserManualTest : public QObject
{
    Q_OBJECT

private slots:
    void everyLinkExists_data();
    void everyLinkExists();
    void picturesMatchTheLanguage_data();
    void picturesMatchTheLanguage();
    void besideTheProgramAsInTheSources_data();
    void besideTheProgramAsInTheSources();
};

void UserManualTest::everyLinkExists_data()
{
    QTest::addColumn<QString>("path");
    for (const QString& folder : { sourceManual(), installedManual() }) {
        for (const QString& name : { QStringLiteral("index.html"), QStringLiteral("en.html") })
            QTest::newRow(qPrintable(folder + QLatin1Char('/') + name)) << QDir(folder).filePath(name);
    }
}

void UserManualTest::everyLinkExists()
{
    QFETCH(QString, path);
    const Page page = readPage(path);
    QVERIFY2(!page.text.isEmpty(), qPrintable(path));
    QVERIFY2(page.pictures.size() >= MinimumPictures, qPrintable(QString::number(page.pictures.size())));
    const QStringList missing = missingTargets(page);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

// The German page shows the German pictures, the English page the English ones.
void UserManualTest::picturesMatchTheLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("english");
    QTest::newRow("German") << QStringLiteral("index.html") << false;
    QTest::newRow("English") << QStringLiteral("en.html") << true;
}

void UserManualTest::picturesMatchTheLanguage()
{
    QFETCH(QString, name);
    QFETCH(bool, english);
    const Page page = readPage(QDir(sourceManual()).filePath(name));
    QVERIFY(!page.pictures.isEmpty());
    for (const QString& picture : page.pictures) {
        QVERIFY2(picture.startsWith(QStringLiteral("images/")), qPrintable(picture));
        QVERIFY2(picture.startsWith(QStringLiteral("images/en/")) == english, qPrintable(picture));
    }
}

// The window opens the copy beside the program first: it must be the pages of these sources,
// not an older build's.
void UserManualTest::besideTheProgramAsInTheSources_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("German") << QStringLiteral("index.html");
    QTest::newRow("English") << QStringLiteral("en.html");
    QTest::newRow("style") << QStringLiteral("manual.css");
}

void UserManualTest::besideTheProgramAsInTheSources()
{
    QFETCH(QString, name);
    QFile source(QDir(sourceManual()).filePath(name));
    QFile copy(QDir(installedManual()).filePath(name));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(copy.fileName()));
    QCOMPARE(copy.readAll(), source.readAll());
}

QTEST_GUILESS_MAIN(UserManualTest)
#include "usermanual_test.moc"
