// The video layout editor on the main window's clip settings, on the test script's X display:
// an operator edit lands in the selected cue, in the saved project file, and in the picture the
// window composes for its outputs; the cue's video effect chain is carried through untouched.
#include "engine/engine.h"
#include "mediafixtures.h"
#include "ui/shell/window.h"
#include "video/effectparameters.h"
#include "video/videocanvas.h"
#include "video/videolayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int Patience = 20000;
const QSize OutputSize(320, 180);

// One operator edit: a spin box gets a number, the fit box the data of an item, the switch a
// state, a quarter-turn button a number of clicks, the colour button the colour chosen in its
// dialog.
struct Edit
{
    QString control;
    QVariant value;
};

// A point of the composed output, in fractions of its size, and the colour expected there.
struct Probe
{
    QPointF at;
    QColor colour;
};

bool near(const QColor& seen, const QColor& expected)
{
    return qAbs(seen.red() - expected.red()) < 60 && qAbs(seen.green() - expected.green()) < 60
        && qAbs(seen.blue() - expected.blue()) < 60;
}

// The disabled effects leave the picture alone, so the probes see the layout only.
QJsonArray effectChain()
{
    QJsonArray chain;
    for (const char* type : { "sepia", "invert" }) {
        QJsonObject effect = EffectParameters::defaults(QString::fromLatin1(type));
        effect.insert(QStringLiteral("enabled"), false);
        chain.append(effect);
    }
    return chain;
}

void chooseInNextColourDialog(const QColor& colour)
{
    QTimer::singleShot(0, [colour] {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QColorDialog*>(QApplication::activeModalWidget()), Patience);
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        dialog->setCurrentColor(colour);
        dialog->accept();
    });
}

}

Q_DECLARE_METATYPE(QList<Edit>)
Q_DECLARE_METATYPE(QList<Probe>)

class WindowVideoLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void editReachesCueFileAndPicture_data();
    void editReachesCueFileAndPicture();
    void layoutEditKeepsAnEffectChangeNotYetShown();

private:
    void apply(const Edit& edit);
    QJsonObject storedLayout() const;

    QTemporaryDir home;
    QString clip;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void WindowVideoLayoutTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    // Red on the left half, blue on the right: crops, turns and shifts show in the picture.
    clip = QDir(home.path()).filePath(QStringLiteral("halves.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "color=c=red:size=320x240:rate=5:duration=60", "-vf",
                                    "drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                    clip }));
}

void WindowVideoLayoutTest::init()
{
    QSettings().clear();
    engine = std::make_unique<Engine>();
    engine->cues = QJsonArray{ QJsonObject{ { "id", "halves" }, { "name", "Halves" }, { "mediaPath", clip },
                                            { "videoLayout", QJsonObject{ { "effects", effectChain() } } } } };
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(engine->select(0));
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("ClipTabs"));
    QWidget* page = window->findChild<QWidget*>(QStringLiteral("VideoLayoutTab"));
    QVERIFY(tabs && page);
    for (int index = 0; index < tabs->count(); ++index) {
        if (tabs->widget(index)->isAncestorOf(page))
            tabs->setCurrentIndex(index);
    }
    QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), Patience);
    QVERIFY(engine->command(QStringLiteral("play"), {}));
    QTRY_VERIFY_WITH_TIMEOUT(window->preview()->compositor().hasFrame(), Patience);
}

void WindowVideoLayoutTest::cleanup()
{
    window.reset();
    engine.reset();
}

void WindowVideoLayoutTest::apply(const Edit& edit)
{
    QWidget* control = window->findChild<QWidget*>(edit.control);
    QVERIFY2(control && control->isVisible(), qPrintable(edit.control));
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(edit.value.toDouble()));
        QTest::keyClick(spin, Qt::Key_Enter);
        QCOMPARE(spin->value(), edit.value.toDouble());
    } else if (auto* fit = qobject_cast<QComboBox*>(control)) {
        fit->setCurrentIndex(fit->findData(edit.value));
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
        if (check->isChecked() != edit.value.toBool())
            QTest::mouseClick(check, Qt::LeftButton);
    } else if (edit.control == QLatin1String("VideoBackground")) {
        chooseInNextColourDialog(QColor::fromString(edit.value.toString()));
        QTest::mouseClick(static_cast<QPushButton*>(control), Qt::LeftButton);
    } else {
        for (int click = 0; click < edit.value.toInt(); ++click)
            QTest::mouseClick(static_cast<QPushButton*>(control), Qt::LeftButton);
    }
}

QJsonObject WindowVideoLayoutTest::storedLayout() const
{
    return engine->cues.at(0).toObject().value(QStringLiteral("videoLayout")).toObject();
}

void WindowVideoLayoutTest::editReachesCueFileAndPicture_data()
{
    QTest::addColumn<QList<Edit>>("edits");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QList<Probe>>("probes");
    const QColor red(Qt::red), blue(Qt::blue), black(Qt::black), green(Qt::green);
    // The 4:3 picture in a 16:9 canvas: fit width fills the height, fit height leaves bars.
    QTest::newRow("fit height on a chosen background")
        << QList<Edit>{ { "VideoFit", "height" }, { "VideoBackground", "#00ff00" } }
        << QJsonObject{ { "fit", "height" }, { "background", "#00ff00" } }
        << QList<Probe>{ { { 0.05, 0.5 }, green }, { { 0.3, 0.5 }, red }, { { 0.7, 0.5 }, blue }, { { 0.95, 0.5 }, green } };
    QTest::newRow("quarter turn right puts the left half on top")
        << QList<Edit>{ { "VideoTurnRight", 1 } } << QJsonObject{ { "rotation", 90 } }
        << QList<Probe>{ { { 0.5, 0.2 }, red }, { { 0.5, 0.8 }, blue } };
    QTest::newRow("half turn by the left button")
        << QList<Edit>{ { "VideoTurnLeft", 2 } } << QJsonObject{ { "rotation", -180 } }
        << QList<Probe>{ { { 0.3, 0.5 }, blue }, { { 0.7, 0.5 }, red } };
    QTest::newRow("crop away the blue half")
        << QList<Edit>{ { "CropRight", 50 } } << QJsonObject{ { "cropRight", 50 } }
        << QList<Probe>{ { { 0.2, 0.5 }, red }, { { 0.8, 0.5 }, red } };
    QTest::newRow("shifted right without background")
        << QList<Edit>{ { "VideoFit", "height" }, { "VideoShiftX", 50 }, { "VideoNoBackground", true } }
        << QJsonObject{ { "fit", "height" }, { "shiftX", 50 }, { "noBackground", true } }
        << QList<Probe>{ { { 0.25, 0.5 }, black }, { { 0.8, 0.5 }, red } };
}

void WindowVideoLayoutTest::editReachesCueFileAndPicture()
{
    QFETCH(QList<Edit>, edits);
    QFETCH(QJsonObject, expected);
    QFETCH(QList<Probe>, probes);
    for (const Edit& edit : edits) {
        apply(edit);
        if (QTest::currentTestFailed())
            return;
    }

    QJsonObject wanted = VideoLayout::normalise({ { "effects", effectChain() } });
    for (auto it = expected.begin(); it != expected.end(); ++it)
        wanted.insert(it.key(), it.value());
    QCOMPARE(VideoLayout::normalise(storedLayout()), wanted);

    // The project file as saved and read back.
    const QString path = QDir(home.path()).filePath(QStringLiteral("layout.lumorin"));
    QVERIFY(engine->save(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved =
        QJsonDocument::fromJson(file.readAll()).object().value("cues").toArray().at(0).toObject().value("videoLayout").toObject();
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(saved.value(it.key()), it.value());
    QCOMPARE(saved.value("effects").toArray(), effectChain());

    // The picture the window composes for its outputs, once the throttled refresh has passed the
    // record on.
    VideoCompositor& compositor = window->preview()->compositor();
    QTRY_COMPARE_WITH_TIMEOUT(VideoLayout::normalise(compositor.composition()), wanted, Patience);
    const QImage output = compositor.outputImage(OutputSize, compositor.composition(), 1.0, false);
    QCOMPARE(output.size(), OutputSize);
    for (const Probe& probe : probes) {
        const QPoint at(int(probe.at.x() * OutputSize.width()), int(probe.at.y() * OutputSize.height()));
        const QColor seen = output.pixelColor(at);
        QVERIFY2(near(seen, probe.colour),
                 qPrintable(QStringLiteral("%1,%2: %3 instead of %4").arg(at.x()).arg(at.y()).arg(seen.name(), probe.colour.name())));
    }
}

// While a cue plays the window's refresh is throttled, so the layout editor can still hold the
// chain it was loaded with when another change to the effects has already reached the cue. A
// layout edit then must not put the older chain back.
void WindowVideoLayoutTest::layoutEditKeepsAnEffectChangeNotYetShown()
{
    QCOMPARE(engine->playbackState(), QMediaPlayer::PlayingState);
    QJsonObject cue = engine->cues.at(0).toObject();
    QJsonObject layout = storedLayout();
    const QJsonArray newer{ EffectParameters::defaults(QStringLiteral("blur")) };
    layout.insert(QStringLiteral("effects"), newer);
    cue.insert(QStringLiteral("videoLayout"), layout);
    engine->cues.replace(0, cue);
    emit engine->changed();
    window->findChild<QDoubleSpinBox*>(QStringLiteral("CropLeft"))->setValue(10);
    QCOMPARE(storedLayout().value("cropLeft").toDouble(), 10.0);
    QCOMPARE(storedLayout().value("effects").toArray(), newer);
}

QTEST_MAIN(WindowVideoLayoutTest)
#include "windowvideolayout_test.moc"
