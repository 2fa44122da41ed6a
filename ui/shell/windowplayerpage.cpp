// The player page of the main window: cue list, the clip settings row below it and the master
// panel. What the controls do is in windowwiring.cpp.
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "ui/shell/styledlabel.h"
#include "engine/engine.h"
#include "ui/inspector/audioroutingcontrols.h"
#include "ui/inspector/cueplaybackcontrols.h"
#include "ui/inspector/effectscontrols.h"
#include "ui/inspector/videolayoutcontrols.h"
#include "ui/player/cuetable.h"
#include "ui/shell/cliptabs.h"
#include "timeline/trackpreview.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the page from the outside in: header, then a vertical splitter with the cue list above
// and the clip settings below. The controls kept in members are the ones other window methods
// need; the remaining ones are connected here. The page has no parent until the caller inserts it.
QWidget* Window::makePlayerPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(22, 24, 22, 22);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    auto* headings = new QVBoxLayout;
    headings->setSpacing(4);
    headings->addWidget(styledLabel(I18n::ui(QStringLiteral("Cue-Liste")), "Heading"));
    headings->addWidget(styledLabel(QStringLiteral("Player 01 / Main Screen"), "Muted"));
    header->addLayout(headings);
    header->addStretch();
    auto* load = new QPushButton(I18n::ui(QStringLiteral("+ Medien laden")));
    load->setObjectName(QStringLiteral("OutlineAccent"));
    connect(load, &QPushButton::clicked, this, [this] { chooseMedia(); });
    header->addWidget(load);
    linkButton = new QPushButton(I18n::ui(QStringLiteral("Verknüpfen")));
    linkButton->setToolTip(I18n::ui(QStringLiteral("Ausgewählte Cues zu einem Linked Cue zusammenfassen (Strg/Umschalt zur Mehrfachauswahl)")));
    unlinkButton = new QPushButton(I18n::ui(QStringLiteral("Trennen")));
    unlinkButton->setToolTip(I18n::ui(QStringLiteral("Ursprüngliche Cue-Items und Einstellungen wiederherstellen")));
    deleteButton = new QPushButton(I18n::ui(QStringLiteral("Löschen")));
    deleteButton->setToolTip(I18n::ui(QStringLiteral("Ausgewählte Cue-Einträge entfernen (Entf)")));
    // No cue is selected yet, so there is nothing to link or separate.
    linkButton->setEnabled(false);
    unlinkButton->setEnabled(false);
    header->addWidget(linkButton);
    header->addWidget(unlinkButton);
    header->addWidget(deleteButton);
    layout->addLayout(header);

    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("CueSettingsSplitter"));
    // Dragging can't squeeze a pane to nothing. The clip settings are collapsed only through
    // setClipSettingsCollapsed, which keeps the tab bar visible.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(9);
    // The order matters: setClipSettingsCollapsed passes its sizes as list first, clip settings
    // second, and uses handle 1 between them.
    splitter->addWidget(makeCueListPane());
    splitter->addWidget(makeClipSettingsRow());
    // When the window grows, the cue list takes the added height and the clip settings keep
    // theirs.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // A missing setting gives 300, a stored 50 becomes 180 and 2000 becomes 1200. Text that isn't
    // a number reads as 0 and also ends at 180. The value is only remembered here;
    // setClipSettingsCollapsed applies it.
    clipSettingsHeight = qBound(180, QSettings().value(QStringLiteral("ui/clipSettingsHeight"), 300).toInt(), 1200);
    connect(splitter, &QSplitter::splitterMoved, this, [this] { onSplitterMoved(); });
    layout->addWidget(splitter, 1);
    return page;
}

// Holds the table in a horizontal row of its own, so that the master panel can be placed beside it
// later without rebuilding the pane.
QWidget* Window::makeCueListPane()
{
    cueListPane = new QWidget;
    // The same 120 is kept free for the list in setClipSettingsCollapsed; change both together.
    cueListPane->setMinimumHeight(120);
    auto* layout = new QVBoxLayout(cueListPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    table = new CueTable(0, 5);
    table->setObjectName(QStringLiteral("CueList"));
    table->setToolTip(I18n::ui(QStringLiteral("Cues ziehen, um die Reihenfolge zu ändern. Strg/Umschalt für Mehrfachauswahl.")));
    table->setHorizontalHeaderLabels({ QStringLiteral("CUE"), QStringLiteral("NAME"), I18n::ui(QStringLiteral("TYP")),
                                       I18n::ui(QStringLiteral("DAUER")),
                                       I18n::ui(QStringLiteral("ENDAKTION")) });
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Duration and end action read whole in either language ("DURATION", "Nächsten Cue starten");
    // the name gives way.
    for (int column : { 3, 4 })
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Indexed by column number. The 0 for column 1 only fills the place, since that column
    // stretches; columns 3 and 4 size themselves to their contents.
    const int widths[] = { 98, 0, 130 };
    for (int column : { 0, 2 })
        table->setColumnWidth(column, widths[column]);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(48);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Linking needs several cues at once, so Ctrl and Shift have to extend the selection.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double-clicking or typing must not open a text editor in a cell.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFrameShape(QFrame::NoFrame);
    // The master panel joins this row at the table's right while the clip settings are collapsed, so
    // the list keeps the whole freed height and the master stays in the right-hand column.
    cueListRow = new QHBoxLayout;
    cueListRow->setSpacing(14);
    cueListRow->addWidget(table, 1);
    layout->addLayout(cueListRow, 1);
    return cueListPane;
}

// Builds the lower pane: the clip panel with its heading and tabs on the left, the master panel on
// the right. It starts in the expanded arrangement; setClipSettingsCollapsed later moves the
// master panel and hides the heading and the tab pages.
QWidget* Window::makeClipSettingsRow()
{
    clipRow = new QWidget;
    clipRow->setObjectName(QStringLiteral("ClipSettingsRow"));
    auto* row = new QHBoxLayout(clipRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    clipPanel = new QFrame;
    clipPanel->setObjectName(QStringLiteral("ClipPanel"));
    auto* panel = new QVBoxLayout(clipPanel);
    clipHeading = new QFrame;
    clipHeading->setObjectName(QStringLiteral("ClipHeading"));
    auto* heading = new QHBoxLayout(clipHeading);
    heading->setContentsMargins(14, 12, 14, 12);
    clipTitle = new QLabel(I18n::ui(QStringLiteral("Kein Cue ausgewählt")));
    // The stretch lets the title fill the heading and pushes the timeline button to the right
    // edge.
    heading->addWidget(clipTitle, 1);
    auto* timeline = new QPushButton(I18n::ui(QStringLiteral("Timeline bearbeiten ↗")));
    timeline->setObjectName(QStringLiteral("EditTimeline"));
    connect(timeline, &QPushButton::clicked, this, [this] { openTimeline(); });
    heading->addWidget(timeline);
    panel->addWidget(clipHeading);

    tabs = new ClipTabs;
    tabs->setObjectName(QStringLiteral("ClipTabs"));
    tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    toggleClipSettings = new QToolButton;
    toggleClipSettings->setObjectName(QStringLiteral("ToggleClipSettings"));
    toggleClipSettings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggleClipSettings->setAutoRaise(true);
    toggleClipSettings->setStyleSheet(QStringLiteral(
        "QToolButton{color:#61e5ee;padding:5px 8px;border:1px solid #315469;border-radius:4px;margin:3px;}"
        "QToolButton:hover{background:#203146;}"));
    // The button sits beside the tab bar, not on a page, so it can still be reached when the pages
    // are hidden.
    tabs->setCornerWidget(toggleClipSettings, Qt::TopRightCorner);
    // The present state is read at the time of the click, so the button works in both directions.
    // The second argument saves the choice.
    connect(toggleClipSettings, &QToolButton::clicked, this, [this] { setClipSettingsCollapsed(!tabs->collapsed, true); });
    // tabBarClicked is used because it also fires for the tab that is already current. A signal
    // for a changed tab would stay silent there, and the collapsed row would not open.
    connect(tabs->tabBar(), &QTabBar::tabBarClicked, this, [this] {
        if (tabs->collapsed)
            setClipSettingsCollapsed(false, true);
    });

    // The strip follows the engine's selected cue by itself.
    auto* preview = new TrackPreview(engine);
    preview->setObjectName(QStringLiteral("TrackPreview"));
    tabs->addTab(preview, I18n::ui(QStringLiteral("Vorschau")));
    tabs->addTab(makeAudioRoutingTab(), I18n::ui(QStringLiteral("Audio-Routing")));
    tabs->addTab(makeLevelTab(), I18n::ui(QStringLiteral("Lautstärke")));
    tabs->addTab(makeVideoRoutingTab(), I18n::ui(QStringLiteral("Video-Routing")));
    tabs->addTab(makeEndActionTab(), I18n::ui(QStringLiteral("Endaktion")));
    videoLayoutTab = new QWidget;
    videoLayoutTab->setObjectName(QStringLiteral("VideoLayoutTab"));
    // The clip tabs scroll each page, this one included.
    auto* videoLayoutLayout = new QVBoxLayout(videoLayoutTab);
    videoLayoutLayout->setContentsMargins(0, 0, 0, 0);
    videoLayout = new VideoLayoutControls;
    videoLayoutLayout->addWidget(videoLayout);
    tabs->addTab(videoLayoutTab, I18n::ui(QStringLiteral("Video-Layout")));
    // The same control class serves both effect tabs; false is passed for the audio tab and true
    // for the video tab below.
    audioEffects = new EffectsControls(false);
    tabs->addTab(audioEffects, I18n::ui(QStringLiteral("Audioeffekte")));
    videoEffectsTab = new QWidget;
    videoEffectsTab->setObjectName(QStringLiteral("VideoEffectsTab"));
    auto* videoEffectsLayout = new QVBoxLayout(videoEffectsTab);
    videoEffectsLayout->setContentsMargins(0, 0, 0, 0);
    videoEffects = new EffectsControls(true);
    videoEffectsLayout->addWidget(videoEffects);
    tabs->addTab(videoEffectsTab, I18n::ui(QStringLiteral("Videoeffekte")));
    panel->addWidget(tabs, 1);
    // Only the clip panel stretches. The master panel keeps its fixed width at the right.
    row->addWidget(clipPanel, 1);
    row->addWidget(makeMasterPanel());
    return clipRow;
}

// Device and mode share a small grid in which only the device column stretches. The routing
// controls and the note on channels follow below.
QWidget* Window::makeAudioRoutingTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(I18n::ui(QStringLiteral("Audiogerät"))), 0, 0);
    grid->addWidget(new QLabel(I18n::ui(QStringLiteral("Modus"))), 0, 1);
    audioDevice = new QComboBox;
    audioDevice->setMaximumWidth(360);
    audioMode = new QComboBox;
    audioMode->setObjectName(QStringLiteral("ClipAudioLayout"));
    // These entries are left untranslated, so their text is the same in each language.
    audioMode->addItems({ QStringLiteral("Stereo"), QStringLiteral("Mono"), QStringLiteral("5.1"), QStringLiteral("7.1") });
    audioMode->setFixedWidth(95);
    grid->addWidget(audioDevice, 1, 0);
    grid->addWidget(audioMode, 1, 1);
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);
    routing = new AudioRoutingControls;
    layout->addWidget(routing);
    channelNote = new QLabel;
    channelNote->setWordWrap(true);
    layout->addWidget(channelNote);
    leftChannel = new QSpinBox;
    rightChannel = new QSpinBox;
    // The spin boxes belong to the page but stay out of sight: an explicit hide() holds even when
    // the page itself is shown. They still carry values from 1 to 64.
    for (QSpinBox* channel : { leftChannel, rightChannel }) {
        channel->setRange(1, 64);
        channel->hide();
        layout->addWidget(channel);
    }
    // Comes last because the device box must exist before it is filled.
    fillAudioDevices();
    return page;
}

// Offers the clip gain twice, as an exact number and as a fader. Creating them here doesn't
// connect them; each has its own scale.
QWidget* Window::makeLevelTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 12, 14, 12);
    clipGain = new QDoubleSpinBox;
    clipGain->setObjectName(QStringLiteral("ClipGain"));
    clipGain->setRange(-60.0, 6.0);
    clipGain->setDecimals(1);
    clipGain->setSuffix(QStringLiteral(" dB"));
    layout->addWidget(clipGain);
    clipFader = new QSlider(Qt::Horizontal);
    clipFader->setObjectName(QStringLiteral("ClipGainFader"));
    // The fader is symmetrical although the gain is not: 600 units cover the 60 dB below zero and
    // another 600 the 6 dB above. Zero thus lies in the middle, and a position can't be read as a
    // gain with one common factor.
    clipFader->setRange(-600, 600);
    clipFader->setSingleStep(10);
    clipFader->setPageStep(100);
    clipFader->setTickPosition(QSlider::TicksBelow);
    // With this interval the ticks fall at −600, 0 and 600, matching the three labels below.
    clipFader->setTickInterval(600);
    clipFader->setAccessibleName(I18n::ui(QStringLiteral("Clip-Lautstärke")));
    clipFader->setToolTip(I18n::ui(QStringLiteral("Clip-Gain −60 bis +6 dB · 0 dB in der Mitte")));
    layout->addWidget(clipFader);
    auto* scale = new QHBoxLayout;
    scale->addWidget(styledLabel(QStringLiteral("−60 dB"), "Muted"));
    // Equal stretches on both sides keep the 0 dB label near the middle, under the centre tick.
    scale->addStretch();
    scale->addWidget(styledLabel(QStringLiteral("0 dB"), "Accent"));
    scale->addStretch();
    scale->addWidget(styledLabel(QStringLiteral("+6 dB"), "Muted"));
    layout->addLayout(scale);
    layout->addWidget(styledLabel(I18n::ui(QStringLiteral("Nicht destruktive Gain-Korrektur")), "Muted"));
    layout->addStretch();
    return page;
}

QWidget* Window::makeVideoRoutingTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* form = new QFormLayout;
    videoOutput = new QComboBox;
    videoOutput->setMaximumWidth(360);
    form->addRow(I18n::ui(QStringLiteral("Videoausgang")), videoOutput);
    layout->addLayout(form);
    outputSummary = styledLabel(QString(), "Muted");
    // Longer summaries break into lines instead of forcing the tab wider.
    outputSummary->setWordWrap(true);
    layout->addWidget(outputSummary);
    layout->addStretch();
    return page;
}

// The end action box is made first and handed to the playback controls. Only those controls are
// added to the page's layout here.
QWidget* Window::makeEndActionTab()
{
    endAction = new QComboBox;
    endAction->setObjectName(QStringLiteral("ClipEndAction"));
    // The item's text is translated while its data keeps the English word. Code that reads the
    // data thus gets the same value in either language.
    for (const char* data : { "Stop", "Play Next", "Loop" })
        endAction->addItem(I18n::ui(QString::fromLatin1(data)), QString::fromLatin1(data));
    playback = new CuePlaybackControls(endAction);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(playback);
    return page;
}

// Built once and then moved between two layouts by setClipSettingsCollapsed, so the fader and the
// mute button keep their state when the clip settings are collapsed.
QFrame* Window::makeMasterPanel()
{
    masterPanel = new QFrame;
    masterPanel->setObjectName(QStringLiteral("MasterPanel"));
    masterPanel->setFixedWidth(86);
    auto* layout = new QVBoxLayout(masterPanel);
    layout->setContentsMargins(10, 17, 10, 12);
    QLabel* title = styledLabel(QStringLiteral("MASTER"), "Eyebrow");
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    masterLevel = styledLabel(QStringLiteral("0.0 dB"), "Accent");
    masterLevel->setAlignment(Qt::AlignCenter);
    layout->addWidget(masterLevel);
    masterFader = new QSlider(Qt::Vertical);
    // Unlike on the clip fader, zero is not in the middle: it lies 600 of 660 units up, about ten
    // elevenths of the way. The start value 0 agrees with the label above.
    masterFader->setRange(-600, 60);
    masterFader->setValue(0);
    // The low minimum lets the fader shrink with the panel when the row is small; the stretch
    // gives it whatever height remains.
    masterFader->setMinimumHeight(40);
    layout->addWidget(masterFader, 1, Qt::AlignHCenter);
    muteButton = new QPushButton(I18n::ui(QStringLiteral("Stumm")));
    muteButton->setCheckable(true);
    // The panel's fixed width leaves the button 66 px; the common button padding would cut
    // "Stumm" short in fonts wider than the house font.
    muteButton->setStyleSheet(QStringLiteral("QPushButton{padding-left:4px;padding-right:4px;}"));
    layout->addWidget(muteButton);
    auto* zero = new QPushButton(QStringLiteral("0 dB"));
    // The reset goes through engine commands and doesn't touch the fader or the mute button
    // directly. It also lifts the mute, so one click restores both level and sound.
    connect(zero, &QPushButton::clicked, this, [this] {
        engine.command(QStringLiteral("master"), { { QStringLiteral("db"), 0 } });
        engine.command(QStringLiteral("mute"), { { QStringLiteral("muted"), false } });
    });
    layout->addWidget(zero);
    return masterPanel;
}

// Switches between the full clip settings and the bare tab bar. It moves the master panel, hides
// or shows the contents, divides the splitter anew and last updates the toggle button. It can be
// called again with the same state, and with persist false it leaves the stored choice alone.
void Window::setClipSettingsCollapsed(bool collapsed, bool persist)
{
    // Nothing happens before the page is built.
    if (!tabs || !clipRow || !masterPanel)
        return;
    // Adding the panel to a layout takes it out of the one it was in and gives it the new parent,
    // so it exists only once.
    if (collapsed)
        cueListRow->addWidget(masterPanel);
    else
        clipRow->layout()->addWidget(masterPanel);
    // Qt hides a widget when its parent changes, so it has to be shown again after the move.
    masterPanel->show();
    clipHeading->setVisible(!collapsed);
    // The collapsed row is only as high as the tab bar: the panel's own margins would push the
    // bar and the expand button below the row's edge.
    if (collapsed)
        clipPanel->layout()->setContentsMargins(0, 0, 0, 0);
    else
        clipPanel->layout()->unsetContentsMargins();
    tabs->collapsed = collapsed;
    // QTabWidget keeps its pages in a stacked widget that is its direct child. Searching direct
    // children only avoids hitting a stack inside one of the pages.
    if (auto* pages = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly))
        pages->setVisible(!collapsed);
    // The size the tabs need has changed; this makes the surrounding layouts ask for it again.
    tabs->updateGeometry();

    // While this is set, onSplitterMoved ignores changes, so the heights set here are not stored
    // as the user's own.
    applyingClipLayout = true;
    // Before the splitter has its real size its height may be tiny. The floor of 300 is the sum of
    // the two minimum heights, 120 for the list and 180 for the clip settings, so neither share
    // falls below its minimum.
    const int total = qMax(300, splitter->height() - splitter->handleWidth());
    if (collapsed) {
        const int barOnly = tabs->barHeight() + 2;
        // Equal minimum and maximum pin the row to the bar. With a bar height of 34 the row gets
        // 36, and of a total of 700 the list gets 664.
        clipRow->setMinimumHeight(barOnly);
        clipRow->setMaximumHeight(barOnly);
        splitter->setSizes({ total - barOnly, barOnly });
    } else {
        // The pinned limits have to be lifted before the sizes are set, or the row would stay at
        // the height of the bar.
        clipRow->setMinimumHeight(180);
        clipRow->setMaximumHeight(QWIDGETSIZE_MAX);
        // The remembered height is used as far as the list keeps its 120. With a total of 700, a
        // stored 300 gives 400 and 300, while a stored 650 is cut to 580 and leaves 120. The
        // remembered value itself isn't changed, so a larger window can use it in full again.
        const int lower = qMin(clipSettingsHeight, total - 120);
        splitter->setSizes({ total - lower, lower });
    }
    // Handle 1 is the one between the two panes. It is disabled while collapsed because the row's
    // height is then fixed.
    QSplitterHandle* handle = splitter->handle(1);
    handle->setEnabled(!collapsed);
    handle->setCursor(Qt::SizeVerCursor);
    handle->setToolTip(I18n::ui(QStringLiteral("Ziehen: Höhe der Clip-Einstellungen anpassen")));
    applyingClipLayout = false;

    toggleClipSettings->setArrowType(collapsed ? Qt::DownArrow : Qt::UpArrow);
    toggleClipSettings->setText(collapsed ? I18n::ui(QStringLiteral("Ausklappen"))
                                          : I18n::ui(QStringLiteral("Einklappen")));
    toggleClipSettings->setToolTip(collapsed
        ? I18n::ui(QStringLiteral("Clip-Einstellungen öffnen; auch per Klick auf einen Themen-Tab"))
        : I18n::ui(QStringLiteral("Clip-Einstellungen einklappen und Cue-Liste vergrössern")));
    toggleClipSettings->setAccessibleName(I18n::ui(QStringLiteral("Clip-Einstellungen ein-/ausklappen")));
    if (persist)
        QSettings().setValue(QStringLiteral("ui/clipSettingsCollapsed"), collapsed);
}

// Remembers the height the user has dragged. The collapsed state is skipped, since the height of
// the bar would otherwise replace the one to return to on expanding.
void Window::onSplitterMoved()
{
    if (applyingClipLayout || tabs->collapsed)
        return;
    // Read from the row itself, so it is the height actually reached after the minimum sizes took
    // effect. It is stored with each move and clamped again at the next start.
    clipSettingsHeight = clipRow->height();
    QSettings().setValue(QStringLiteral("ui/clipSettingsHeight"), clipSettingsHeight);
}
