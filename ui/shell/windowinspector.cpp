// The right-hand column of the main window: controller preview, transport clock and buttons,
// the playing cue's facts.
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "ui/shell/styledlabel.h"
#include "engine/engine.h"
#include "ui/inspector/transporticon.h"
#include "ui/shell/controllerpreviewpolicy.h"
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariant>

// Stacks the column from top to bottom and keeps the changing widgets in members for later
// refreshes. The width is fixed and horizontal scrolling is off, so a low window scrolls this
// column vertically.
QWidget* Window::makeInspector()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("InspectorScroll"));
    scroll->setFixedWidth(320);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inspector = new QFrame;
    inspector->setObjectName(QStringLiteral("Inspector"));
    auto* layout = new QVBoxLayout(inspector);
    layout->setContentsMargins(18, 24, 18, 20);
    layout->setSpacing(10);
    layout->addWidget(styledLabel(I18n::ui(QStringLiteral("PLAYER 01 / VORSCHAU")), "Eyebrow"));
    // Must come before the next line, because it creates the canvas that previewCanvas points to.
    makePreview();
    layout->addWidget(previewCanvas);

    auto* clockRow = new QHBoxLayout;
    clock = new QLabel(QStringLiteral("00:00:00.000"));
    clock->setObjectName(QStringLiteral("Timecode"));
    clockRow->addWidget(clock, 1);
    auto* direction = new QPushButton(QStringLiteral("⇅"));
    direction->setFixedWidth(32);
    direction->setToolTip(I18n::ui(QStringLiteral("Aufwärts / Abwärts")));
    connect(direction, &QPushButton::clicked, this, [this] {
        // This choice belongs to the window and the engine knows nothing of it, so no
        // Engine::changed follows and the refresh has to be called directly.
        showRemaining = !showRemaining;
        refresh();
    });
    clockRow->addWidget(direction);
    layout->addLayout(clockRow);
    clockCaption = styledLabel(QString(), "Muted");
    layout->addWidget(clockCaption);
    positionSlider = new QSlider(Qt::Horizontal);
    positionSlider->setRange(0, 1000);
    // Tied to the release and not to value changes, so a drag seeks once at its end and a position
    // set from code does not seek at all.
    connect(positionSlider, &QSlider::sliderReleased, this, [this] { seekToSlider(); });
    layout->addWidget(positionSlider);
    layout->addWidget(makeTransportRow());
    stateLabel = styledLabel(I18n::ui(QStringLiteral("Gestoppt")), "Muted");
    layout->addWidget(stateLabel);
    layout->addSpacing(10);
    factCue = addDetailRow(layout, QStringLiteral("Cue"));
    factOutput = addDetailRow(layout, I18n::ui(QStringLiteral("Videoausgang")));
    factFormat = addDetailRow(layout, QStringLiteral("Format"));
    factAudio = addDetailRow(layout, QStringLiteral("Audio"));
    factGain = addDetailRow(layout, QStringLiteral("Gain"));
    layout->addStretch();
    // Called once the layout is in place, as QScrollArea expects; the scroll area then owns the
    // panel.
    scroll->setWidget(inspector);
    return scroll;
}

void Window::makePreview()
{
    // The controller role needs both the policy's consent and a cue runtime in the engine; if
    // either is absent the canvas is a plain one. The role is passed at construction, so this is
    // evaluated once per window.
    previewCanvas = new VideoCanvas(controllerRasterPreviewAllowed() && engine.runtime() ? VideoRole::ControllerPreview : VideoRole::Plain, this);
    previewCanvas->setObjectName(QStringLiteral("PlayerPreview"));
    previewCanvas->setMinimumSize(250, 160);
    previewCanvas->setFixedHeight(160);
    previewCanvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both callbacks hold a pointer to the window, which is why the destructor resets them before
    // the canvas goes.
    previewCanvas->compositor().onOutput = [this](const QImage& image, const GpuOutputToken& token, qint64 latencyUs) {
        deliverOutputImage(image, token, latencyUs);
    };
    previewCanvas->compositor().onFrame = [this](const QVideoFrame&) { onPreviewFrame(); };
    // From here on the engine refers to a sink owned by the canvas, until the destructor sets it
    // back to null.
    engine.setPrimaryVideoSink(previewCanvas->sink());
}

QWidget* Window::makeTransportRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    struct Button
    {
        const char* label;
        const char* action;
    };
    for (const Button& entry : { Button{ "‹", "previous" }, Button{ "▶ GO", "play" }, Button{ "Ⅱ", "pause" },
                                 Button{ "■", "stop" }, Button{ "›", "next" } }) {
        const QString action = QString::fromLatin1(entry.action);
        auto* button = new QPushButton(QString::fromUtf8(entry.label));
        button->setToolTip(I18n::ui(action));
        connect(button, &QPushButton::clicked, this, [this, action] {
            // The state is read at the moment of the click: pause becomes resume while paused, and
            // the other buttons send their own action unchanged.
            const bool paused = engine.playbackState() == QMediaPlayer::PausedState;
            runCommand(action == QLatin1String("pause") && paused ? QStringLiteral("resume") : action);
        });
        if (action == QLatin1String("play")) {
            button->setObjectName(QStringLiteral("Go"));
            // Takes the remaining width through its stretch, while the other buttons stay at 34
            // pixels.
            layout->addWidget(button, 1);
            continue;
        }
        button->setFixedWidth(34);
        if (action == QLatin1String("pause")) {
            pauseButton = button;
            button->setText(QString());
            // Must agree with the initial true of pauseIconShowsPause. A refresh changes the icon
            // only when that flag changes, so a different start icon would stay until then.
            button->setIcon(transportIcon(true));
            button->setToolTip(I18n::ui(QStringLiteral("Pause / Fortsetzen (P)")));
        }
        layout->addWidget(button);
    }
    return row;
}
