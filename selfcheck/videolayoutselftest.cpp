#include "selfcheck/videolayoutselftest.h"

#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/shell/window.h"
#include "video/videocanvas.h"
#include "video/videolayout.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QImage>
#include <QJsonObject>
#include <QTabWidget>
#include <QVideoFrame>
#include <QtLogging>

#include <functional>

namespace {

constexpr double Tolerance = 1e-4;
const QRectF GeometryTarget(0, 0, 200, 100);
const QSize RasterSize(40, 20);

bool near(double value, double expected)
{
    return qAbs(value - expected) <= Tolerance;
}

bool sized(const QRectF& rectangle, double width, double height)
{
    return near(rectangle.width(), width) && near(rectangle.height(), height);
}

bool sameColour(const QColor& seen, const QColor& expected)
{
    return seen.red() == expected.red() && seen.green() == expected.green() && seen.blue() == expected.blue();
}

// One composition of the red portrait source into the 40 x 20 raster and what must hold of it.
struct RasterCase
{
    int code;
    QJsonObject layout;
    double fade;
    bool alpha;
    std::function<bool(const QImage&)> holds;
};

QImage redPortrait()
{
    QImage source(10, 20, QImage::Format_RGB32);
    source.fill(Qt::red);
    return source;
}

QList<RasterCase> rasterCases()
{
    const QJsonObject byHeight{ { "fit", "height" } };
    QJsonObject coloured = byHeight;
    coloured["background"] = "#123456";
    QJsonObject transparent = byHeight;
    transparent["noBackground"] = true;
    QJsonObject white = byHeight;
    white["background"] = "#ffffff";
    return {
        { 263, coloured, 1.0, false, [](const QImage& image) {
             return sameColour(image.pixelColor(0, 0), QColor(0x12, 0x34, 0x56)) && sameColour(image.pixelColor(20, 10), Qt::red);
         } },
        { 264, transparent, 1.0, true, [](const QImage& image) {
             return image.pixelColor(0, 0).alpha() == 0 && image.pixelColor(20, 10).alpha() == 255;
         } },
        // Without alpha there is nothing to see through: the uncovered part is opaque black.
        { 265, transparent, 1.0, false, [](const QImage& image) { return sameColour(image.pixelColor(0, 0), Qt::black); } },
        // A half fade darkens the background too, towards black.
        { 266, white, 0.5, false, [](const QImage& image) {
             return qAbs(image.pixelColor(0, 0).red() - 128) <= 1 && image.pixelColor(20, 10).green() == 0;
         } },
        // Without a background the fade acts on alpha; the uncovered part stays see-through.
        { 267, transparent, 0.5, true, [](const QImage& image) {
             return qAbs(image.pixelColor(20, 10).alpha() - 128) <= 1 && image.pixelColor(0, 0).alpha() == 0;
         } },
        // The portrait turned a quarter fills the landscape raster when fitted by width.
        { 278, QJsonObject{ { "rotation", 90 } }, 1.0, false, [](const QImage& image) {
             return sameColour(image.pixelColor(0, 0), Qt::red) && sameColour(image.pixelColor(39, 19), Qt::red);
         } },
    };
}

// The controls of the layout tab, found by name anywhere below the window.
struct LayoutControls
{
    explicit LayoutControls(const Window& window)
        : tabs(window.findChild<QTabWidget*>(QStringLiteral("ClipTabs")))
        , page(window.findChild<QWidget*>(QStringLiteral("VideoLayoutTab")))
        , fit(window.findChild<QComboBox*>(QStringLiteral("VideoFit")))
        , shiftX(window.findChild<QDoubleSpinBox*>(QStringLiteral("VideoShiftX")))
        , noBackground(window.findChild<QCheckBox*>(QStringLiteral("VideoNoBackground")))
        , rotation(window.findChild<QDoubleSpinBox*>(QStringLiteral("VideoRotation")))
    {
    }

    bool complete() const { return tabs && page && fit && shiftX && noBackground; }
    // Whether the clip settings offer the layout tab: the tab that holds the page is shown.
    bool tabShown() const
    {
        for (int index = 0; index < tabs->count(); ++index) {
            QWidget* tab = tabs->widget(index);
            if (tab == page || tab->isAncestorOf(page))
                return tabs->isTabVisible(index);
        }
        return false;
    }
    QString fitShown() const { return fit->currentData().toString(); }

    QTabWidget* tabs;
    QWidget* page;
    QComboBox* fit;
    QDoubleSpinBox* shiftX;
    QCheckBox* noBackground;
    QDoubleSpinBox* rotation;
};

QJsonObject layoutOf(const Engine& engine, int index)
{
    return engine.cues.at(index).toObject().value(QStringLiteral("videoLayout")).toObject();
}

// The operator's edits through the controls; the window writes each into the selected cue at once.
void editThroughControls(const LayoutControls& controls)
{
    controls.rotation->setValue(90.0);
    controls.fit->setCurrentIndex(controls.fit->findData(QStringLiteral("height")));
    controls.shiftX->setValue(12.5);
    controls.noBackground->setChecked(true);
}

bool editsArrived(const QJsonObject& layout)
{
    return layout.value(QStringLiteral("rotation")).toDouble() == 90.0
        && layout.value(QStringLiteral("fit")).toString() == QLatin1String("height")
        && layout.value(QStringLiteral("shiftX")).toDouble() == 12.5
        && layout.value(QStringLiteral("noBackground")).toBool();
}

// The edited record through a project file and back into a second engine.
int persistence(Engine& engine, const QString& folder, const QJsonObject& edited)
{
    const QString path = QDir(folder).filePath(QStringLiteral("layout.lumorin"));
    if (!engine.save(path))
        return 273;
    Engine reloaded;
    if (!reloaded.load(path) || reloaded.cues.isEmpty() || layoutOf(reloaded, 0) != edited)
        return 274;
    return 0;
}

// The audio cue first, the edited video cue second, linked: the linked cue takes the layout of
// its video item.
int linking(Engine& engine, const QJsonObject& edited)
{
    if (engine.cues.size() < 2)
        return 275;
    engine.cues = QJsonArray{ engine.cues.at(1), engine.cues.at(0) };
    if (!engine.linkCues({ 1, 0 }) || engine.cues.isEmpty())
        return 275;
    const QJsonObject linked = engine.cues.at(0).toObject();
    if (!VideoLayout::hasVideo(linked) || layoutOf(engine, 0) != edited)
        return 275;
    return 0;
}

} // namespace

namespace VideoLayoutSteps {

int geometry()
{
    const VideoLayout::Geometry byWidth = VideoLayout::geometry(QSizeF(100, 200), GeometryTarget, {});
    if (!sized(byWidth.target, 200, 400))
        return 260;
    const VideoLayout::Geometry byHeight = VideoLayout::geometry(QSizeF(100, 200), GeometryTarget, { { "fit", "height" } });
    if (!sized(byHeight.target, 50, 100) || !near(byHeight.target.x(), 75))
        return 261;
    const QJsonObject cropped{ { "cropLeft", 10 }, { "cropRight", 20 }, { "cropTop", 5 },
                               { "cropBottom", 15 }, { "shiftX", 10 }, { "shiftY", -20 } };
    const VideoLayout::Geometry shifted = VideoLayout::geometry(QSizeF(100, 100), GeometryTarget, cropped);
    const QRectF& crop = shifted.source;
    const QRectF& shown = shifted.target;
    const bool uniform = crop.width() > 0 && crop.height() > 0
        && near(shown.width() / crop.width(), shown.height() / crop.height());
    // The target's centre (100, 50) moved by 10 % of its width and -20 % of its height.
    if (!sized(crop, 70, 80) || !uniform || !near(shown.center().x(), 120) || !near(shown.center().y(), 30))
        return 262;
    return 0;
}

int raster()
{
    const QImage source = redPortrait();
    for (const RasterCase& check : rasterCases()) {
        const QImage composed = VideoLayout::raster(source, RasterSize.width(), RasterSize.height(), check.fade,
                                                    check.layout, check.alpha);
        if (composed.size() != RasterSize || !check.holds(composed)) {
            qWarning("Video layout raster step %d failed", check.code);
            return check.code;
        }
    }
    return 0;
}

int normalisation()
{
    const QJsonObject clamped = VideoLayout::normalise(
        { { "cropTop", 99 }, { "cropBottom", 99 }, { "shiftX", 999 }, { "background", "invalid" } });
    const double crops = clamped.value(QStringLiteral("cropTop")).toDouble() + clamped.value(QStringLiteral("cropBottom")).toDouble();
    const bool right = crops <= 99.0001 && clamped.value(QStringLiteral("shiftX")).toDouble() == 100.0
        && clamped.value(QStringLiteral("background")).toString() == QLatin1String("#000000");
    return right ? 0 : 268;
}

int frameOrientation()
{
    // Width 2, height 3: red at the top left, blue at the bottom left.
    QImage picture(2, 3, QImage::Format_RGB32);
    picture.fill(Qt::black);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(0, 2, qRgb(0, 0, 255));
    QVideoFrame frame(picture);
    frame.setRotation(QtVideo::Rotation::Clockwise90);
    VideoCanvas canvas;
    VideoCompositor& compositor = canvas.compositor();
    compositor.acceptFrame(frame);
    // A quarter turn clockwise brings the bottom-left pixel to the top left.
    const QImage turned = compositor.currentImage();
    if (turned.size() != QSize(3, 2) || !sameColour(turned.pixelColor(0, 0), Qt::blue))
        return 276;
    frame.setMirrored(true);
    compositor.acceptFrame(frame);
    const QImage mirrored = compositor.currentImage();
    if (mirrored.size() != QSize(3, 2) || !sameColour(mirrored.pixelColor(0, 0), Qt::red))
        return 277;
    return 0;
}

QJsonArray windowCues(const QString& folder)
{
    const QDir place(folder);
    return { QJsonObject{ { "id", "video" }, { "name", "Video" }, { "mediaPath", place.filePath(QStringLiteral("phone.mp4")) } },
             QJsonObject{ { "id", "audio" }, { "name", "Audio" }, { "mediaPath", place.filePath(QStringLiteral("audio.wav")) } } };
}

int mainWindow(const QJsonArray& cues, const QString& folder)
{
    Engine engine;
    engine.cues = cues;
    engine.selectedIndex = 0;
    Window window(engine);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.show();

    const LayoutControls controls(window);
    if (!controls.complete()) {
        qWarning("Video layout controls missing");
        return 269;
    }
    if (!controls.tabShown() || controls.fitShown() != QLatin1String("width")) {
        qWarning("Video layout tab shown: %d, fit: %s", int(controls.tabShown()), qPrintable(controls.fitShown()));
        return 269;
    }
    if (!controls.rotation)
        return 279;
    editThroughControls(controls);
    const QJsonObject edited = layoutOf(engine, 0);
    if (!editsArrived(edited))
        return 270;
    // The tab and the controls follow the selection at once, without events in between.
    engine.select(1);
    if (controls.tabShown())
        return 271;
    engine.select(0);
    if (!controls.tabShown() || controls.shiftX->value() != 12.5 || controls.fitShown() != QLatin1String("height"))
        return 272;
    if (const int code = persistence(engine, folder, edited))
        return code;
    return linking(engine, edited);
}

} // namespace VideoLayoutSteps

int videoLayoutSelfTest()
{
    using namespace VideoLayoutSteps;
    for (const auto& step : { geometry, raster, normalisation, frameOrientation }) {
        if (const int code = step())
            return code;
    }
    // The window reads and writes settings as it is built and edited: on a store of its own.
    const SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinVideoLayoutCheck"));
    const SelfCheck::TemporaryFolder folder;
    if (const int code = mainWindow(windowCues(folder.path()), folder.path()))
        return code;
    qInfo("Video layout geometry, uniform scaling, crop, colour/alpha/fades, conditional tab and persistence verified");
    return 0;
}
