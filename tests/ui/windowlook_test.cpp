// What the main window shows with the application's style sheet, in both languages, read from
// its pixels and geometry on the test script's X display: disabled controls drawn as disabled,
// tab titles, column headings and end actions shown whole at the opening and the smallest window
// size, and the link symbol of a linked cue drawn without an emoji font.
#include "app/stylesheet.h"
#include "engine/engine.h"
#include "ui/player/cuetable.h"
#include "ui/shell/window.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

constexpr QSize OpeningSize(1480, 900);
constexpr QSize SmallestSize(1180, 740);
// How much brighter an enabled control's brightest pixel must be than the same control disabled.
constexpr int DimmedBy = 48;

int brightest(const QImage& image)
{
    int most = 0;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            most = std::max(most, qGray(line[x]));
    }
    return most;
}

int darkest(const QImage& image)
{
    int least = 255;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            least = std::min(least, qGray(line[x]));
    }
    return least;
}

QJsonObject cue(const QString& id, const QString& name, const QJsonObject& extra)
{
    QJsonObject record = extra;
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("name"), name);
    return record;
}

// A show whose first cue is linked and every end action appears once; the second cue, a video,
// is selected so that every clip settings tab is offered.
QJsonArray showWithEveryEndAction()
{
    return {
        cue("a", "Intro", { { "mediaPath", "/show/intro.mov" }, { "linked", true }, { "proxy", QJsonObject{ { "enabled", true } } },
                            { "endAction", "Play Next" } }),
        cue("b", "Film", { { "mediaPath", "/show/film.mp4" }, { "durationMs", 3723004 }, { "endAction", "Loop" } }),
        cue("c", "Bed", { { "mediaPath", "/show/bed.wav" }, { "endAction", "Stop" } }),
    };
}

QString describe(const QWidget* widget)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
        return button->text();
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
}

} // namespace

class WindowLookTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void disabledControlsLookDisabled_data();
    void disabledControlsLookDisabled();
    void disabledMenuEntriesLookDisabled_data();
    void disabledMenuEntriesLookDisabled();
    void tabsHeadingsAndEndActionsShowWhole_data();
    void tabsHeadingsAndEndActionsShowWhole();
    void linkSymbolIsDrawnWithoutAnEmojiFont();

private:
    void openWindow(const QString& language, QSize size);
    void checkMenu(QMenu* menu);

    QTemporaryDir home;
    QString sheet;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Window> window;
};

void WindowLookTest::initTestCase()
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    sheet = qApp->styleSheet();
}

void WindowLookTest::init()
{
    QSettings().clear();
    engine = std::make_unique<Engine>();
}

void WindowLookTest::cleanup()
{
    window.reset();
    engine.reset();
    qApp->setStyleSheet(sheet);
    qApp->setProperty("testLanguage", QStringLiteral("Deutsch"));
}

// The window as the show program opens it: its style sheet, the language, the given size.
void WindowLookTest::openWindow(const QString& language, QSize size)
{
    qApp->setProperty("testLanguage", language);
    qApp->setStyleSheet(StyleSheet::application());
    window = std::make_unique<Window>(*engine);
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(window->size(), size);
}

void WindowLookTest::disabledControlsLookDisabled_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("German") << "Deutsch";
    QTest::newRow("English") << "English";
}

// Every control the window disables itself (the buttons of what this build lacks, link and unlink
// without a selection, the clip tabs without a cue) is drawn dimmer than the same control enabled.
void WindowLookTest::disabledControlsLookDisabled()
{
    QFETCH(QString, language);
    openWindow(language, OpeningSize);
    QStringList checked;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        const bool operated = qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control)
            || qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QAbstractSlider*>(control) || qobject_cast<QTabBar*>(control);
        if (!operated || !control->isVisible() || !control->testAttribute(Qt::WA_ForceDisabled) || !control->parentWidget()->isEnabled())
            continue;
        const int disabled = brightest(control->grab().toImage());
        control->setEnabled(true);
        const int enabled = brightest(control->grab().toImage());
        control->setEnabled(false);
        QVERIFY2(disabled + DimmedBy <= enabled,
                 qPrintable(QStringLiteral("%1: brightest %2 disabled, %3 enabled").arg(describe(control)).arg(disabled).arg(enabled)));
        checked << describe(control);
    }
    const bool english = language == QLatin1String("English");
    for (const char* expected : { english ? "Link" : "Verknüpfen",
                                  english ? "Unlink" : "Trennen" })
        QVERIFY2(checked.contains(QString::fromUtf8(expected)), qPrintable(checked.join(QStringLiteral(", "))));
}

void WindowLookTest::disabledMenuEntriesLookDisabled_data()
{
    disabledControlsLookDisabled_data();
}

// The entries of the menus that this build cannot do yet are drawn dimmer than when enabled.
void WindowLookTest::disabledMenuEntriesLookDisabled()
{
    QFETCH(QString, language);
    openWindow(language, OpeningSize);
    auto* bar = window->findChild<QMenuBar*>(QStringLiteral("AppMenu"));
    QVERIFY(bar);
    for (QAction* title : bar->actions()) {
        if (title->menu())
            checkMenu(title->menu());
    }
}

void WindowLookTest::checkMenu(QMenu* menu)
{
    menu->popup(window->mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const auto close = qScopeGuard([menu] { menu->hide(); });
    for (QAction* entry : menu->actions()) {
        if (entry->isSeparator() || entry->isEnabled())
            continue;
        const QRect area = menu->actionGeometry(entry);
        const int disabled = brightest(menu->grab(area).toImage());
        entry->setEnabled(true);
        const int enabled = brightest(menu->grab(area).toImage());
        entry->setEnabled(false);
        QVERIFY2(disabled + DimmedBy <= enabled,
                 qPrintable(QStringLiteral("%1: brightest %2 disabled, %3 enabled").arg(entry->text()).arg(disabled).arg(enabled)));
    }
    for (QAction* entry : menu->actions()) {
        if (entry->menu())
            checkMenu(entry->menu());
    }
}

void WindowLookTest::tabsHeadingsAndEndActionsShowWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    QTest::newRow("German, opening size") << "Deutsch" << OpeningSize;
    QTest::newRow("German, smallest size") << "Deutsch" << SmallestSize;
    QTest::newRow("English, opening size") << "English" << OpeningSize;
    QTest::newRow("English, smallest size") << "English" << SmallestSize;
}

// At the opening size every clip settings tab shows its whole title; at the smallest size the tabs
// that do not fit are reached through the tab bar's scroll buttons, which are then shown and drawn.
// Every column heading and every end action in the cue list is as wide as it asks to be, and every
// text on each clip settings page lies wholly inside the page, which scrolls where it is taller
// than its view.
void WindowLookTest::tabsHeadingsAndEndActionsShowWhole()
{
    QFETCH(QString, language);
    QFETCH(QSize, size);
    engine->cues = showWithEveryEndAction();
    engine->selectedIndex = 1;
    openWindow(language, size);
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("ClipTabs"));
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("CueList"));
    QVERIFY(tabs && table);
    QTabBar* bar = tabs->tabBar();
    QCOMPARE(tabs->count(), 8);
    for (int index = 0; index < tabs->count(); ++index)
        QVERIFY2(bar->isTabVisible(index), qPrintable(bar->tabText(index)));

    const bool scrolls = bar->width() < bar->sizeHint().width();
    QVERIFY2(!scrolls || size == SmallestSize,
             qPrintable(QStringLiteral("tab bar %1 of %2 px wide").arg(bar->width()).arg(bar->sizeHint().width())));
    if (scrolls) {
        const QList<QToolButton*> arrows = bar->findChildren<QToolButton*>();
        QCOMPARE(arrows.size(), 2);
        for (QToolButton* arrow : arrows) {
            QVERIFY(arrow->isVisible());
            QVERIFY2(arrow->width() >= 24, qPrintable(QString::number(arrow->width())));
        }
        // The arrow towards the hidden tabs is drawn where the operator can see it.
        QToolButton* towardsHidden = *std::max_element(arrows.begin(), arrows.end(),
                                                       [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
        QVERIFY(towardsHidden->isEnabled());
        const QImage arrow = towardsHidden->grab().toImage();
        const int contrast = brightest(arrow) - darkest(arrow);
        QVERIFY2(contrast >= 100, qPrintable(QStringLiteral("the scroll arrow is not drawn (contrast %1)").arg(contrast)));
    } else {
        for (int index = 0; index < bar->count(); ++index)
            QVERIFY2(bar->rect().contains(bar->tabRect(index)), qPrintable(bar->tabText(index)));
    }

    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString heading = table->horizontalHeaderItem(column)->text();
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(QStringLiteral("%1: %2 of %3 px").arg(heading).arg(header->sectionSize(column)).arg(header->sectionSizeHint(column))));
    }
    const int endColumn = table->columnCount() - 1;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QModelIndex cell = table->model()->index(row, endColumn);
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.font = table->font();
        option.widget = table;
        const int wanted = table->itemDelegateForIndex(cell)->sizeHint(option, cell).width();
        QVERIFY2(table->columnWidth(endColumn) >= wanted,
                 qPrintable(QStringLiteral("%1: %2 of %3 px").arg(cell.data().toString()).arg(table->columnWidth(endColumn)).arg(wanted)));
    }

    for (int index = 0; index < tabs->count(); ++index) {
        tabs->setCurrentIndex(index);
        auto* page = qobject_cast<QScrollArea*>(tabs->widget(index));
        QVERIFY(page && page->widget());
        QTest::qWait(60);
        QWidget* content = page->widget();
        const QString tab = bar->tabText(index);
        QVERIFY2(content->height() >= content->minimumSizeHint().height(), qPrintable(tab));
        if (content->height() > page->viewport()->height())
            QVERIFY2(page->verticalScrollBar()->isVisible(), qPrintable(tab + QStringLiteral(": taller than its view, no scroll bar")));
        for (QLabel* label : content->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(content) || label->text().isEmpty())
                continue;
            const QRect placed(label->mapTo(content, QPoint(0, 0)), label->size());
            const int wanted = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            QVERIFY2(content->rect().contains(placed) && label->height() >= wanted,
                     qPrintable(QStringLiteral("%1: \"%2\" at %3,%4 %5x%6 (wants %7 high) in %8x%9")
                                    .arg(tab, label->text()).arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                                    .arg(wanted).arg(content->width()).arg(content->height())));
        }
    }
}

// The linked cue's number is followed by the link symbol. Without an emoji font the character
// would be drawn as an empty box; the symbol is two chain links rising to the right, so the
// corners of its ink's bounding box above left and below right stay empty where a box's are not.
void WindowLookTest::linkSymbolIsDrawnWithoutAnEmojiFont()
{
    engine->cues = showWithEveryEndAction();
    engine->selectedIndex = 2;
    openWindow(QStringLiteral("Deutsch"), OpeningSize);
    auto* table = dynamic_cast<CueTable*>(window->findChild<QWidget*>(QStringLiteral("CueList")));
    QVERIFY(table);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("01  \U0001F517"));
    // The ready and running markers sit at the cell's right edge; the number and symbol at its left.
    QRect cell = table->visualRect(table->model()->index(0, 0));
    cell.setRight(cell.right() - 30);
    const QImage shown = table->viewport()->grab(cell).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage plain = table->viewport()->grab(table->visualRect(table->model()->index(2, 0)).adjusted(0, 0, -30, 0))
                             .toImage().convertToFormat(QImage::Format_RGB32);
    const auto ink = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) >= 110; };
    // The symbol's columns: inked in the linked cell, beyond the last inked column of a plain number.
    int numberEnd = 0;
    for (int x = 0; x < plain.width(); ++x)
        for (int y = 0; y < plain.height(); ++y)
            if (ink(plain, x, y))
                numberEnd = x;
    QRect symbol;
    for (int x = numberEnd + 3; x < shown.width(); ++x)
        for (int y = 0; y < shown.height(); ++y)
            if (ink(shown, x, y))
                symbol |= QRect(x, y, 1, 1);
    QVERIFY2(symbol.width() >= 7 && symbol.height() >= 7,
             qPrintable(QStringLiteral("symbol %1x%2 after the number").arg(symbol.width()).arg(symbol.height())));
    const int corner = std::max(2, std::min(symbol.width(), symbol.height()) / 4);
    for (const QPoint origin : { symbol.topLeft(), QPoint(symbol.right() - corner + 1, symbol.bottom() - corner + 1) }) {
        for (int x = origin.x(); x < origin.x() + corner; ++x)
            for (int y = origin.y(); y < origin.y() + corner; ++y)
                QVERIFY2(!ink(shown, x, y), qPrintable(QStringLiteral("inked corner at %1,%2 of a box %3x%4")
                                                           .arg(x).arg(y).arg(symbol.width()).arg(symbol.height())));
    }
}

QTEST_MAIN(WindowLookTest)
#include "windowlook_test.moc"
