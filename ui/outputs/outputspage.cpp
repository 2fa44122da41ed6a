/*
 * Lists the project's outputs and lets the operator add or edit one through the output editor. The
 * project held by the engine is the source: fill() rebuilds the list from it, and list rows match
 * array positions. add() and edit() change a copy of the array and pass it to store(), which puts
 * it back, refreshes the list and signals the change.
 */
#include "ui/outputs/outputspage.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "ui/outputs/outputeditordialog.h"
#include "ui/outputs/outputrecord.h"
#include "ui/shell/styledlabel.h"
#include "ui/shell/window.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

OutputsPage::OutputsPage(Engine& engine, QWidget* dialogParent)
    : engine(engine)
    , dialogParent(dialogParent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(styledLabel(QStringLiteral("Screens / Outputs"), "Heading"));
    QLabel* description = styledLabel(
        I18n::ui(QStringLiteral("Monitor-Ausgänge verwenden angeschlossene Windows-Displays. Den Output anschliessend im Cue "
                                "oder als Projektdefault wählen.")),
        "Muted");
    description->setWordWrap(true);
    layout->addWidget(description);
    list = new QListWidget;
    list->setObjectName(QStringLiteral("OutputList"));
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    auto* addButton = new QPushButton(I18n::ui(QStringLiteral("+ Output anlegen")));
    addButton->setObjectName(QStringLiteral("AddOutput"));
    auto* editButton = new QPushButton(I18n::ui(QStringLiteral("Bearbeiten")));
    editButton->setObjectName(QStringLiteral("EditOutput"));
    buttons->addWidget(addButton);
    buttons->addWidget(editButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Set after the layout is in place, as QScrollArea requires; the scroll area then owns the
    // content.
    setWidget(content);

    connect(addButton, &QPushButton::clicked, this, [this] { add(); });
    connect(editButton, &QPushButton::clicked, this, [this] { edit(); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { edit(); });
    fill();
}

QString OutputsPage::lineFor(const QJsonObject& output)
{
    const int width = output.value(QStringLiteral("width")).toInt();
    const int height = output.value(QStringLiteral("height")).toInt();
    // One side is enough: 7680×2160 is marked, 4096×2160 is not.
    const bool eightK = width >= OutputRecord::MaximumWidth || height >= OutputRecord::MaximumHeight;
    return output.value(QStringLiteral("name")).toString() + QStringLiteral("  /  ")
        + output.value(QStringLiteral("kind")).toString() + QStringLiteral("  /  ") + Window::formatOutput(output)
        + (eightK ? QStringLiteral(" · 8K EXPERIMENTAL") : QString());
}

void OutputsPage::showEvent(QShowEvent* event)
{
    // The project may have changed while the page was hidden.
    fill();
    QScrollArea::showEvent(event);
}

QJsonArray OutputsPage::outputs() const
{
    // A copy, empty when the project has no outputs; changes reach the project through store().
    return engine.project.value(QStringLiteral("outputs")).toArray();
}

void OutputsPage::fill()
{
    // Remembered because clear() drops the selection. It is restored by position, so after an add
    // the earlier row stays selected.
    const int selected = list->currentRow();
    list->clear();
    for (const QJsonValue& output : outputs())
        list->addItem(lineFor(output.toObject()));
    if (selected < list->count())
        list->setCurrentRow(selected);
}

void OutputsPage::add()
{
    QJsonObject record;
    if (!editVideoOutput(record, dialogParent))
        return;
    // Read after the editor closes, so the new record joins the array as it is by then.
    QJsonArray changed = outputs();
    changed.append(record);
    store(changed);
}

void OutputsPage::edit()
{
    const int row = list->currentRow();
    // The row is -1 without a selection, and the project may hold fewer outputs than the list
    // shows.
    if (row < 0 || row >= outputs().size())
        return;
    QJsonObject record = outputs().at(row).toObject();
    // Taken before the editor runs, because saving gives a record without a text id a new one,
    // which would not match the stored record below.
    const QJsonValue id = record.value(QStringLiteral("id"));
    if (!editVideoOutput(record, dialogParent))
        return;
    // Read again: the project is the engine's and the editor ran an event loop; the edit lands
    // only on the record it was made for.
    QJsonArray changed = outputs();
    // If the row is gone or holds another output by now, the edit is dropped.
    if (row >= changed.size() || changed.at(row).toObject().value(QStringLiteral("id")) != id)
        return;
    changed.replace(row, record);
    store(changed);
}

void OutputsPage::store(const QJsonArray& changed)
{
    // The project is updated before the signal, so listeners read the new outputs.
    engine.project.insert(QStringLiteral("outputs"), changed);
    fill();
    emit engine.changed();
}
