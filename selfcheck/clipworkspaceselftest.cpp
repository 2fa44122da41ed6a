/*
 * Drives a real window and a separate effects editor through synthetic clicks, drags and engine
 * calls, once per language, and compares the resulting sizes, visibility and stored settings with
 * what the layout promises. Each step returns 0 or a number of its own, and the first number other
 * than 0 ends the whole check. The steps share one Workspace and depend on their order: the
 * expanded layout records the baseline sizes and cues, the splitter drag records the height that
 * expanding must restore, and the last step compares the engine with the recorded cues.
 */
#include "selfcheck/clipworkspaceselftest.h"

#include "engine/engine.h"
#include "selfcheck/selfcheckharness.h"
#include "ui/inspector/effectscontrols.h"
#include "ui/shell/window.h"

#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <memory>

namespace {

const QString HeightKey = QStringLiteral("ui/clipSettingsHeight");
const QString CollapsedKey = QStringLiteral("ui/clipSettingsCollapsed");
// The row's expected height while no height is stored; the collapsed row may be lower than its
// limit but not higher.
constexpr int ExpandedRowHeight = 300;
constexpr int CollapsedRowLimit = 65;

// Runs the GUI thread's events for 60 ms: the check's only way of letting layouts settle.
void process()
{
    QEventLoop loop;
    QTimer::singleShot(60, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Delivers the event directly and synchronously, with `at` in the target's own coordinates.
// `button` is the one that caused the event and `held` those down after it: a press has left and
// left, a move none and left, a release left and none.
void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(target, &event);
}

// When a modal dialog is up on the next pass of the event loop: picks the effect type in its
// chooser and accepts, or rejects it when no type is given.
void answerDialog(const QString& type)
{
    // Queued before the click that opens the dialog, because that click returns only after the
    // dialog has closed; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [type] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (type.isEmpty()) {
            dialog->reject();
            return;
        }
        if (auto* choices = dialog->findChild<QListWidget*>(QStringLiteral("EffectChoices"))) {
            // Rows are matched by their data, not by their text, so the choice works in either
            // language.
            for (int row = 0; row < choices->count(); ++row)
                if (choices->item(row)->data(Qt::UserRole).toString() == type)
                    choices->setCurrentRow(row);
        }
        dialog->accept();
    });
}

// The tab page's scroll area: the named widget itself, or the scroll area that carries it as its
// content.
QScrollArea* scrollAreaOf(QWidget* named)
{
    if (auto* area = qobject_cast<QScrollArea*>(named))
        return area;
    // The nearest scroll area above decides: it counts only when its content is the named widget
    // itself. A widget nested deeper in the page, or a null one, gives null.
    for (QWidget* parent = named ? named->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent))
            return area->widget() == named ? area : nullptr;
    }
    return nullptr;
}

// Twenty cues with ids 0 to 19 and names from 1 to 20, so row 7 is "Event cue 8". The selection,
// master level and mute set here are what transportUntouched expects at the end.
std::unique_ptr<Engine> fixtureShow()
{
    auto engine = std::make_unique<Engine>();
    engine->muted = true;
    engine->masterDb = -9.0;
    for (int i = 1; i <= 20; ++i) {
        engine->cues.append(QJsonObject{ { "id", QString::number(i - 1) }, { "name", QStringLiteral("Event cue %1").arg(i) },
                                         { "mediaPath", "missing.mov" }, { "audioMode", "7.1" }, { "durationMs", 10000 } });
    }
    engine->selectedIndex = 7;
    return engine;
}

// One language's run: its engine, window and effects editor, destroyed editor first.
struct Workspace
{
    QString suffix;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
    std::unique_ptr<EffectsControls> editor;
    // The widgets from here to the toggle belong to the window; findWidgets fills them in and they
    // are valid only as long as it lives.
    QWidget* row = nullptr;
    QTabWidget* tabs = nullptr;
    QTableWidget* cueList = nullptr;
    QFrame* master = nullptr;
    QWidget* heading = nullptr;
    QToolButton* toggle = nullptr;
    QJsonArray cuesBefore;
    QSize windowSize;
    int cueListHeight = 0;
    int draggedHeight = 0;

    ~Workspace()
    {
        // The window was built on a reference to the engine and has to go before it.
        editor.reset();
        window.reset();
        engine.reset();
    }

    // A window without this property reads as 0, which then fails the check for exactly one more
    // update.
    qint64 inspectorUpdates() const { return window->property("inspectorConfigUpdates").toLongLong(); }
    bool pagesShown() const
    {
        // QTabWidget keeps its pages in an inner stacked widget. Its visibility tells collapsed
        // from expanded, as the tab bar stays visible in both states.
        const auto* stack = tabs->findChild<QStackedWidget*>();
        return stack && stack->isVisible();
    }
    void screenshot(const char* kind) const
    {
        // Goes to the working directory; a failed save does not fail the check.
        window->grab().save(QStringLiteral("clip-workspace-%1-%2.png").arg(QLatin1String(kind), suffix));
    }
};

int findWidgets(Workspace& w)
{
    w.row = w.window->findChild<QWidget*>(QStringLiteral("ClipSettingsRow"));
    w.tabs = w.window->findChild<QTabWidget*>(QStringLiteral("ClipTabs"));
    w.cueList = w.window->findChild<QTableWidget*>(QStringLiteral("CueList"));
    w.master = w.window->findChild<QFrame*>(QStringLiteral("MasterPanel"));
    w.heading = w.window->findChild<QWidget*>(QStringLiteral("ClipHeading"));
    w.toggle = w.window->findChild<QToolButton*>(QStringLiteral("ToggleClipSettings"));
    // The later steps use these pointers without testing them, so a single missing one ends the
    // run here.
    return w.row && w.tabs && w.cueList && w.master && w.heading && w.toggle ? 0 : 280;
}

int inspectorEconomy(Workspace& w)
{
    const qint64 updates = w.inspectorUpdates();
    // Change signals without changed data must not make the inspector configure itself again; the
    // real edit below must do so exactly once.
    for (int i = 0; i < 10; ++i)
        emit w.engine->changed();
    process();
    if (w.inspectorUpdates() != updates)
        return 368;
    // The array hands out a copy of the object, so the edited cue has to be written back.
    QJsonObject cue = w.engine->cues.at(7).toObject();
    cue.insert("gainDb", -6);
    w.engine->cues[7] = cue;
    emit w.engine->changed();
    process();
    const auto* gain = w.window->findChild<QDoubleSpinBox*>(QStringLiteral("ClipGain"));
    if (!gain || gain->value() != -6.0 || w.inspectorUpdates() != updates + 1)
        return 369;
    return 0;
}

// Makes every tab current in turn; the row must keep its height. The first sweep also holds the
// window and the cue list to their size and wants every page to scroll.
int tabSweep(Workspace& w, int height, bool firstSweep)
{
    for (int i = 0; i < w.tabs->count(); ++i) {
        w.tabs->setCurrentIndex(i);
        process();
        // After the drag the cue list no longer has its recorded height, so later sweeps compare
        // the row alone.
        if (!firstSweep) {
            if (w.row->height() != height)
                return 358;
            continue;
        }
        if (w.window->size() != w.windowSize || w.row->height() != height || w.cueList->height() != w.cueListHeight)
            return 282;
        if (!qobject_cast<QScrollArea*>(w.tabs->widget(i)))
            return 283;
    }
    return 0;
}

int expandedLayout(Workspace& w)
{
    // Taken after the gain edit of inspectorEconomy, so that edit counts as part of the untouched
    // state.
    w.cuesBefore = w.engine->cues;
    w.windowSize = w.window->size();
    w.cueListHeight = w.cueList->height();
    if (w.row->height() != ExpandedRowHeight)
        return 281;
    if (const int code = tabSweep(w, ExpandedRowHeight, true))
        return code;
    QScrollArea* page = scrollAreaOf(w.window->findChild<QWidget*>(QStringLiteral("VideoLayoutTab")));
    if (!page || !page->widget())
        return 284;
    // Only the shown page lays out its content; a hidden one would report no scroll range.
    w.tabs->setCurrentWidget(page);
    process();
    const int minimum = page->widget()->minimumHeight();
    // 900 is three times the expanded row, so the page has to scroll. The results are read before
    // the old minimum is put back, and neither the row, the list nor the window may have grown to
    // make room.
    page->widget()->setMinimumHeight(900);
    process();
    const bool scrolls = page->verticalScrollBar()->maximum() > 0;
    const bool unchanged = w.row->height() == ExpandedRowHeight && w.cueList->height() == w.cueListHeight
        && w.window->size() == w.windowSize;
    page->widget()->setMinimumHeight(minimum);
    return scrolls && unchanged ? 0 : 284;
}

int splitterDrag(Workspace& w)
{
    auto* splitter = w.window->findChild<QSplitter*>(QStringLiteral("CueSettingsSplitter"));
    if (!splitter)
        return 356;
    // Handle 0 of a QSplitter is always hidden; handle 1 is the one between the first two widgets.
    QWidget* handle = splitter->handle(1);
    const QPoint centre((handle->width() - 1) / 2, (handle->height() - 1) / 2);
    // Pulling the handle up by 100 takes the row from 300 towards 400. The check accepts 360 or
    // more and wants the cue list to have lost over 50, which leaves the layout some room.
    const QPoint higher = centre - QPoint(0, 100);
    send(handle, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    send(handle, QEvent::MouseMove, higher, Qt::NoButton, Qt::LeftButton);
    send(handle, QEvent::MouseButtonRelease, higher, Qt::LeftButton, Qt::NoButton);
    process();
    w.draggedHeight = w.row->height();
    // The stored height must equal the real one, not the height the pointer asked for.
    if (w.draggedHeight < 360 || w.cueList->height() >= w.cueListHeight - 50
        || QSettings().value(HeightKey).toInt() != w.draggedHeight)
        return 357;
    return tabSweep(w, w.draggedHeight, false);
}

int selectionFollows(Workspace& w)
{
    // The lambda writes to this local, so it is disconnected before the first return.
    int emissions = 0;
    const QMetaObject::Connection counting = QObject::connect(w.cueList->selectionModel(), &QItemSelectionModel::selectionChanged,
                                                              [&emissions] { ++emissions; });
    w.engine->select(9);
    process();
    QObject::disconnect(counting);
    if (emissions < 1)
        return 363;
    // Qt keeps the current row and the selected rows apart, so both have to have followed the
    // engine.
    if (w.cueList->currentRow() != 9 || !w.cueList->selectionModel()->isRowSelected(9, QModelIndex()))
        return 359;
    // Back to the fixture's row, which transportUntouched expects.
    w.engine->select(7);
    process();
    return 0;
}

int collapseAndExpand(Workspace& w)
{
    w.window->setClipSettingsCollapsed(true, false);
    process();
    // Collapsing from 300 to at most 65 frees at least 235, of which the list must gain 150 over
    // its height before the drag. The tab bar and the master panel stay reachable, the latter
    // still beside the list in the same parent.
    if (w.row->height() > CollapsedRowLimit || w.cueList->height() < w.cueListHeight + 150 || w.heading->isVisible()
        || !w.tabs->tabBar()->isVisible() || w.pagesShown() || !w.master->isVisible()
        || w.master->parentWidget() != w.cueList->parentWidget())
        return 285;
    w.screenshot("live");

    const QRect tab = w.tabs->tabBar()->tabRect(0);
    const QPoint centre((tab.left() + tab.right()) / 2, (tab.top() + tab.bottom()) / 2);
    send(w.tabs->tabBar(), QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    send(w.tabs->tabBar(), QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    process();
    // A click on a tab opens the settings again at the dragged height, not at the default one.
    if (!w.pagesShown() || w.row->height() != w.draggedHeight || !w.heading->isVisible())
        return 286;

    w.toggle->click();
    process();
    // The toggle must both hide the pages and store the collapsed state; its second click brings
    // the pages back.
    if (w.pagesShown() || !QSettings().value(CollapsedKey).toBool())
        return 287;
    w.toggle->click();
    process();
    return w.pagesShown() ? 0 : 288;
}

int smallWindow(Workspace& w)
{
    w.window->resize(1180, 740);
    process();
    // A resize is held to the window's minimum size, so the exact size shows that the layout fits
    // into 1180 by 740.
    if (w.window->size() != QSize(1180, 740) || w.row->height() < 180)
        return 289;
    w.window->setClipSettingsCollapsed(true, false);
    process();
    if (w.row->height() > CollapsedRowLimit || w.cueList->height() < 250)
        return 290;
    w.window->setClipSettingsCollapsed(false, false);
    // Expanded again first, since only shown pages are laid out. Content wider than the viewport
    // would need sideways scrolling.
    for (int index : { 1, 4, 5, 6, 7 }) {
        w.tabs->setCurrentIndex(index);
        process();
        const auto* page = qobject_cast<QScrollArea*>(w.tabs->widget(index));
        if (!page || !page->widget() || page->widget()->width() > page->viewport()->width())
            return 362;
    }
    w.tabs->setCurrentIndex(5);
    w.screenshot("small");
    return 0;
}

int effectChooser(Workspace& w)
{
    w.editor = std::make_unique<EffectsControls>(false);
    EffectsControls& editor = *w.editor;
    editor.resize(510, 190);
    editor.show();
    process();
    auto* pane = editor.findChild<QWidget*>(QStringLiteral("EffectParameters"));
    auto* add = editor.findChild<QPushButton*>(QStringLiteral("AddEffect"));
    // With no effect selected there is nothing to set, so the parameter pane has to start hidden.
    if (!pane || !add || pane->isVisible())
        return 364;
    QJsonArray reported;
    editor.onChanged = [&reported](const QJsonArray& chain) { reported = chain; };
    answerDialog(QStringLiteral("delay"));
    add->click();
    // Read without processing events first: the dialog has been answered and the change reported
    // by the time the click returns.
    if (reported.size() != 1 || reported.at(0).toObject().value("type").toString() != QStringLiteral("delay"))
        return 360;
    // The pane must show the parameters of the chosen type alone: a delay has feedback but no
    // cutoff.
    if (!pane->isVisible() || editor.findChild<QDoubleSpinBox*>(QStringLiteral("EffectParameter_cutoffHz"))
        || !editor.findChild<QDoubleSpinBox*>(QStringLiteral("EffectParameter_feedbackPct")))
        return 365;
    auto* scroll = editor.findChild<QScrollArea*>(QStringLiteral("EffectParameterScroll"));
    // Scrolled to the end, the parameters must not carry the add button away. A widget scrolled
    // out of view still counts as visible in Qt, hence the added test of its position.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    process();
    if (!add->isVisible() || !editor.rect().contains(add->mapTo(&editor, QPoint(0, 0))))
        return 366;
    editor.findChild<QListWidget*>(QStringLiteral("EffectChain"))->clearSelection();
    process();
    if (pane->isVisible())
        return 367;
    // A rejected chooser must leave the chain as it was, so the last reported one still has a
    // single effect.
    answerDialog(QString());
    add->click();
    // The callback refers to the local array, while the editor lives on in the Workspace.
    editor.onChanged = nullptr;
    return reported.size() == 1 ? 0 : 361;
}

int transportUntouched(const Workspace& w)
{
    const Engine& engine = *w.engine;
    // The cues are compared by value; a playback generation other than 0 fails too, as the layout
    // steps must not start anything.
    return engine.cues == w.cuesBefore && engine.selectedIndex == 7 && engine.masterDb == -9.0 && engine.muted
            && engine.playbackGeneration == 0
        ? 0
        : 291;
}

int runLanguage(const QString& language, const QString& suffix)
{
    // Without this the second language would begin with the height dragged in the first one and
    // fail the check for 300.
    QSettings().remove(HeightKey);
    // Set before the window is built, so that its construction already finds the language.
    qApp->setProperty("testLanguage", language);
    Workspace w;
    w.suffix = suffix;
    w.engine = fixtureShow();
    w.window = std::make_unique<Window>(*w.engine);
    w.window->setAttribute(Qt::WA_ShowWithoutActivating);
    w.window->show();
    // The collapsed state is not removed from the settings, so the expanded one is asked for
    // explicitly.
    w.window->setClipSettingsCollapsed(false, false);
    process();
    if (const int code = findWidgets(w))
        return code;
    if (const int code = inspectorEconomy(w))
        return code;
    if (const int code = expandedLayout(w))
        return code;
    if (const int code = splitterDrag(w))
        return code;
    if (const int code = selectionFollows(w))
        return code;
    if (const int code = collapseAndExpand(w))
        return code;
    if (const int code = smallWindow(w))
        return code;
    if (const int code = effectChooser(w))
        return code;
    return transportUntouched(w);
}

} // namespace

int clipWorkspaceSelfTest()
{
    // Lives until the function returns, so it spans the settings reads and writes of both language
    // runs.
    const SelfCheck::IsolatedSettings settings(QStringLiteral("LumorinLayoutTests"));
    for (const auto& [language, suffix] : { std::pair{ "Deutsch", "de" }, std::pair{ "English", "en" } }) {
        // A failure in German ends the check before English runs; the printed number names the
        // step, not the language.
        if (const int code = runLanguage(QString::fromLatin1(language), QString::fromLatin1(suffix))) {
            std::fprintf(stderr, "Clip workspace regression %d\n", code);
            return code;
        }
    }
    std::fprintf(stderr, "Clip workspace: draggable scrollable settings, effect chooser, selection following, topic-only "
                         "collapse, master access, tab expansion, persistence, 740p layout and unchanged transport passed\n");
    return 0;
}
