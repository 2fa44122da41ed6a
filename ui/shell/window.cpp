/*
 * Builds the operator's main window and joins it to the engine: the constructor makes title strip,
 * menus, sidebar, a stack of four pages, inspector and footer, then connects controls, shortcuts
 * and tray. User input goes out as engine commands or project operations, and engine changes come
 * back through requestRefresh, which thins out refreshes during playback. Stack index, sidebar
 * button id and the argument of showPage are one numbering (0 cue list, 1 project settings, 2
 * outputs, 3 DMX), so code that rebuilds pages must keep their order. The destructor cuts the ties
 * to the engine while the widgets still exist.
 */
#include "ui/shell/window.h"

#include "app/i18n.h"
#include "ui/shell/styledlabel.h"
#include "engine/engine.h"
#include "engine/mediaformats.h"
#include "ui/shell/brandart.h"
#include "ui/shell/cliptabs.h"
#include "ui/shell/cuepauseshortcut.h"
#include "ui/import/filedialogs.h"
#include "ui/player/cuetable.h"
#include "ui/project/projectlifecycle.h"
#include "ui/settings/webupdates.h"
#include "video/videocanvas.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSizeGrip>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

// The class declares network before webUpdates, so it is already constructed when webUpdates
// receives it. The callback given to the lifecycle object rebuilds the project pages and uses
// workspace, which is null until the body below has made it.
Window::Window(Engine& engine)
    : engine(engine)
    , webUpdates(std::make_unique<WebUpdates>(*this, network))
    , lifecycle(std::make_unique<ProjectLifecycle>(engine, *this, [this] { rebuildProjectViews(); }))
{
    installEngineHooks();
    // Without a native frame the window has no system title bar or border: the title strip takes
    // over moving, minimizing, maximizing and closing, and the footer's grip takes over resizing.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Trevask Lumorin — Precision"));
    setWindowIcon(QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/lumorin.ico")));
    resize(1480, 900);
    setMinimumSize(1180, 740);
    setProperty("lumorinController", true);

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeTitleStrip());
    makeMenus(column);
    auto* mainRow = new QHBoxLayout;
    mainRow->setSpacing(0);
    mainRow->addWidget(makeSidebar());
    workspace = new QStackedWidget;
    workspace->setObjectName(QStringLiteral("Workspace"));
    // The order of these four calls assigns the page indices 0 to 3 that showPage, replacePage and
    // the sidebar buttons rely on.
    workspace->addWidget(makePlayerPage());
    workspace->addWidget(makeProjectPage());
    workspace->addWidget(makeOutputsPage());
    workspace->addWidget(makeDmxPage());
    mainRow->addWidget(workspace, 1);
    mainRow->addWidget(makeInspector());
    column->addLayout(mainRow, 1);
    column->addWidget(makeFooter());
    setCentralWidget(central);

    connectControls();
    connect(&engine, &Engine::changed, this, [this] { requestRefresh(); });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] {
        // The monitor window is hidden and its screen id forgotten before the update, which
        // therefore chooses an output without relying on a screen that may be gone.
        if (monitorWindow)
            monitorWindow->hide();
        monitorScreenId.clear();
        updateMonitorOutput();
    });
    connect(qApp, &QGuiApplication::screenAdded, this, [this] { updateMonitorOutput(); });
    // The context object here is the preview, not the window, so disconnecting the engine from the
    // window does not cover this connection; the destructor drops it separately.
    connect(&engine, &Engine::framesChanged, previewCanvas, [this] { updateMonitorOutput(); });
    connectShortcuts();
    makeTray();

    const bool collapsed = QSettings().value(QStringLiteral("ui/clipSettingsCollapsed"), false).toBool();
    setClipSettingsCollapsed(collapsed, false);
    // Once more when the layout has its real sizes, on the first pass of the event loop.
    QTimer::singleShot(0, this, [this, collapsed] { setClipSettingsCollapsed(collapsed, false); });
    showPage(0);
    refresh();
    lifecycle->markInStep();
}

// Child widgets are deleted only after this body, by the base class destructors, so everything
// that could call back into the window has to be detached here.
Window::~Window()
{
    removeEngineHooks();
    // Comes before stopPlayback, so that a change signalled while playback stops no longer reaches
    // requestRefresh or the output update.
    disconnect(&engine, nullptr, this, nullptr);
    if (previewCanvas)
        disconnect(&engine, nullptr, previewCanvas, nullptr);
    engine.stopPlayback();
    // The sink belongs to the preview, which is about to be deleted, while the engine lives on and
    // must not keep a pointer to it.
    engine.setPrimaryVideoSink(nullptr);
    engine.externalAudio = false;
    engine.applyVolume();
    if (previewCanvas) {
        // Both callbacks capture the window. The canvas outlives this body, so a late frame could
        // otherwise call into a window already partly destroyed.
        previewCanvas->compositor().onFrame = nullptr;
        previewCanvas->compositor().onOutput = nullptr;
    }
}

QFrame* Window::makeTitleStrip()
{
    auto* strip = new QFrame;
    // The name is more than a style sheet handle: eventFilter recognises the strip by it, so
    // renaming it here alone would stop the window from being dragged.
    strip->setObjectName(QStringLiteral("TitleStrip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(22, 13, 22, 13);
    auto* banner = new QLabel;
    banner->setPixmap(brandArt(QSize(430, 55)));
    row->addWidget(banner);
    row->addWidget(styledLabel(QStringLiteral("PRECISION"), "Muted"));
    row->addStretch();
    projectName = styledLabel(QString(), "Muted");
    row->addWidget(projectName);
    auto* settings = new QPushButton(I18n::ui(QStringLiteral("Systemeinstellungen")));
    settings->setObjectName(QStringLiteral("SystemSettingsButton"));
    connect(settings, &QPushButton::clicked, this, [this] { systemSettings(); });
    row->addWidget(settings);
    const QList<QPair<QString, std::function<void()>>> buttons = {
        { QStringLiteral("−"), [this] { showMinimized(); } },
        { QStringLiteral("□"), [this] { isMaximized() ? showNormal() : showMaximized(); } },
        { QStringLiteral("×"), [this] { close(); } },
    };
    for (const auto& [label, action] : buttons) {
        auto* button = new QPushButton(label);
        button->setFixedWidth(36);
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button);
    }
    // The filter sees presses on the bare strip and those its plain labels pass up to it; the
    // buttons keep their own left clicks.
    strip->installEventFilter(this);
    return strip;
}

// The import dialog does not block: the chosen files become cues when it delivers them, and
// the engine probes their durations one after another in the background.
void Window::chooseMedia()
{
    FileDialogs::openFiles(this, I18n::ui(QStringLiteral("Medien wählen")), QString(), MediaFormats::filter(), true,
                           [this](const QStringList& paths) { engine.addMedia(paths); }, true);
}

void Window::makeMenus(QVBoxLayout* column)
{
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("AppMenu"));
    QMenu* file = bar->addMenu(I18n::ui(QStringLiteral("Datei")));
    QAction* loadMedia = file->addAction(I18n::ui(QStringLiteral("Medien laden")));
    loadMedia->setObjectName(QStringLiteral("LoadMediaAction"));
    connect(loadMedia, &QAction::triggered, this, [this] { chooseMedia(); });
    QAction* create = file->addAction(I18n::ui(QStringLiteral("Neues Projekt erstellen")));
    create->setObjectName(QStringLiteral("NewProjectAction"));
    connect(create, &QAction::triggered, this, [this] { createProject(); });
    QAction* open = file->addAction(I18n::ui(QStringLiteral("Projekt öffnen")));
    open->setObjectName(QStringLiteral("OpenProjectAction"));
    connect(open, &QAction::triggered, this, [this] { lifecycle->chooseAndOpen(); });
    QMenu* save = file->addMenu(I18n::ui(QStringLiteral("Speichern")));
    QAction* saveProjectAction = save->addAction(I18n::ui(QStringLiteral("Projekt speichern")));
    saveProjectAction->setObjectName(QStringLiteral("SaveProjectAction"));
    connect(saveProjectAction, &QAction::triggered, this, [this] { saveProject(); });
    QAction* saveTemplateAction = save->addAction(I18n::ui(QStringLiteral("Projektvorlage speichern")));
    saveTemplateAction->setObjectName(QStringLiteral("SaveTemplateAction"));
    connect(saveTemplateAction, &QAction::triggered, this, [this] { saveTemplate(); });
    QAction* collectAction = save->addAction(I18n::ui(QStringLiteral("Projekt und Medien sammeln")));
    collectAction->setObjectName(QStringLiteral("CollectProjectAction"));
    connect(collectAction, &QAction::triggered, this, [this] { collectProject(); });
    // QMenu does not show the tooltips of its actions unless told to.
    file->setToolTipsVisible(true);
    save->setToolTipsVisible(true);
    file->addSeparator();
    connect(file->addAction(I18n::ui(QStringLiteral("Beenden"))), &QAction::triggered, this, [this] {
        if (mayCloseProject())
            QApplication::quit();
    });
    QMenu* edit = bar->addMenu(I18n::ui(QStringLiteral("Bearbeiten")));
    edit->setToolTipsVisible(true);
    connect(edit->addAction(I18n::ui(QStringLiteral("Timeline bearbeiten"))), &QAction::triggered, this, [this] { openTimeline(); });
    QMenu* project = bar->addMenu(I18n::ui(QStringLiteral("Projekt")));
    connect(project->addAction(I18n::ui(QStringLiteral("Projekteinstellungen"))),
            &QAction::triggered, this, [this] { showPage(1); });
    connect(project->addAction(QStringLiteral("Screens / Outputs")), &QAction::triggered, this, [this] { showPage(2); });
    QMenu* player = bar->addMenu(QStringLiteral("Player"));
    for (const char* action : { "play", "pause", "resume", "stop", "next", "previous" }) {
        // One word serves as menu label and as the command passed to runCommand, so it is not
        // translated. The lambda copies it because the loop variable is gone by the time the
        // action is triggered.
        const QString name = QString::fromLatin1(action);
        connect(player->addAction(name), &QAction::triggered, this, [this, name] { runCommand(name); });
    }
    QMenu* view = bar->addMenu(I18n::ui(QStringLiteral("Ansicht")));
    connect(view->addAction(I18n::ui(QStringLiteral("Cue-Liste"))), &QAction::triggered, this,
            [this] { showPage(0); });
    QMenu* help = bar->addMenu(I18n::ui(QStringLiteral("Hilfe")));
    connect(help->addAction(I18n::ui(QStringLiteral("Bedienungsanleitung"))),
            &QAction::triggered, this, [this] { openUserManual(); });
    // The bar goes into the column instead of being set as the QMainWindow menu bar, which would
    // place it above the central widget and so above the title strip.
    column->addWidget(bar);
}

QFrame* Window::makeSidebar()
{
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("Sidebar"));
    sidebar->setFixedWidth(202);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(14, 25, 14, 20);
    layout->setSpacing(7);
    layout->addWidget(styledLabel(I18n::ui(QStringLiteral("PROJEKT")), "Eyebrow"));
    layout->addSpacing(10);
    navigation = new QButtonGroup(this);
    navigation->setExclusive(true);
    // Entries must stand in stack order, since the position in this list becomes both the button
    // id and the page index.
    const QStringList pages = { I18n::ui(QStringLiteral("Cue-Liste")),
                                I18n::ui(QStringLiteral("Projekteinstellungen")),
                                QStringLiteral("Screens / Outputs"),
                                I18n::ui(QStringLiteral("DMX-Marker")) };
    for (int id = 0; id < pages.size(); ++id) {
        auto* button = new QPushButton(pages.at(id));
        button->setObjectName(QStringLiteral("NavButton"));
        button->setCheckable(true);
        navigation->addButton(button, id);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, id] { showPage(id); });
    }
    layout->addSpacing(34);
    layout->addWidget(styledLabel(QStringLiteral("PLAYER"), "Eyebrow"));
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("PlayerCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(new QLabel(QStringLiteral("<span style='color:#48ddeb'>01 &nbsp; Main Screen</span>")));
    cardLayout->addWidget(styledLabel(I18n::ui(QStringLiteral("Lokaler Player")), "Muted"));
    layout->addWidget(card);
    layout->addStretch();
    QLabel* version = styledLabel(QStringLiteral("0.1.28"), "Muted");
    version->setWordWrap(true);
    layout->addWidget(version);
    return sidebar;
}


QFrame* Window::makeFooter()
{
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("Footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 8, 18, 8);
    footerStatus = new QLabel;
    row->addWidget(footerStatus, 1);
    row->addWidget(styledLabel(QStringLiteral("1 Player · REST v1"), "Muted"));
    // Gives the frameless window a corner to resize by.
    row->addWidget(new QSizeGrip(footer));
    return footer;
}

void Window::connectShortcuts()
{
    auto* pause = new QShortcut(QKeySequence(Qt::Key_P), this);
    pause->setObjectName(QStringLiteral("CuePauseShortcut"));
    pause->setContext(Qt::WindowShortcut);
    // The key toggles, so with auto-repeat a held P would flip between pause and resume.
    pause->setAutoRepeat(false);
    connect(pause, &QShortcut::activated, this, [this] {
        // P acts on the cue list page alone. There it pauses a playing show and resumes a paused
        // one; when stopped, neither branch applies and nothing is sent.
        if (workspace->currentIndex() != 0)
            return;
        if (engine.playbackState() == QMediaPlayer::PlayingState)
            engine.command(QStringLiteral("pause"), {});
        else if (engine.playbackState() == QMediaPlayer::PausedState)
            engine.command(QStringLiteral("resume"), {});
    });
    // Installed on the application so that it sees the event before the focused widget does. The
    // window is its parent and deletes it, and Qt drops a deleted filter by itself.
    qApp->installEventFilter(new CuePauseShortcut(this));
    // Unlike P, Space and Escape have no page check and act on whichever page is showing.
    auto* play = new QShortcut(QKeySequence(Qt::Key_Space), this);
    play->setContext(Qt::WindowShortcut);
    connect(play, &QShortcut::activated, this, [this] { engine.command(QStringLiteral("play"), {}); });
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setContext(Qt::WindowShortcut);
    connect(stop, &QShortcut::activated, this, [this] { engine.command(QStringLiteral("stop"), {}); });
    // Parent and context tie the key to the focus of the table itself, so Delete pressed in a text
    // field does not remove cues.
    auto* remove = new QShortcut(QKeySequence(Qt::Key_Delete), table);
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] { removeSelectedCues(); });
}

void Window::makeTray()
{
    tray.setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    // The tray icon does not take ownership of its context menu, so the window is made the parent.
    auto* menu = new QMenu(this);
    connect(menu->addAction(I18n::ui(QStringLiteral("Öffnen"))), &QAction::triggered, this, [this] {
        showNormal();
        raise();
    });
    connect(menu->addAction(I18n::ui(QStringLiteral("Beenden"))), &QAction::triggered, this, [this] {
        if (mayCloseProject())
            QApplication::quit();
    });
    // The icon stays invisible for now; closeEvent shows it when the window is closed to the tray.
    tray.setContextMenu(menu);
    connect(&tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            showNormal();
    });
}

void Window::showPage(int index)
{
    // The project settings page shows the document as it is now, never edits left over from
    // its last visit.
    if (index == 1)
        replacePage(1, makeProjectPage());
    workspace->setCurrentIndex(index);
    // Menu actions and rebuilds change the page too, so the matching button is checked here.
    // setChecked emits no clicked signal and therefore does not lead back into showPage.
    if (QAbstractButton* button = navigation->button(index))
        button->setChecked(true);
}

void Window::replacePage(int index, QWidget* page)
{
    QWidget* old = workspace->widget(index);
    // Inserting first pushes the old page up by one, and removing it moves the later ones back.
    // For index 1 the old page goes to 2 and the outputs page to 3, then the outputs page returns
    // to 2.
    workspace->insertWidget(index, page);
    workspace->removeWidget(old);
    // removeWidget takes the page out of the stack without deleting it. Deletion waits for the
    // event loop because a click inside the page may still be running.
    old->deleteLater();
}

void Window::requestRefresh()
{
    // Paused and stopped states are shown without delay. A timer started earlier during playback
    // still fires and refreshes once more.
    if (engine.playbackState() != QMediaPlayer::PlayingState) {
        refresh();
        return;
    }
    // A pass going live raises the picture level without bringing a new frame: the outputs and
    // the preview show it at once, not with the throttled refresh or the next frame.
    if (previewCanvas->compositor().fadeLevel != engine.videoOpacity())
        updateMonitorOutput();
    // Changes during the wait share one refresh: with the first at 0 ms and others at 10 and 25
    // ms, a single refresh at about 33 ms shows the state reached by then.
    if (refreshPending)
        return;
    refreshPending = true;
    QTimer::singleShot(33, Qt::PreciseTimer, this, [this] {
        // Cleared before refreshing, so a change signalled during the refresh can schedule the
        // next one instead of being lost.
        refreshPending = false;
        refresh();
    });
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->objectName() != QLatin1String("TitleStrip"))
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        // Where the window manager refuses a system move, the strip moves the window itself.
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // windowHandle is null until the window has a native counterpart; that case also falls
        // back to moving by hand.
        const bool systemMove = windowHandle() && windowHandle()->startSystemMove();
        // Stores the press point relative to the window. With the window at (100, 50) and a press
        // at (340, 70) the offset is (240, 20); a drag to (400, 90) then places the window at
        // (160, 70). After a successful system move it stays empty, and the move and release
        // branches below are skipped.
        manualMoveOffset = systemMove ? std::optional<QPoint>() : std::optional<QPoint>(global - pos());
        return true;
    }
    if (event->type() == QEvent::MouseMove && manualMoveOffset) {
        move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - *manualMoveOffset);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && manualMoveOffset) {
        manualMoveOffset.reset();
        return true;
    }
    // Qt sends this in place of the second press, so the double click does not begin another move.
    if (event->type() == QEvent::MouseButtonDblClick) {
        isMaximized() ? showNormal() : showMaximized();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Window::closeEvent(QCloseEvent* event)
{
    // Closing to the tray asks nothing because the project stays loaded. The availability check
    // keeps the window from being hidden where no icon could bring it back.
    if (QSettings().value(QStringLiteral("tray"), false).toBool() && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray.setVisible(true);
        hide();
        event->ignore();
        return;
    }
    if (mayCloseProject())
        event->accept();
    else
        event->ignore();
}

// Shared by the two quit actions and closeEvent, so they all put the same question.
bool Window::mayCloseProject()
{
    return lifecycle->mayClose();
}

void Window::openProject(const QString& path)
{
    lifecycle->open(path);
}

bool Window::saveProject()
{
    return lifecycle->save();
}

bool Window::createProject()
{
    return lifecycle->create();
}

void Window::saveTemplate()
{
    lifecycle->saveTemplate();
}

void Window::collectProject()
{
    lifecycle->collect();
}

void Window::startupProjects()
{
    lifecycle->startup();
}

QByteArray Window::projectFingerprint() const
{
    return lifecycle->fingerprint();
}

// The old pages go later, not at once: a page's own button may be what led here.
void Window::rebuildProjectViews()
{
    // Counts down because a removal shifts the pages behind it. Page 0 stays: its widgets are held
    // in members and were connected once, in the constructor.
    for (int index = 3; index >= 1; --index) {
        QWidget* page = workspace->widget(index);
        workspace->removeWidget(page);
        page->deleteLater();
    }
    // With only the cue list left in the stack, appending in this order gives the pages their
    // indices 1, 2 and 3 again.
    workspace->addWidget(makeProjectPage());
    workspace->addWidget(makeOutputsPage());
    workspace->addWidget(makeDmxPage());
    showPage(0);
    refresh();
}

void Window::error()
{
    QMessageBox::warning(this, QStringLiteral("Lumorin"), engine.lastError, QMessageBox::Ok);
}

void Window::openUserManual()
{
    const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString name = I18n::english() ? QStringLiteral("en.html") : QStringLiteral("index.html");
    QString path = folder + QStringLiteral("manual/") + name;
    // Looks beside the executable first, then in the docs folder one level up. The warning below
    // depends on whether the desktop accepts the address, not on this check.
    if (!QFileInfo::exists(path))
        path = folder + QStringLiteral("../docs/manual/") + name;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())))
        QMessageBox::warning(this, I18n::ui(QStringLiteral("Anleitung")),
                             I18n::ui(QStringLiteral("Die Anleitung konnte nicht geöffnet werden.")));
}

// Returns the value label, not the row, so the caller can keep it and replace the dash later.
QLabel* Window::addDetailRow(QVBoxLayout* layout, const QString& caption)
{
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("DetailRow"));
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 8, 0, 10);
    rowLayout->setSpacing(5);
    rowLayout->addWidget(styledLabel(caption, "Muted"));
    auto* value = new QLabel(QStringLiteral("—"));
    value->setWordWrap(true);
    rowLayout->addWidget(value);
    layout->addWidget(row);
    return value;
}
