/*
 * Shows the presets held in the engine's project and writes changes back as a whole array. Adding,
 * editing and duplicating each build a changed copy of the current array and hand it to store,
 * which puts it in the project, rebuilds the list and emits the change signal. That signal also
 * leads to refill, so the page follows changes from elsewhere; the remembered array lets refill
 * skip those that left the presets alone.
 */
#include "ui/project/dmxpresetspage.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "timeline/dmxmarkereditor.h"
#include "ui/project/projectpageframe.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

DmxPresetsPage::DmxPresetsPage(Engine& engine)
    : engine(engine)
{
    setObjectName(QStringLiteral("DmxPresetsPage"));
    QVBoxLayout* layout = setUpProjectPage(
        *this, I18n::ui(QStringLiteral("DMX-Marker")),
        I18n::ui(QStringLiteral("Mehrkanal-Vorlagen zentral definieren und in der Clip-Timeline platzieren.")));
    list = new QListWidget;
    list->setObjectName(QStringLiteral("DmxPresetList"));
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* label, const char* objectName, void (DmxPresetsPage::*action)()) {
        auto* push = new QPushButton(I18n::ui(QString::fromUtf8(label)));
        push->setObjectName(QString::fromLatin1(objectName));
        // The action is captured by value because the click comes long after the constructor's
        // locals are gone; the outer lambda may use references, as it runs only here.
        connect(push, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        buttons->addWidget(push);
    };
    button("+ Marker anlegen", "AddDmxPreset", &DmxPresetsPage::add);
    button("Bearbeiten", "EditDmxPreset", &DmxPresetsPage::edit);
    button("Duplizieren", "DuplicateDmxPreset", &DmxPresetsPage::duplicate);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { edit(); });
    connect(&engine, &Engine::changed, this, [this] { refill(); });
    refill();
}

QJsonArray DmxPresetsPage::presets() const
{
    return engine.project.value(QStringLiteral("dmxPresets")).toArray();
}

// One line per preset in array order, rebuilt only when the presets changed (the engine
// announces changes many times a second while a cue plays); the selected line stays selected
// when the list keeps its length, so a change elsewhere does not move the operator's choice.
void DmxPresetsPage::refill()
{
    const QJsonArray all = presets();
    if (all == shown && list->count() == all.size())
        return;
    shown = all;
    // clear() drops the current row, so it is read first. Row 2 of 5 is chosen again if there are
    // still 5 presets; with 6 the old row is not restored, as after an add or duplicate.
    const int selected = list->currentRow();
    const bool sameLength = list->count() == all.size();
    list->clear();
    for (const QJsonValue& value : all) {
        const QJsonObject preset = value.toObject();
        list->addItem(preset.value(QStringLiteral("name")).toString()
                      + I18n::ui(QStringLiteral(" / %1 Aktionen")).arg(preset.value(QStringLiteral("actions")).toArray().size()));
    }
    if (sameLength && selected >= 0)
        list->setCurrentRow(selected);
}

void DmxPresetsPage::add()
{
    QJsonObject preset;
    const QPointer<DmxPresetsPage> self(this);
    if (!editDmxMarker(preset, engine.project.value(QStringLiteral("dmxDefaults")).toObject(), window()) || !self)
        return;
    // The array is read only after the editor has closed, so presets stored meanwhile are kept.
    // The self test must come first, since presets() reads a member.
    QJsonArray changed = presets();
    changed.append(preset);
    store(changed);
}

void DmxPresetsPage::edit()
{
    const int row = list->currentRow();
    if (row < 0 || row >= presets().size())
        return;
    QJsonObject preset = presets().at(row).toObject();
    const QPointer<DmxPresetsPage> self(this);
    if (!editDmxMarker(preset, engine.project.value(QStringLiteral("dmxDefaults")).toObject(), window()) || !self)
        return;
    // The editor is modal, but the show keeps running: the list is read again after it closed,
    // and a page dropped meanwhile (another show was opened) stores nothing.
    QJsonArray changed = presets();
    if (row >= changed.size())
        return;
    changed.replace(row, preset);
    store(changed);
}

void DmxPresetsPage::duplicate()
{
    const int row = list->currentRow();
    const QJsonArray all = presets();
    if (row < 0 || row >= all.size())
        return;
    // The object is a value copy, so the source preset keeps its id and name; "Wash" yields "Wash
    // / Copy" at the end of the list.
    QJsonObject copy = all.at(row).toObject();
    copy.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    copy.insert(QStringLiteral("name"), copy.value(QStringLiteral("name")).toString() + QStringLiteral(" / Copy"));
    QJsonArray changed = all;
    changed.append(copy);
    store(changed);
}

void DmxPresetsPage::store(const QJsonArray& changed)
{
    engine.project.insert(QStringLiteral("dmxPresets"), changed);
    // The project must be updated before refill reads it. Refilling before the signal makes the
    // page's own slot find nothing changed and return at once.
    refill();
    emit engine.changed();
}
