/*
 * Shows a chain of effects as a list beside a pane of editors for the selected effect. Row i of
 * the list is element i of chain: loading, adding and removing change chain first and then call
 * rebuild(), which refills the list and ends in select(). The editors write through setParameter()
 * or setEnabledState() into chain and then call report(). The updating flag is set while select()
 * fills the pane, so that filling it is not taken for an edit.
 */
#include "ui/inspector/effectscontrols.h"

#include "app/i18n.h"
#include "ui/inspector/effectchainlist.h"
#include "ui/inspector/effectsliderscale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString SlopeKey = QStringLiteral("slopeDb");
const QString ResonanceKey = QStringLiteral("q");
constexpr int ButtonWidth = 32;

QString label(const EffectParameters::Parameter& parameter)
{
    return I18n::english() ? parameter.english : parameter.german;
}

QString displayName(const QJsonObject& effect)
{
    return EffectParameters::name(effect.value(QStringLiteral("type")).toString(), I18n::english());
}

} // namespace

EffectsControls::EffectsControls(bool video, QWidget* parent)
    : QWidget(parent)
    , video(video)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 10, 14, 10);
    outer->setSpacing(8);
    buildToolbar(outer);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    list = new EffectChainList;
    list->setObjectName(QStringLiteral("EffectChain"));
    list->setMinimumWidth(100);
    // Ignored takes the list's own size hint out of the layout, so its width follows from the 1:2
    // stretch and the minimum of 100.
    list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    body->addWidget(list, 1);
    // The holder stays visible when select() hides the pane inside it, so the list keeps its share
    // of the width with nothing selected.
    auto* holder = new QWidget;
    buildPane(holder);
    body->addWidget(holder, 2);
    outer->addLayout(body, 1);

    connect(addButton, &QPushButton::clicked, this, [this] { chooseEffect(); });
    connect(removeButton, &QPushButton::clicked, this, [this] { removeSelected(); });
    // The current row and the selection can change independently and selectedRow() depends on
    // both, so both signals refresh the pane. One click may run select() twice, which just
    // rebuilds the same rows.
    connect(list, &QListWidget::currentRowChanged, this, [this] { select(); });
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { select(); });
    connect(enabledBox, &QCheckBox::toggled, this, [this](bool on) { setEnabledState(on); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetSelected(); });
    // The chain is still empty here: this hides the pane and disables the remove button.
    select();
}

void EffectsControls::buildToolbar(QBoxLayout* outer)
{
    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("EffectToolbar"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(video ? I18n::ui(QStringLiteral("GPU-Effekte"))
                                     : I18n::ui(QStringLiteral("Audioeffekte · ab nächstem GO")));
    caption->setObjectName(QStringLiteral("Muted"));
    row->addWidget(caption);
    row->addStretch();
    addButton = new QPushButton(I18n::ui(QStringLiteral("+ Effekt")));
    addButton->setObjectName(QStringLiteral("AddEffect"));
    row->addWidget(addButton);
    removeButton = new QPushButton(QStringLiteral("−"));
    removeButton->setObjectName(QStringLiteral("RemoveEffect"));
    removeButton->setFixedWidth(ButtonWidth);
    removeButton->setToolTip(I18n::ui(QStringLiteral("Ausgewählten Effekt entfernen")));
    row->addWidget(removeButton);
    outer->addWidget(toolbar);
}

void EffectsControls::buildPane(QWidget* holder)
{
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    pane = new QWidget;
    pane->setObjectName(QStringLiteral("EffectParameters"));
    holderLayout->addWidget(pane);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    title = new QLabel;
    title->setWordWrap(true);
    header->addWidget(title, 1);
    enabledBox = new QCheckBox(I18n::ui(QStringLiteral("Aktiv")));
    enabledBox->setObjectName(QStringLiteral("EffectEnabled"));
    header->addWidget(enabledBox);
    resetButton = new QPushButton(QStringLiteral("↺"));
    resetButton->setFixedWidth(ButtonWidth);
    resetButton->setToolTip(I18n::ui(QStringLiteral("Standardwerte wiederherstellen")));
    header->addWidget(resetButton);
    column->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("EffectParameterScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    form = new QFormLayout(inner);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(6);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);
}

QSize EffectsControls::sizeHint() const
{
    return { 600, 210 };
}

QSize EffectsControls::minimumSizeHint() const
{
    return { 100, 135 };
}

void EffectsControls::setConfig(const QJsonArray& config)
{
    const QJsonArray clean = EffectParameters::normalise(config, video);
    // The owner hands back what it just received: keep the selection and the controls in use.
    if (clean == chain && list->count() == chain.size())
        return;
    // The row number is kept even if the new chain is a different one: with row 3 selected and two
    // effects coming in, rebuild() clamps to row 1. With nothing selected the first effect is
    // chosen.
    const int row = list->selectedItems().isEmpty() ? 0 : std::max(0, list->currentRow());
    chain = clean;
    rebuild(row);
}

void EffectsControls::rebuild(int row)
{
    // clear() and setCurrentRow() would otherwise run select() through the list's signals while
    // the list is half filled; the blocker leaves the single call at the end.
    const QSignalBlocker blocker(list);
    list->clear();
    for (const QJsonValue& effect : chain)
        list->addItem(displayName(effect.toObject()));
    if (row >= 0 && !chain.isEmpty())
        list->setCurrentRow(std::min(row, int(chain.size()) - 1));
    select();
}

// Gives the row to edit, or -1. The current row alone is not enough, since a list that takes the
// focus can have a current row that is not selected.
int EffectsControls::selectedRow() const
{
    if (list->selectedItems().isEmpty())
        return -1;
    return list->currentRow();
}

void EffectsControls::select()
{
    // setChecked() below emits toggled() when this effect's state differs from the one shown
    // before; with updating set, setEnabledState() ignores it.
    updating = true;
    clearRows();
    const int row = selectedRow();
    pane->setVisible(row >= 0);
    removeButton->setEnabled(row >= 0);
    addButton->setEnabled(chain.size() < EffectParameters::MaximumChainLength);
    if (row >= 0) {
        const QJsonObject effect = EffectParameters::normalise(chain.at(row).toObject());
        title->setText(displayName(effect));
        enabledBox->setChecked(effect.value(QStringLiteral("enabled")).toBool(true));
        addParameterRows(effect);
    }
    updating = false;
}

void EffectsControls::clearRows()
{
    // removeRow() deletes the label and the editors along with the row, so this must not run
    // inside a signal of one of those editors.
    while (form->rowCount() > 0)
        form->removeRow(0);
}

void EffectsControls::addParameterRows(const QJsonObject& effect)
{
    const QString type = effect.value(QStringLiteral("type")).toString();
    // Types without a slope give 0 here, so only a stored slope of 6 suppresses the resonance row.
    const int slope = effect.value(SlopeKey).toInt(0);
    for (const EffectParameters::Parameter& parameter : EffectParameters::parameters(type)) {
        // A 6 dB/oct filter has no resonance.
        if (parameter.key == ResonanceKey && slope == 6)
            continue;
        if (parameter.key == SlopeKey)
            addSlopeRow(label(parameter), effect);
        else
            addSliderRow(label(parameter), parameter, effect.value(parameter.key).toDouble(parameter.defaultValue));
    }
}

void EffectsControls::addSlopeRow(const QString& caption, const QJsonObject& effect)
{
    auto* box = new QComboBox;
    box->setObjectName(QStringLiteral("EffectParameter_") + SlopeKey);
    box->addItem(QStringLiteral("6 dB/oct"), 6);
    box->addItem(QStringLiteral("12 dB/oct"), 12);
    // A slope other than 6, a missing one included, shows as 12 dB/oct. The index is set before
    // the connection below, so building the row stores nothing.
    box->setCurrentIndex(effect.value(SlopeKey).toInt(0) == 6 ? 0 : 1);
    box->setMaximumWidth(160);
    connect(box, &QComboBox::currentIndexChanged, this,
            [this, box] { setParameter(SlopeKey, box->currentData().toDouble()); });
    form->addRow(caption, box);
}

void EffectsControls::addSliderRow(const QString& caption, const EffectParameters::Parameter& parameter, double value)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("EffectSlider_") + parameter.key);
    slider->setRange(0, EffectSliderScale::Steps);
    slider->setPageStep(50);
    slider->setMinimumWidth(40);
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(QStringLiteral("EffectParameter_") + parameter.key);
    spin->setRange(parameter.minimum, parameter.maximum);
    spin->setDecimals(parameter.decimals);
    spin->setSingleStep(parameter.step);
    spin->setSuffix(parameter.suffix);
    spin->setFixedWidth(116);
    spin->setValue(value);
    // The spin box has already limited and rounded the value, so the slider starts at what the box
    // shows.
    slider->setValue(EffectSliderScale::position(parameter, spin->value()));
    const QString tip = I18n::ui(QStringLiteral("Standard: "))
        + QString::number(parameter.defaultValue, 'f', parameter.decimals) + parameter.suffix;
    slider->setToolTip(tip);
    spin->setToolTip(tip);
    line->addWidget(slider, 1);
    line->addWidget(spin);

    // A slider move only sets the spin box, whose signal does the storing. On a linear range of 0
    // to 10 with one decimal, position 333 gives 3.33, the box rounds to 3.3 and the slider moves
    // to 330. A move that leaves the rounded value unchanged stores nothing.
    connect(slider, &QSlider::valueChanged, spin,
            [spin, parameter](int position) { spin->setValue(EffectSliderScale::value(parameter, position)); });
    // The spin box is what the value really is: the slider follows it without echoing back.
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this, slider, parameter](double changed) {
        {
            // Without the blocker the slider's coarser steps would overwrite a typed value: on a
            // linear range of 0 to 20000, typing 12345 puts the slider at 617, which would write
            // back 12340.
            const QSignalBlocker blocker(slider);
            slider->setValue(EffectSliderScale::position(parameter, changed));
        }
        setParameter(parameter.key, changed);
    });
    form->addRow(caption, row);
}

// Edits a copy of the effect, normalises it again after the insert and puts it back into chain.
// The deferred select() reads the selection afresh when it runs and is dropped if this widget is
// destroyed first.
void EffectsControls::setParameter(const QString& key, double value)
{
    const int row = selectedRow();
    if (row < 0 || updating)
        return;
    QJsonObject effect = EffectParameters::normalise(chain.at(row).toObject());
    effect.insert(key, value);
    chain[row] = EffectParameters::normalise(effect);
    report();
    // The slope decides whether the resonance row exists; rebuild once the combo box's own
    // signal has returned, since the rebuild deletes it.
    if (key == SlopeKey)
        QTimer::singleShot(0, this, [this] { select(); });
}

void EffectsControls::setEnabledState(bool enabled)
{
    const int row = selectedRow();
    if (row < 0 || updating)
        return;
    QJsonObject effect = EffectParameters::normalise(chain.at(row).toObject());
    effect.insert(QStringLiteral("enabled"), enabled);
    chain[row] = effect;
    report();
}

void EffectsControls::resetSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QJsonObject old = chain.at(row).toObject();
    QJsonObject effect = EffectParameters::defaults(old.value(QStringLiteral("type")).toString());
    effect.insert(QStringLiteral("enabled"), old.value(QStringLiteral("enabled")).toBool(true));
    chain[row] = effect;
    // The defaults went straight into chain, so the editors are rebuilt to show them. The reset
    // button lies outside the rows this deletes, so the call needs no deferral, unlike the slope
    // box.
    select();
    report();
}

void EffectsControls::removeSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    chain.removeAt(row);
    // The same row now holds the effect that followed; after removing the last of three, row 2 is
    // clamped to 1, the new last one.
    rebuild(row);
    report();
}

void EffectsControls::chooseEffect()
{
    if (chain.size() >= EffectParameters::MaximumChainLength)
        return;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ChooseEffect"));
    dialog.setWindowTitle(video ? I18n::ui(QStringLiteral("Videoeffekt hinzufügen"))
                                : I18n::ui(QStringLiteral("Audioeffekt hinzufügen")));
    dialog.resize(350, 400);
    auto* column = new QVBoxLayout(&dialog);
    auto* choices = new QListWidget;
    choices->setObjectName(QStringLiteral("EffectChoices"));
    for (const QString& type : EffectParameters::types(video)) {
        auto* item = new QListWidgetItem(EffectParameters::name(type, I18n::english()), choices);
        // The type travels as item data because the visible name depends on the interface
        // language.
        item->setData(Qt::UserRole, type);
    }
    column->addWidget(choices);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(I18n::ui(QStringLiteral("Hinzufügen")));
    ok->setEnabled(false);
    buttons->button(QDialogButtonBox::Cancel)->setText(I18n::ui(QStringLiteral("Abbrechen")));
    column->addWidget(buttons);
    // A list taking the focus makes its first row current without selecting it; only a row the
    // operator selected is a choice, so OK waits for one and the first type is never added unasked.
    const auto chosen = [choices]() -> QListWidgetItem* {
        const QList<QListWidgetItem*> selected = choices->selectedItems();
        return selected.isEmpty() ? nullptr : selected.first();
    };
    connect(choices, &QListWidget::itemSelectionChanged, ok, [ok, chosen] { ok->setEnabled(chosen() != nullptr); });
    connect(choices, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double click accepts the dialog without the OK button, so the choice is checked once more.
    // The dialog and its list live until this method returns, so chosen() still works after
    // exec().
    if (dialog.exec() != QDialog::Accepted || !chosen())
        return;
    chain.append(EffectParameters::defaults(chosen()->data(Qt::UserRole).toString()));
    rebuild(int(chain.size()) - 1);
    report();
}

// Does nothing when no receiver is set. The owner may pass the chain straight back to setConfig(),
// so chain has to be up to date before this call.
void EffectsControls::report()
{
    if (onChanged)
        onChanged(chain);
}
