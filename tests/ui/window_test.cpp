// The main window on a real engine, on the test script's X display: the refresh throttle while
// playing, what the table and footer show, clip settings edits written into the cue, the pause
// key, the delete question, the engine hooks and what the window leaves behind when it goes.
#include "app/playbackdiagnostics.h"
#include "app/stylesheet.h"
#include "../runtime/numberedpictures.h"
#include "engine/engine.h"
#include "generatedmedia.h"
#include "mediafixtures.h"
#include "ui/player/cuemarker.h"
#include "ui/player/cuetable.h"
#include "ui/shell/clocktext.h"
#include "runtime/cueruntime.h"
#include "ui/shell/window.h"
#include "video/displayidentity.h"
#include "video/gpu/gpucanvasbackend.h"
#include "video/videocanvas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <thread>

namespace {

constexpr int Patience = 20000;
constexpr int BusyTakes = 3;

QJsonObject cue(const QString& id, const QString& name, const QJsonObject& extra = {})
{
    QJsonObject record = extra;
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("name"), name);
    return record;
}

QStringList rowTexts(const CueTable& table, int row)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column)
        texts << table.item(row, column)->text();
    return texts;
}

// The texts a widget shows: a menu bar's menus, a tab widget's tabs, a combo box's items, a
// table's column headings, a button's or label's text, else the texts of the labels inside.
QStringList shownTexts(const QObject* object)
{
    QStringList texts;
    if (const auto* bar = qobject_cast<const QMenuBar*>(object)) {
        for (const QAction* action : bar->actions())
            texts << action->text();
    } else if (const auto* tabs = qobject_cast<const QTabWidget*>(object)) {
        for (int index = 0; index < tabs->count(); ++index)
            texts << tabs->tabText(index);
    } else if (const auto* combo = qobject_cast<const QComboBox*>(object)) {
        for (int index = 0; index < combo->count(); ++index)
            texts << combo->itemText(index);
    } else if (const auto* table = qobject_cast<const QTableWidget*>(object)) {
        for (int column = 0; column < table->columnCount(); ++column)
            texts << table->horizontalHeaderItem(column)->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(object)) {
        texts << button->text();
    } else if (const auto* label = qobject_cast<const QLabel*>(object)) {
        texts << label->text();
    } else {
        for (const QLabel* label : object->findChildren<QLabel*>())
            texts << label->text();
    }
    return texts;
}

// Answers the next modal question box: checks its text and presses the given button.
void answerQuestion(QMessageBox::StandardButton button, QString* seenText)
{
    QTimer::singleShot(0, [button, seenText] {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), Patience);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        *seenText = box->text();
        box->button(button)->click();
    });
}

}

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clockTextCountsHoursWithoutLimit_data();
    void clockTextCountsHoursWithoutLimit();
    void formatOutputReadsTheRecord_data();
    void formatOutputReadsTheRecord();
    void rowsShowTheCueList();
    void emptyListShowsReadyAndNoCue();
    void clipSettingsHeightIsClamped_data();
    void clipSettingsHeightIsClamped();
    void collapsedClipSettingsKeepTheMasterWhole_data();
    void collapsedClipSettingsKeepTheMasterWhole();
    void collapsedStripShowsItsButtonAndTabsWhole_data();
    void collapsedStripShowsItsButtonAndTabsWhole();
    void clipFaderSnapsToTheLevel_data();
    void clipFaderSnapsToTheLevel();
    void loopOptionsFollowTheChosenEndAction();
    void linkButtonsFollowTheSelection_data();
    void linkButtonsFollowTheSelection();
    void multipleSelectionSurvivesRefreshUntilTheEngineSelectsElsewhere();
    void deleteAsksAndRemovesOnlyOnYes();
    void outputReadyWithoutRoutes();
    void refreshIsDeferredWhilePlaying();
    void previewShowsThePictureWhenTheRunStarts_data();
    void previewShowsThePictureWhenTheRunStarts();
    void previewKeepsTheNextPassesOldHeadHiddenAfterASeekPastACrossfadePoint();
    void pauseKeyPausesOnlyOnThePlayerPage();
    void windowGoingLeavesTheEngineStoppedAndUnhooked();
    void ownMonitorOutputFollowsItsScreen();
    void audioTapAsksTheGuiThreadOnce();
    void textsFollowTheLanguageSetting_data();
    void textsFollowTheLanguageSetting();

private:
    void startPlaying();
    void showRunStartInPreview(const QString& clip, bool gpuVideo, bool& endedEarly);

    QTemporaryDir home;
    QString tone;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void WindowTest::initTestCase()
{
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    tone = GeneratedMedia::tone(home.path(), QStringLiteral("tone.wav"), 440, 30, 0.1);
    QVERIFY(!tone.isEmpty());
}

void WindowTest::init()
{
    QSettings().clear();
    engine = std::make_unique<Engine>();
}

void WindowTest::cleanup()
{
    window.reset();
    engine.reset();
}

void WindowTest::startPlaying()
{
    engine->enableCueRuntime();
    engine->addMedia({ tone });
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(engine->select(0));
    QVERIFY(engine->command(QStringLiteral("play"), {}));
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::PlayingState, Patience);
}

void WindowTest::clockTextCountsHoursWithoutLimit_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << qint64(0) << "00:00:00.000";
    QTest::newRow("every field") << qint64(3723004) << "01:02:03.004";
    QTest::newRow("beyond 99 hours") << qint64(100) * 3600000 + 59999 << "100:00:59.999";
}

void WindowTest::clockTextCountsHoursWithoutLimit()
{
    QFETCH(qint64, ms);
    QFETCH(QString, shown);
    QCOMPARE(clockText(ms), shown);
}

void WindowTest::formatOutputReadsTheRecord_data()
{
    QTest::addColumn<QJsonObject>("output");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no width") << QJsonObject{ { "height", 720 } } << "—";
    QTest::newRow("full") << QJsonObject{ { "width", 1280 }, { "height", 720 }, { "fps", "59.94" } } << "1280 × 720 / 59.94 fps";
    // The output editor stores the rate as text; a number is no rate.
    QTest::newRow("fps as number") << QJsonObject{ { "width", 1920 }, { "height", 1080 }, { "fps", 25 } } << "1920 × 1080 /  fps";
}

void WindowTest::formatOutputReadsTheRecord()
{
    QFETCH(QJsonObject, output);
    QFETCH(QString, shown);
    QCOMPARE(Window::formatOutput(output), shown);
}

void WindowTest::rowsShowTheCueList()
{
    engine->cues = QJsonArray{
        cue("a", "Intro", { { "mediaPath", "/show/intro.mov" }, { "linked", true }, { "proxy", QJsonObject{ { "enabled", true } } },
                            { "endAction", "Play Next" } }),
        cue("b", "Bed", { { "mediaPath", "/show/bed.wav" }, { "durationMs", 3723004 }, { "endAction", "Loop" } }),
        cue("c", "Blank"),
    };
    engine->selectedIndex = 1;
    window = std::make_unique<Window>(*engine);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(rowTexts(*table, 0), (QStringList{ "01  🔗", "Intro", "MOV · LINKED · P", "—", "Nächsten Cue starten" }));
    QCOMPARE(rowTexts(*table, 1), (QStringList{ "02", "Bed", "WAV", "01:02:03", "Wiederholen" }));
    QCOMPARE(rowTexts(*table, 2), (QStringList{ "03", "Blank", "", "—", "" }));
    QCOMPARE(table->item(1, 3)->data(Qt::UserRole).toString(), QStringLiteral("b"));
    // Nothing plays and nothing is armed without a cue runtime: no marker.
    QCOMPARE(table->item(0, 0)->data(CueMarker::Role).toInt() & CueMarker::Running, 0);
    // A renamed cue rebuilds the rows and keeps the selection by id.
    QJsonObject renamed = engine->cues.at(1).toObject();
    renamed.insert(QStringLiteral("name"), QStringLiteral("Bed 2"));
    engine->cues.replace(1, renamed);
    emit engine->changed();
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("Bed 2"));
    QVERIFY(table->selectionModel()->isRowSelected(1, {}));
}

void WindowTest::emptyListShowsReadyAndNoCue()
{
    window = std::make_unique<Window>(*engine);
    QCOMPARE(dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")))->rowCount(), 0);
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("BEREIT · 0 Cues")));
    QVERIFY(texts.contains(QStringLiteral("Kein Cue ausgewählt")));
    QVERIFY(texts.contains(QStringLiteral("Standardgerät · Stereo")));
    QVERIFY(texts.contains(QStringLiteral("0.0 dB / Master 0.0 dB")));
}

void WindowTest::clipSettingsHeightIsClamped_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("below") << 50 << 180;
    QTest::newRow("inside") << 420 << 420;
    QTest::newRow("above") << 5000 << 1200;
}

void WindowTest::clipSettingsHeightIsClamped()
{
    QFETCH(int, stored);
    QFETCH(int, loaded);
    QSettings().setValue(QStringLiteral("ui/clipSettingsHeight"), stored);
    window = std::make_unique<Window>(*engine);
    QCOMPARE(window->clipSettingsHeightPx(), loaded);
    // Sizes the window sets itself are never written back.
    window->setClipSettingsCollapsed(true, false);
    window->setClipSettingsCollapsed(false, false);
    QCOMPARE(QSettings().value(QStringLiteral("ui/clipSettingsHeight")).toInt(), stored);
}

void WindowTest::collapsedClipSettingsKeepTheMasterWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("initial size") << QSize(1480, 900);
    QTest::newRow("smallest size") << QSize(1180, 740);
}

// Collapsing the clip settings moves the master next to the cue list: the list takes the whole
// freed height, and the master's fader, mute and 0 dB stay whole and on screen without covering
// the list; expanding puts the master back into the clip settings row.
void WindowTest::collapsedClipSettingsKeepTheMasterWhole()
{
    QFETCH(QSize, size);
    window = std::make_unique<Window>(*engine);
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* list = window->findChild<QWidget*>(QStringLiteral("CueList"));
    auto* master = window->findChild<QFrame*>(QStringLiteral("MasterPanel"));
    auto* row = window->findChild<QWidget*>(QStringLiteral("ClipSettingsRow"));
    const auto rectIn = [this](QWidget* widget) { return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()); };

    window->setClipSettingsCollapsed(false, false);
    QTRY_VERIFY_WITH_TIMEOUT(row->height() >= 180, Patience);
    const int expandedList = list->height();
    const int expandedRow = row->height();

    window->setClipSettingsCollapsed(true, false);
    QTRY_COMPARE_WITH_TIMEOUT(master->parentWidget(), list->parentWidget(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(master->isVisible() && row->height() <= 65, Patience);
    // The list gets the whole height the clip settings gave up.
    QTRY_VERIFY2_WITH_TIMEOUT(list->height() >= expandedList + expandedRow - row->height() - 2,
             qPrintable(QStringLiteral("list %1 -> %2, row %3 -> %4").arg(expandedList).arg(list->height()).arg(expandedRow).arg(row->height())), Patience);
    QVERIFY(master->height() >= master->minimumSizeHint().height());
    QVERIFY(!rectIn(master).intersects(rectIn(list)));
    const QList<QWidget*> controls = master->findChildren<QWidget*>();
    QVERIFY(controls.size() >= 4);
    for (QWidget* control : controls) {
        QVERIFY2(control->isVisible(), qPrintable(control->metaObject()->className()));
        QVERIFY2(window->rect().contains(rectIn(control)), qPrintable(control->metaObject()->className()));
    }

    window->setClipSettingsCollapsed(false, false);
    QTRY_COMPARE_WITH_TIMEOUT(master->parentWidget(), row, Patience);
    QVERIFY(master->isVisible());
}

void WindowTest::collapsedStripShowsItsButtonAndTabsWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    QTest::newRow("German, initial size") << "Deutsch" << QSize(1480, 900);
    QTest::newRow("German, smallest size") << "Deutsch" << QSize(1180, 740);
    QTest::newRow("English, smallest size") << "English" << QSize(1180, 740);
}

// The collapsed clip settings are a strip as high as the tab bar. With the application's style
// sheet, the expand button and every tab must lie wholly inside the strip and every widget
// around them, at their full height: a margin left inside the strip cuts off their lower part.
void WindowTest::collapsedStripShowsItsButtonAndTabsWhole()
{
    QFETCH(QString, language);
    QFETCH(QSize, size);
    const QString sheet = qApp->styleSheet();
    qApp->setProperty("testLanguage", language);
    qApp->setStyleSheet(StyleSheet::application());
    const auto restore = qScopeGuard([sheet] {
        qApp->setStyleSheet(sheet);
        qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
    });
    window = std::make_unique<Window>(*engine);
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* row = window->findChild<QWidget*>(QStringLiteral("ClipSettingsRow"));
    auto* toggle = window->findChild<QToolButton*>(QStringLiteral("ToggleClipSettings"));
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("ClipTabs"));
    QVERIFY(row && toggle && tabs);
    window->setClipSettingsCollapsed(true, false);
    QTRY_VERIFY_WITH_TIMEOUT(row->height() <= 65 && !tabs->findChild<QStackedWidget*>()->isVisible(), Patience);
    QCOMPARE(toggle->text(), language == QLatin1String("English") ? QStringLiteral("Expand") : QStringLiteral("Ausklappen"));

    QTabBar* bar = tabs->tabBar();
    for (QWidget* shown : { static_cast<QWidget*>(toggle), static_cast<QWidget*>(bar) }) {
        const char* name = shown->metaObject()->className();
        QVERIFY2(shown->isVisible(), name);
        QVERIFY2(shown->height() >= shown->sizeHint().height(),
                 qPrintable(QStringLiteral("%1: %2 of %3 px high").arg(name).arg(shown->height()).arg(shown->sizeHint().height())));
        for (QWidget* around = shown->parentWidget(); around != window.get(); around = around->parentWidget()) {
            const QRect placed(shown->mapTo(around, QPoint(0, 0)), shown->size());
            QVERIFY2(around->rect().contains(placed),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 cut by %6 of %7x%8")
                                    .arg(name).arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                                    .arg(around->objectName().isEmpty() ? around->metaObject()->className() : around->objectName())
                                    .arg(around->width()).arg(around->height())));
        }
    }
    for (int index = 0; index < bar->count(); ++index) {
        if (!bar->isTabVisible(index))
            continue;
        const QRect tab = bar->tabRect(index);
        QVERIFY2(tab.top() >= 0 && tab.bottom() < bar->height() && tab.height() >= bar->fontMetrics().height(),
                 qPrintable(bar->tabText(index)));
    }
    // The master panel moves beside the list with its fixed width: its buttons keep their labels.
    auto* master = window->findChild<QFrame*>(QStringLiteral("MasterPanel"));
    QVERIFY(master);
    for (QPushButton* button : master->findChildren<QPushButton*>()) {
        QVERIFY2(button->width() >= button->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 of %3 px wide").arg(button->text()).arg(button->width()).arg(button->sizeHint().width())));
    }
}

void WindowTest::clipFaderSnapsToTheLevel_data()
{
    QTest::addColumn<bool>("typeLevel");
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("gainDb");
    QTest::addColumn<int>("fader");
    QTest::newRow("fader into the boost half") << false << 5.0 << 0.1 << 10;
    QTest::newRow("fader below zero") << false << -5.0 << -0.5 << -5;
    QTest::newRow("level typed") << true << 3.5 << 3.5 << 350;
    QTest::newRow("level typed below zero") << true << -12.3 << -12.3 << -123;
}

void WindowTest::clipFaderSnapsToTheLevel()
{
    QFETCH(bool, typeLevel);
    QFETCH(double, input);
    QFETCH(double, gainDb);
    QFETCH(int, fader);
    engine->cues = QJsonArray{ cue("a", "One") };
    engine->selectedIndex = 0;
    window = std::make_unique<Window>(*engine);
    auto* level = window->findChild<QDoubleSpinBox*>(QStringLiteral("ClipGain"));
    auto* slider = window->findChild<QSlider*>(QStringLiteral("ClipGainFader"));
    if (typeLevel)
        level->setValue(input);
    else
        slider->setValue(int(input));
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("gainDb")).toDouble(), gainDb);
    QCOMPARE(slider->value(), fader);
}

// The operator picks the end action in its combo box, which keeps the focus: the loop options
// appear with "Wiederholen" and go with another end action, without selecting another cue.
void WindowTest::loopOptionsFollowTheChosenEndAction()
{
    engine->cues = QJsonArray{ cue("a", "Bed", { { "mediaPath", tone }, { "endAction", "Stop" } }) };
    engine->selectedIndex = 0;
    window = std::make_unique<Window>(*engine);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("ClipTabs"));
    auto* endAction = window->findChild<QComboBox*>(QStringLiteral("ClipEndAction"));
    auto* controls = window->findChild<QWidget*>(QStringLiteral("CuePlaybackControls"));
    QVERIFY(tabs && endAction && controls);
    auto* loopOptions = controls->findChild<QGroupBox*>();
    QVERIFY(loopOptions);
    window->setClipSettingsCollapsed(false, false);
    tabs->setCurrentIndex(4);
    QVERIFY(!loopOptions->isVisible());
    endAction->setFocus();
    QTRY_VERIFY(endAction->hasFocus());
    for (const auto& [action, shown] : { std::pair{ "Loop", true }, std::pair{ "Play Next", false }, std::pair{ "Loop", true } }) {
        const QString data = QString::fromLatin1(action);
        endAction->setCurrentIndex(endAction->findData(data));
        QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("endAction")).toString(), data);
        QCoreApplication::processEvents();
        QVERIFY2(loopOptions->isVisible() == shown, action);
        QVERIFY(endAction->hasFocus());
    }
}

void WindowTest::linkButtonsFollowTheSelection_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("unlink");
    QTest::newRow("two standalone") << QList<int>{ 0, 1 } << true << false;
    QTest::newRow("standalone and linked") << QList<int>{ 1, 2 } << false << false;
    QTest::newRow("two linked") << QList<int>{ 2, 3 } << false << false;
    QTest::newRow("one linked") << QList<int>{ 2 } << false << true;
    QTest::newRow("one standalone") << QList<int>{ 0 } << false << false;
}

void WindowTest::linkButtonsFollowTheSelection()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, link);
    QFETCH(bool, unlink);
    engine->cues = QJsonArray{ cue("a", "A"), cue("b", "B"), cue("c", "C", { { "linked", true } }), cue("d", "D", { { "linked", true } }) };
    window = std::make_unique<Window>(*engine);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QPushButton* linkButton = nullptr;
    QPushButton* unlinkButton = nullptr;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Verknüpfen"))
            linkButton = button;
        if (button->text() == QStringLiteral("Trennen"))
            unlinkButton = button;
    }
    QVERIFY(linkButton && unlinkButton);
    QCOMPARE(linkButton->isEnabled(), link);
    QCOMPARE(unlinkButton->isEnabled(), unlink);
}

void WindowTest::multipleSelectionSurvivesRefreshUntilTheEngineSelectsElsewhere()
{
    engine->cues = QJsonArray{ cue("a", "A"), cue("b", "B"), cue("c", "C"), cue("d", "D") };
    window = std::make_unique<Window>(*engine);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    QVERIFY(engine->select(0));
    table->selectionModel()->select(table->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    emit engine->changed();
    QCOMPARE(table->selectionModel()->selectedRows().size(), 2);
    // A remote select outside the user's selection replaces it.
    QVERIFY(engine->select(3));
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QVERIFY(table->selectionModel()->isRowSelected(3, {}));
    // A cleared selection comes back on the next refresh.
    table->clearSelection();
    emit engine->changed();
    QVERIFY(table->selectionModel()->isRowSelected(3, {}));
}

void WindowTest::deleteAsksAndRemovesOnlyOnYes()
{
    engine->cues = QJsonArray{ cue("a", "A"), cue("b", "B"), cue("c", "C"), cue("d", "D") };
    window = std::make_unique<Window>(*engine);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    for (int row : { 0, 1, 3 })
        table->selectionModel()->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QString asked;
    answerQuestion(QMessageBox::No, &asked);
    window->removeSelectedCues();
    QVERIFY2(asked.contains(QStringLiteral(" 3 ")), qPrintable(asked));
    QCOMPARE(engine->cues.size(), 4);
    answerQuestion(QMessageBox::Yes, &asked);
    window->removeSelectedCues();
    QCOMPARE(engine->cues.size(), 1);
    QCOMPARE(engine->cues.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("c"));
}

void WindowTest::outputReadyWithoutRoutes()
{
    engine->enableCueRuntime();
    window = std::make_unique<Window>(*engine);
    QVERIFY(engine->outputReady);
    QVERIFY(engine->outputReady(QString()));
    QVERIFY(!engine->outputReady(QStringLiteral("stage-left")));
}

// While playing, changes are gathered: none refreshes at once, and one refresh follows.
// While stopped every change refreshes at once.
void WindowTest::refreshIsDeferredWhilePlaying()
{
    startPlaying();
    QTest::qWait(100);
    const quint64 before = window->refreshCount();
    for (int i = 0; i < 20; ++i)
        emit engine->changed();
    QCOMPARE(window->refreshCount(), before);
    QTRY_VERIFY_WITH_TIMEOUT(window->refreshCount() > before, Patience);
    QVERIFY(engine->command(QStringLiteral("stop"), {}));
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::StoppedState, Patience);
    const quint64 stopped = window->refreshCount();
    emit engine->changed();
    emit engine->changed();
    QCOMPARE(window->refreshCount(), stopped + 2);
}

void WindowTest::previewShowsThePictureWhenTheRunStarts_data()
{
    QTest::addColumn<bool>("gpuVideo");
    QTest::newRow("processor painter") << false;
    QTest::newRow("GPU surface") << true;
}

// A GO shows its first picture as soon as the preview holds the run's first frame and the
// engine's picture level is up, whichever comes last; no further frame and no refresh follow
// for a while (a white clip with a frame every 3 s, refreshes throttled while playing). On the GPU surface
// what the preview shows at that moment must already be the picture. The processor painter
// converts decoded frames off the GUI thread, so there the screen must show the picture once
// that conversion is back, with no later frame needed to bring it.
//
// On a loaded machine the media engine now and then renders such a clip's later frames at once
// after it was held at its head, and the 9 s clip ends within a fraction of a second: the run is
// over before the screen could show anything. Such a take says nothing of the preview and is
// taken again.
void WindowTest::previewShowsThePictureWhenTheRunStarts()
{
    QFETCH(bool, gpuVideo);
    const QString clip = QDir(home.path()).filePath(QStringLiteral("white.mp4"));
    QVERIFY(MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", "color=c=white:size=320x240:rate=1/3:duration=9", "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", clip }));
    qApp->setProperty("gpuVideoEnabled", gpuVideo);
    const auto restore = qScopeGuard([] { qApp->setProperty("gpuVideoEnabled", QVariant()); });
    for (int take = 1; take <= BusyTakes; ++take) {
        bool endedEarly = false;
        showRunStartInPreview(clip, gpuVideo, endedEarly);
        if (QTest::currentTestFailed() || !endedEarly)
            return;
        qInfo("take %d: the clip ended before its time", take);
        window.reset();
        engine = std::make_unique<Engine>();
    }
    QSKIP("the clip ended before its time in every take");
}

void WindowTest::showRunStartInPreview(const QString& clip, bool gpuVideo, bool& endedEarly)
{
    engine->enableCueRuntime();
    engine->cues = QJsonArray{ cue("w", "White", { { "mediaPath", clip } }) };
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    VideoCanvas* preview = window->preview();
    if (gpuVideo && !preview->gpuBackEnd())
        QSKIP("no OpenGL for the GPU preview surface on this display");
    QImage atStart;
    quint64 startSerial = 0;
    const auto heldSerial = [preview] {
        const auto& picture = preview->compositor().heldPicture();
        return picture ? picture->serial : 0;
    };
    const auto look = [&] {
        if (startSerial == 0 && engine->playbackState() == QMediaPlayer::PlayingState && engine->videoOpacity() > 0.0
            && preview->compositor().hasFrame()) {
            startSerial = heldSerial();
            if (gpuVideo)
                atStart = preview->gpuBackEnd()->grab();
        }
    };
    // Both run after the window's own handlers, so they see what the window made of the change.
    const QMetaObject::Connection watching = connect(engine.get(), &Engine::changed, this, look);
    const auto windowHandler = preview->compositor().onFrame;
    preview->compositor().onFrame = [&look, windowHandler](const QVideoFrame& frame) {
        windowHandler(frame);
        look();
    };
    const auto restoreHandler = qScopeGuard([&] {
        disconnect(watching);
        preview->compositor().onFrame = windowHandler;
    });
    QVERIFY(engine->select(0));
    QElapsedTimer sinceGo;
    sinceGo.start();
    QVERIFY(engine->command(QStringLiteral("play"), {}));
    QTRY_VERIFY_WITH_TIMEOUT(startSerial != 0, Patience);
    const auto white = [](const QImage& image) {
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        return centre.red() > 200 && centre.green() > 200 && centre.blue() > 200;
    };
    if (gpuVideo) {
        QVERIFY2(white(atStart), qPrintable(atStart.pixelColor(atStart.width() / 2, atStart.height() / 2).name()));
        return;
    }
    // What the X server shows, so a conversion that came back without a repaint would not pass.
    const auto onScreen = [preview] {
        QScreen* screen = preview->screen();
        const QPoint at = preview->mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft();
        return screen->grabWindow(0, at.x(), at.y(), preview->width(), preview->height()).toImage();
    };
    QTRY_VERIFY_WITH_TIMEOUT(white(onScreen()) || heldSerial() != startSerial, Patience);
    if (heldSerial() != startSerial && engine->playbackState() == QMediaPlayer::StoppedState && sinceGo.elapsed() < 8000) {
        endedEarly = true;
        return;
    }
    QCOMPARE(heldSerial(), startSerial);
}

// A 4 s clip of numbered pictures (25 a second, a key frame a second) looped three times,
// crossfaded over 500 ms, its first pass sought from early on to 3.8 s, past where its crossfade
// begins (3.5 s), once the next pass stands prepared at its head. The next pass comes in at 0.3 s
// (picture 7) under the sought pass. Every picture the preview composes for a second after the
// seek that shows a number (one picture alone, or one over the other by far in a blend) is the
// sought pass's, old or new, or the next pass's from picture 7 on: never the head picture the next
// pass held before the seek, which the outputs compose unseen under the sought pass. Full-HD
// pictures, whose decoding after a seek takes a few ticks, as a show's films do.
void WindowTest::previewKeepsTheNextPassesOldHeadHiddenAfterASeekPastACrossfadePoint()
{
    const QString film = NumberedPictures::film(QDir(home.path()), QStringLiteral("loop.mkv"), 1920, 1080, 25, 4);
    QVERIFY(!film.isEmpty());
    engine->enableCueRuntime();
    engine->addMedia({ film });
    QJsonObject looped = engine->cues.at(0).toObject();
    for (const auto& [key, value] : std::initializer_list<std::pair<QString, QJsonValue>> {
             { "endAction", "Loop" }, { "loopInfinite", false }, { "loopPlayCount", 3 },
             { "loopCrossfadeEnabled", true }, { "loopCrossfadeMs", 500 } })
        looped.insert(key, value);
    engine->cues.replace(0, looped);
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    VideoCompositor& preview = window->preview()->compositor();
    CueRuntime* runtime = engine->runtime();
    QVERIFY(runtime);

    constexpr qint64 WatchMs = 1000;
    constexpr qint64 NextPassFirstPicture = 7;
    qint64 seekAtMs = -1;
    QList<qint64> seen;
    const auto watchingNow = [&] { return seekAtMs >= 0 && runtime->now() - seekAtMs <= WatchMs; };
    // What the preview composes after each change, once every change queued by then has reached
    // it (its frames come through its sink's mailbox): what its next paint shows.
    QObject sampler;
    bool samplePending = false;
    const auto sample = [&] {
        samplePending = false;
        const QImage shown = preview.displayedImage();
        if (shown.width() < 2 * NumberedPictures::NumberBits)
            return;
        const int y = shown.height() / 2;
        const auto number = NumberedPictures::numberAlong(shown.width(), [&shown, y](int x) { return qGreen(shown.pixel(x, y)); });
        if (number && (seen.isEmpty() || seen.last() != *number))
            seen.append(*number);
    };
    const auto canvasHandler = preview.onChanged;
    preview.onChanged = [&] {
        canvasHandler();
        if (!watchingNow() || std::exchange(samplePending, true))
            return;
        QMetaObject::invokeMethod(&sampler, sample, Qt::QueuedConnection);
    };
    const auto restoreHandler = qScopeGuard([&] { preview.onChanged = canvasHandler; });
    const auto watch = [&] {
        if (seekAtMs >= 0 || runtime->runs.empty())
            return;
        const auto& cycles = runtime->runs.front()->cycles;
        const bool prepared = std::any_of(cycles.begin(), cycles.end(), [](const auto& pass) { return pass->prepare && pass->headReady; });
        if (!prepared || runtime->position() < 500 || runtime->position() >= 3000)
            return;
        seekAtMs = runtime->now();
        QVERIFY(runtime->seek(3800));
    };
    // Between two ticks of the runtime, as an operator's seek comes.
    const QMetaObject::Connection watching = connect(&runtime->timer, &QTimer::timeout, &sampler, watch);
    const auto stopWatching = qScopeGuard([&watching] { disconnect(watching); });
    QVERIFY(engine->select(0));
    QVERIFY(engine->command(QStringLiteral("play"), {}));
    QTRY_VERIFY_WITH_TIMEOUT(seekAtMs >= 0 && runtime->now() - seekAtMs > WatchMs, Patience);
    QStringList numbers;
    for (const qint64 number : std::as_const(seen))
        numbers << QString::number(number);
    const QString found = QStringLiteral("pictures the preview showed after the seek: ") + numbers.join(QLatin1Char(' '));
    QVERIFY2(!seen.isEmpty(), qPrintable(found));
    QVERIFY2(std::none_of(seen.begin(), seen.end(), [](qint64 number) { return number < NextPassFirstPicture; }), qPrintable(found));
}

void WindowTest::pauseKeyPausesOnlyOnThePlayerPage()
{
    startPlaying();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Typing into a field of the window is typing, not a pause.
    auto* level = window->findChild<QDoubleSpinBox*>(QStringLiteral("ClipGain"));
    level->setFocus();
    QTRY_VERIFY(level->hasFocus());
    QTest::keyClick(level, Qt::Key_P);
    QTest::qWait(100);
    QCOMPARE(engine->playbackState(), QMediaPlayer::PlayingState);
    // On another page P does nothing.
    window->showPage(2);
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_P);
    QTest::qWait(100);
    QCOMPARE(engine->playbackState(), QMediaPlayer::PlayingState);
    window->showPage(0);
    QTest::keyClick(window.get(), Qt::Key_P);
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::PausedState, Patience);
    QTest::keyClick(window.get(), Qt::Key_P);
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::PlayingState, Patience);
}

void WindowTest::windowGoingLeavesTheEngineStoppedAndUnhooked()
{
    startPlaying();
    window.reset();
    QVERIFY(!engine->outputReady);
    QVERIFY(!engine->audioTap);
    QVERIFY(!engine->audioRelay->consumer);
    QVERIFY(!engine->audioRelay->enabled());
    QCOMPARE(engine->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(!engine->externalAudio);
}

// Without a cue runtime the window shows a monitor output itself, full screen on the screen the
// output names; a screen that is not connected hides it and says so in the footer. (The test
// display has one screen; moving between two screens is not covered here.)
void WindowTest::ownMonitorOutputFollowsItsScreen()
{
    const QString still = GeneratedMedia::still(home.path(), QStringLiteral("still.png"));
    QVERIFY(!still.isEmpty());
    QScreen* screen = QGuiApplication::primaryScreen();
    engine->project.insert(QStringLiteral("outputs"), QJsonArray{ QJsonObject{
        { "id", "stage" }, { "name", "Stage" }, { "kind", "Monitor" }, { "monitorId", monitorIdentity(screen) } } });
    engine->addMedia({ still });
    QJsonObject shown = engine->cues.at(0).toObject();
    shown.insert(QStringLiteral("outputId"), QStringLiteral("stage"));
    engine->cues.replace(0, shown);
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(engine->select(0));
    QVERIFY(engine->command(QStringLiteral("play"), {}));
    QTRY_VERIFY_WITH_TIMEOUT(window->monitorWindow && window->monitorWindow->isVisible(), Patience);
    QCOMPARE(window->monitorWindow->geometry(), screen->geometry());
    QCOMPARE(window->outputStatus, QString());

    QJsonArray outputs = engine->project.value(QStringLiteral("outputs")).toArray();
    QJsonObject gone = outputs.at(0).toObject();
    gone.insert(QStringLiteral("monitorId"), QStringLiteral("Nobody|Nothing|0"));
    outputs.replace(0, gone);
    engine->project.insert(QStringLiteral("outputs"), outputs);
    emit engine->changed();
    QTRY_VERIFY_WITH_TIMEOUT(!window->monitorWindow->isVisible(), Patience);
    QCOMPARE(window->outputStatus, QStringLiteral("Gewählter Monitor nicht verfügbar – Output neu zuordnen"));
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(window->outputStatus));
}

// The audio tap runs on whatever thread delivers decoded audio. While the window's own sender
// carries the cue's embedded audio, a burst of buffers from another thread asks the GUI thread
// for output updates, but only one request waits at a time: the burst costs one update, not
// one per buffer.
void WindowTest::audioTapAsksTheGuiThreadOnce()
{
    engine->project.insert(QStringLiteral("outputs"), QJsonArray{ QJsonObject{
        { "id", "ndi" }, { "name", "Program" }, { "kind", "NDI" }, { "target", "Lumorin" }, { "embeddedAudio", true } } });
    engine->addMedia({ tone });
    QJsonObject sent = engine->cues.at(0).toObject();
    sent.insert(QStringLiteral("outputId"), QStringLiteral("ndi"));
    engine->cues.replace(0, sent);
    window = std::make_unique<Window>(*engine);
    QVERIFY(engine->select(0));
    QVERIFY(engine->command(QStringLiteral("play"), {}));
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::PlayingState, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(window->externalActive, Patience);
    // Only the burst may ask for updates now: nothing else reaches the engine's tap.
    auto tap = engine->audioTap;
    engine->audioTap = nullptr;
    QVERIFY2(engine->command(QStringLiteral("pause"), {}), qPrintable(engine->lastError));
    QTRY_COMPARE_WITH_TIMEOUT(engine->playbackState(), QMediaPlayer::PausedState, Patience);
    QTest::qWait(200);
    PlaybackDiagnostics::active = true;
    const auto updates = [this] { return window->property("outputRouteUpdates").toULongLong(); };
    const quint64 before = updates();
    std::thread decoder([&tap] {
        for (int i = 0; i < 5000; ++i)
            tap(QStringLiteral("main"), QAudioBuffer(), i);
    });
    decoder.join();
    QCOMPARE(updates(), before);
    QCoreApplication::processEvents();
    QTest::qWait(100);
    const quint64 after = updates();
    PlaybackDiagnostics::active = false;
    engine->audioTap = tap;
    QVERIFY2(after >= before + 1 && after <= before + 3, qPrintable(QStringLiteral("%1 updates").arg(after - before)));
}


void WindowTest::textsFollowTheLanguageSetting_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("German") << "Deutsch";
    QTest::newRow("English") << "English";
}

// The window's menus, pages, tabs and labels, found by object name, read in the language the
// setting chooses, word for word.
void WindowTest::textsFollowTheLanguageSetting()
{
    QFETCH(QString, language);
    struct Probe
    {
        const char* objectName;
        bool toolTip;
        QStringList german;
        QStringList english;
    };
    const QList<Probe> probes{
        { "AppMenu", false, { "Datei", "Bearbeiten", "Projekt", "Player", "Ansicht", "Hilfe" },
          { "File", "Edit", "Project", "Player", "View", "Help" } },
        { "NavButton", false, { "Cue-Liste", "Projekteinstellungen", "Screens / Outputs", "DMX-Marker" },
          { "Cue list", "Project settings", "Screens / Outputs", "DMX markers" } },
        { "ClipTabs", false,
          { "Vorschau", "Audio-Routing", "Lautstärke", "Video-Routing", "Endaktion", "Video-Layout", "Audioeffekte",
            "Videoeffekte" },
          { "Preview", "Audio routing", "Level", "Video routing", "End action", "Video layout", "Audio effects",
            "Video effects" } },
        { "CueList", false, { "CUE", "NAME", "TYP", "DAUER", "ENDAKTION" }, { "CUE", "NAME", "TYPE", "DURATION", "END ACTION" } },
        { "CueVideoEnd", false, { "Leer / Schwarz", "Letztes Bild halten" }, { "Empty / black", "Hold last frame" } },
        { "LoopInfinite", false, { "Unendlich" }, { "Infinite" } },
        { "AddEffect", false, { "+ Effekt", "+ Effekt" }, { "+ Effect", "+ Effect" } },
        { "EffectEnabled", false, { "Aktiv", "Aktiv" }, { "Enabled", "Enabled" } },
        { "VideoLayoutTab", false,
          { "Skalierung", "Drehen", "Crop oben", "Crop unten", "Crop links", "Crop rechts", "Shift horizontal", "Shift vertikal",
            "Hintergrund", "Seitenverhältnis bleibt erhalten. Kein Hintergrund: Alpha bei NDI, sonst Schwarz." },
          { "Scaling", "Rotate", "Crop top", "Crop bottom", "Crop left", "Crop right", "Shift horizontal", "Shift vertical",
            "Background", "Aspect ratio is preserved. No background: alpha over NDI, otherwise black." } },
        { "ClipGainFader", true, { "Clip-Gain −60 bis +6 dB · 0 dB in der Mitte" }, { "Clip gain −60 to +6 dB · 0 dB at centre" } },
    };

    qApp->setProperty("testLanguage", QVariant());
    const auto restore = qScopeGuard([] { qApp->setProperty("testLanguage", QStringLiteral("Deutsch")); });
    QSettings().setValue(QStringLiteral("language"), language);
    window = std::make_unique<Window>(*engine);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    for (const Probe& probe : probes) {
        const QString name = QString::fromLatin1(probe.objectName);
        QStringList shown;
        // A style name such as "OutlineAccent" is shared by buttons of other pages that carry no tip.
        for (const QObject* object : window->findChildren<QObject*>(name)) {
            if (!probe.toolTip)
                shown << shownTexts(object);
            else if (const QString tip = qobject_cast<const QWidget*>(object)->toolTip(); !tip.isEmpty())
                shown << tip;
        }
        const QStringList& expected = language == QLatin1String("English") ? probe.english : probe.german;
        QVERIFY2(shown == expected, qPrintable(name + QStringLiteral(": ") + shown.join(QStringLiteral(" | "))));
    }
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
