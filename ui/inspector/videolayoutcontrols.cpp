/*
 * Edits a video layout record: scaling, rotation, crops, shifts and background. The member config
 * holds the current normalised record. A change in a spin box, the scaling box or the check box
 * runs edited(), which reads these controls back into config and reports it, while chooseColour()
 * writes the background into config directly. setConfig() goes the other way and fills the
 * controls with guard set, so that their signals do not come back as edits.
 */
#include "ui/inspector/videolayoutcontrols.h"

#include "app/i18n.h"
#include "video/videolayout.h"

#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// In percent: the most that one crop, or two opposite crops together, may cut away.
constexpr double cropSum = 99.0;
const QString defaultBackground = QStringLiteral("#000000");

// Indexed by Top, Bottom, Left and Right, in the same order as the labels and object names in
// buildGrid(); a change of order has to be made in all of them.
const std::array<const char*, 4> cropKeys{ "cropTop", "cropBottom", "cropLeft", "cropRight" };
const std::array<const char*, 2> shiftKeys{ "shiftX", "shiftY" };

// Top pairs with bottom, left with right.
int opposite(int crop)
{
    // Flips the lowest bit, so 0 and 1 swap, as do 2 and 3.
    return crop ^ 1;
}

QColor backgroundOf(const QJsonObject& record)
{
    return QColor::fromString(record.value(QStringLiteral("background")).toString(defaultBackground));
}

QDoubleSpinBox* spinBox(const char* name, double minimum, double maximum, const QString& suffix, int width)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(minimum, maximum);
    box->setDecimals(1);
    box->setSuffix(suffix);
    box->setFixedWidth(width);
    return box;
}

QPushButton* turnButton(const QString& text, const char* name, const QString& tip)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setFixedWidth(53);
    // The application's button padding would leave no room for the text at this width.
    button->setStyleSheet(QStringLiteral("QPushButton{padding-left:0px;padding-right:0px;}"));
    button->setToolTip(tip);
    return button;
}

}

VideoLayoutControls::VideoLayoutControls(QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    outer->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    buildGrid(grid);
    outer->addLayout(grid);
    buildBackgroundRow(outer);
    auto* note = new QLabel(I18n::ui(QStringLiteral("Seitenverhältnis bleibt erhalten. Kein Hintergrund: Alpha bei NDI, sonst Schwarz.")));
    note->setObjectName(QStringLiteral("Muted"));
    note->setWordWrap(true);
    outer->addWidget(note);
    outer->addStretch();
    connectEdits();
    // The edits are already connected, but guard keeps this first fill with the normalised empty
    // record from being reported.
    setConfig({});
}

void VideoLayoutControls::buildGrid(QGridLayout* grid)
{
    grid->addWidget(new QLabel(I18n::ui(QStringLiteral("Skalierung"))), 0, 0);
    grid->addWidget(new QLabel(I18n::ui(QStringLiteral("Drehen"))), 0, 1);
    fit = new QComboBox;
    fit->setObjectName(QStringLiteral("VideoFit"));
    fit->setMaximumWidth(220);
    // The item data is what the record stores and what setConfig() searches for; the visible text
    // changes with the language.
    fit->addItem(I18n::ui(QStringLiteral("Breite einpassen")), QStringLiteral("width"));
    fit->addItem(I18n::ui(QStringLiteral("Höhe einpassen")), QStringLiteral("height"));
    grid->addWidget(fit, 1, 0);

    auto* turn = new QHBoxLayout;
    turn->setContentsMargins(0, 0, 0, 0);
    turn->setSpacing(4);
    rotation = spinBox("VideoRotation", -180.0, 180.0, QStringLiteral(" °"), 100);
    rotation->setToolTip(I18n::ui(QStringLiteral("Positiv im Uhrzeigersinn, zusätzlich zur Ausrichtung der Videodatei")));
    turnLeft = turnButton(QStringLiteral("↶ 90°"), "VideoTurnLeft", I18n::ui(QStringLiteral("90° nach links")));
    turnRight = turnButton(QStringLiteral("↷ 90°"), "VideoTurnRight", I18n::ui(QStringLiteral("90° nach rechts")));
    turn->addWidget(rotation);
    turn->addWidget(turnLeft);
    turn->addWidget(turnRight);
    turn->addStretch();
    grid->addLayout(turn, 1, 1);

    const std::array<QString, 4> cropLabels{ I18n::ui(QStringLiteral("Crop oben")), I18n::ui(QStringLiteral("Crop unten")),
                                             I18n::ui(QStringLiteral("Crop links")), I18n::ui(QStringLiteral("Crop rechts")) };
    const std::array<const char*, 4> cropNames{ "CropTop", "CropBottom", "CropLeft", "CropRight" };
    const QString cropTip = I18n::ui(QStringLiteral("Anteil des Originalbilds, der abgeschnitten wird"));
    for (int crop = Top; crop <= Right; ++crop) {
        // Opposite crops share a grid row: indices 0 and 1 land in row 2, indices 2 and 3 in row
        // 3.
        crops[crop] = addCell(grid, 2 + crop / 2, crop % 2, cropNames[crop], cropLabels[crop], 0.0, cropSum, cropTip);
        crops[crop]->setSingleStep(0.5);
    }
    shifts[0] = addCell(grid, 4, 0, "VideoShiftX", QStringLiteral("Shift horizontal"), -100.0, 100.0,
                        I18n::ui(QStringLiteral("Canvas-Breite: negativ nach links, positiv nach rechts")));
    shifts[1] = addCell(grid, 4, 1, "VideoShiftY", I18n::ui(QStringLiteral("Shift vertikal")), -100.0, 100.0,
                        I18n::ui(QStringLiteral("Canvas-Höhe: negativ nach oben, positiv nach unten")));
}

QDoubleSpinBox* VideoLayoutControls::addCell(QGridLayout* grid, int row, int column, const char* name, const QString& label,
                                             double minimum, double maximum, const QString& tip)
{
    auto* cell = new QHBoxLayout;
    cell->setSpacing(8);
    auto* caption = new QLabel(label);
    caption->setFixedWidth(105);
    cell->addWidget(caption);
    QDoubleSpinBox* box = spinBox(name, minimum, maximum, QStringLiteral(" %"), 110);
    box->setToolTip(tip);
    // 110 pixels wide where there is room; in a small window the box gives way down to what its
    // text needs, so the two columns fit the clip settings without a horizontal scroll.
    box->setMinimumWidth(0);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cell->addWidget(box, 1);
    cell->addStretch(1);
    grid->addLayout(cell, row, column);
    return box;
}

void VideoLayoutControls::buildBackgroundRow(QVBoxLayout* outer)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(I18n::ui(QStringLiteral("Hintergrund"))));
    background = new QPushButton;
    background->setObjectName(QStringLiteral("VideoBackground"));
    row->addWidget(background);
    noBackground = new QCheckBox(I18n::ui(QStringLiteral("Kein Hintergrund")));
    noBackground->setObjectName(QStringLiteral("VideoNoBackground"));
    row->addWidget(noBackground);
    row->addStretch();
    outer->addLayout(row);
}

void VideoLayoutControls::connectEdits()
{
    // One handler serves all of these controls, since edited() reads every one of them anew.
    for (QDoubleSpinBox* box : { rotation, crops[Top], crops[Bottom], crops[Left], crops[Right], shifts[0], shifts[1] })
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { edited(); });
    connect(fit, &QComboBox::currentIndexChanged, this, [this] { edited(); });
    connect(noBackground, &QCheckBox::toggled, this, [this] { edited(); });
    // The turn buttons only change the rotation box; its own signal then makes the edit.
    connect(turnLeft, &QPushButton::clicked, this, [this] { quarterTurn(-90.0); });
    connect(turnRight, &QPushButton::clicked, this, [this] { quarterTurn(90.0); });
    connect(background, &QPushButton::clicked, this, [this] { chooseColour(); });
}

// Each crop can reach at most 99 minus its opposite, so at least 1 % of the picture stays in each
// direction. A lowered maximum may lower a value; that change is the editor's own, not an edit.
void VideoLayoutControls::limitOppositeCrops()
{
    // setConfig() calls this with guard already set, so the earlier state is restored instead of
    // simply clearing it.
    const bool outside = guard;
    guard = true;
    // Each step reads the value left by the one before. If top 60 and bottom 50 came in, top would
    // be limited to 99 - 50 = 49 and drop to 49, after which bottom may keep its 50.
    for (int crop = Top; crop <= Right; ++crop)
        crops[crop]->setMaximum(cropSum - crops[opposite(crop)]->value());
    guard = outside;
}

void VideoLayoutControls::edited()
{
    if (guard)
        return;
    // Comes before the values are read, so the record receives crops that already respect their
    // limits.
    limitOppositeCrops();
    // Starting from the current record keeps the background colour, which none of the controls
    // read below holds.
    QJsonObject copy = config;
    copy.insert(QStringLiteral("fit"), fit->currentData().toString());
    for (int crop = Top; crop <= Right; ++crop)
        copy.insert(QLatin1String(cropKeys[crop]), crops[crop]->value());
    copy.insert(QStringLiteral("rotation"), rotation->value());
    for (int axis = 0; axis < 2; ++axis)
        copy.insert(QLatin1String(shiftKeys[axis]), shifts[axis]->value());
    copy.insert(QStringLiteral("noBackground"), noBackground->isChecked());
    config = VideoLayout::normalise(copy);
    colourButton();
    report();
}

void VideoLayoutControls::setConfig(const QJsonObject& record)
{
    const QJsonObject layout = VideoLayout::normalise(record);
    // A layout handed back unchanged after a report leaves the controls alone, so typing is not
    // disturbed.
    if (layout == config)
        return;
    guard = true;
    config = layout;
    // An unknown value is not found and gives -1, which falls back to the first entry.
    fit->setCurrentIndex(qMax(0, fit->findData(layout.value(QStringLiteral("fit")).toString())));
    // The limits of the previous layout have to go first: an old top of 60 leaves bottom a maximum
    // of 39, which would cut a new bottom of 80 to 39.
    for (QDoubleSpinBox* crop : crops)
        crop->setMaximum(cropSum);
    for (int crop = Top; crop <= Right; ++crop)
        crops[crop]->setValue(layout.value(QLatin1String(cropKeys[crop])).toDouble());
    limitOppositeCrops();
    rotation->setValue(layout.value(QStringLiteral("rotation")).toDouble());
    for (int axis = 0; axis < 2; ++axis)
        shifts[axis]->setValue(layout.value(QLatin1String(shiftKeys[axis])).toDouble());
    noBackground->setChecked(layout.value(QStringLiteral("noBackground")).toBool());
    colourButton();
    guard = false;
}

// The remainder keeps the angle inside the spin box's -180..180: 180 + 90 turns to -90.
void VideoLayoutControls::quarterTurn(double degrees)
{
    // Exactly 180 and -180 stay as they are, because remainder() rounds the quotient of one half
    // to the even number 0. If the angle changes, the box's signal runs edited(), which stores and
    // reports it.
    rotation->setValue(std::remainder(rotation->value() + degrees, 360.0));
}

void VideoLayoutControls::chooseColour()
{
    const QColor chosen = QColorDialog::getColor(backgroundOf(config), this, I18n::ui(QStringLiteral("Hintergrundfarbe")));
    // A cancelled dialog returns an invalid colour; the record then stays as it is and nothing is
    // reported.
    if (!chosen.isValid())
        return;
    // Written straight into the record, as the button only displays the colour and edited() does
    // not read it. HexRgb leaves out the alpha channel.
    config.insert(QStringLiteral("background"), chosen.name(QColor::HexRgb));
    colourButton();
    report();
}

void VideoLayoutControls::colourButton()
{
    const QColor colour = backgroundOf(config);
    QPixmap swatch(18, 18);
    swatch.fill(colour);
    background->setIcon(QIcon(swatch));
    background->setText(colour.name(QColor::HexRgb));
    // Without a background the colour can't be picked, but it is still shown, and edited() does
    // not remove it from the record.
    background->setEnabled(!noBackground->isChecked());
}

void VideoLayoutControls::report()
{
    if (onChanged)
        onChanged(config);
}
