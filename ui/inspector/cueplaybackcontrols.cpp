/*
 * Edits a cue's waits, loop settings and video ending, and reports each edit as one object with
 * all its fields. The constructor builds the rows and connects their signals last; setCue loads a
 * cue, and commit reads the controls back. The filling flag separates the two, so loading never
 * reports an edit. Cues hold milliseconds, the boxes show seconds. The end action box comes from
 * the caller: its choice shows or hides the loop group, but its value is not reported.
 */
#include "ui/inspector/cueplaybackcontrols.h"

#include "app/i18n.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// One day, the longest time the boxes accept.
constexpr double MaximumWaitSeconds = 86400.0;
constexpr double MaximumWaitMs = MaximumWaitSeconds * 1000.0;
constexpr int MaximumPlayCount = 1000000;

QDoubleSpinBox* secondsBox(const QString& objectName, int width)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(objectName);
    box->setRange(0.0, MaximumWaitSeconds);
    // The third decimal is one millisecond, the unit the cue stores.
    box->setDecimals(3);
    box->setSuffix(QStringLiteral(" s"));
    box->setFixedWidth(width);
    return box;
}

double number(const QJsonObject& cue, const char* key, double fallback)
{
    // The fallback also applies when the stored value is not a number, such as a text.
    return cue.value(QLatin1String(key)).toDouble(fallback);
}

// Stored waits in seconds, limited to what the spin boxes can hold.
double waitSeconds(const QJsonObject& cue, const char* key)
{
    // Fractions of a millisecond are dropped before the limits apply: 1500.7 gives 1.5 s, and -200
    // gives 0.
    return std::clamp(std::trunc(number(cue, key, 0.0)), 0.0, MaximumWaitMs) / 1000.0;
}

// Half the span that one pass plays, so a loop crossfade never overlaps itself.
double crossfadeMaximumSeconds(const QJsonObject& cue)
{
    const double duration = number(cue, "durationMs", 0.0);
    // Without a known duration there is no span to halve, so only the general limit holds.
    if (duration < 1.0)
        return MaximumWaitSeconds;
    const double outMs = number(cue, "outMs", 0.0);
    // An out point below 1 ms counts as not set, and the pass then runs to the end of the media.
    double out = outMs >= 1.0 ? outMs : duration;
    const double timelineOut = number(cue, "timelineOutMs", 0.0);
    if (timelineOut > 0.0 && timelineOut < out)
        out = timelineOut;
    // The later of the two in points counts, as does the earlier of the out points above, so the
    // span is the part inside both ranges.
    const double in = std::max(number(cue, "timelineInMs", 0.0), number(cue, "inMs", 0.0));
    // With out at 6000 and in at 2000 the result is 2 s: dividing by 2000 halves the span and
    // turns milliseconds into seconds. The lower bound of 1 ms keeps the maximum positive when in
    // lies at or behind out.
    return std::max((out - in) / 2000.0, 0.001);
}

void selectData(QComboBox* box, const QString& data)
{
    // findData gives -1 for a value it does not know; the first entry is then chosen, so the box
    // never goes blank.
    box->setCurrentIndex(std::max(0, box->findData(data)));
}

qint64 milliseconds(const QDoubleSpinBox* box)
{
    // Rounded and not cut off, because many decimal fractions have no exact binary form and the
    // product can fall just below the whole number.
    return std::llround(box->value() * 1000.0);
}

} // namespace

CuePlaybackControls::CuePlaybackControls(QComboBox* endAction, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CuePlaybackControls"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    // The slot connected here uses loopGroup, which the next call creates, so the end action must
    // not change in between.
    buildEndRow(outer, endAction);
    buildLoopGroup(outer);
    buildWaitRow(outer);
    auto* note = new QLabel(I18n::ui(QStringLiteral("GO stellt den nächsten Cue bereit · Änderungen ab nächstem GO")));
    note->setObjectName(QStringLiteral("Muted"));
    note->setWordWrap(true);
    outer->addWidget(note);
    outer->addStretch();
    // Comes last because it needs the finished controls, and so that the defaults set while
    // building do not reach commit.
    connectEdits();
}

void CuePlaybackControls::buildEndRow(QVBoxLayout* outer, QComboBox* endAction)
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    videoEndCaption = new QLabel(I18n::ui(QStringLiteral("Videobild am Ende")));
    videoEnd = new QComboBox;
    videoEnd->setObjectName(QStringLiteral("CueVideoEnd"));
    videoEnd->addItem(I18n::ui(QStringLiteral("Leer / Schwarz")), QStringLiteral("Empty"));
    videoEnd->addItem(I18n::ui(QStringLiteral("Letztes Bild halten")), QStringLiteral("Hold"));
    grid->addWidget(new QLabel(I18n::ui(QStringLiteral("Nach dem Cue"))), 0, 0);
    grid->addWidget(videoEndCaption, 0, 1);
    grid->addWidget(endAction, 1, 0);
    grid->addWidget(videoEnd, 1, 1);
    // This makes the widget the parent of everything in the grid, including the caller's end
    // action box, so setCue's focus test covers that box too.
    outer->addLayout(grid);
    // The loop options follow the end action as the operator picks it: the refresh that the
    // pick causes leaves these controls alone while the focus is still on the combo box.
    connect(endAction, &QComboBox::currentIndexChanged, this,
            [this, endAction] { loopGroup->setVisible(endAction->currentData().toString() == QStringLiteral("Loop")); });
}

void CuePlaybackControls::buildLoopGroup(QVBoxLayout* outer)
{
    loopGroup = new QGroupBox(I18n::ui(QStringLiteral("Wiederholungen")));
    loopGroup->setStyleSheet(QStringLiteral("QGroupBox{padding:10px;margin-top:10px;}"));
    auto* rows = new QVBoxLayout(loopGroup);
    rows->setSpacing(8);

    loopInfinite = new QRadioButton(I18n::ui(QStringLiteral("Unendlich")));
    loopInfinite->setObjectName(QStringLiteral("LoopInfinite"));
    loopInfinite->setChecked(true);
    loopCount = new QRadioButton(I18n::ui(QStringLiteral("Durchläufe")));
    playCount = new QSpinBox;
    playCount->setObjectName(QStringLiteral("LoopPlayCount"));
    playCount->setRange(1, MaximumPlayCount);
    playCount->setFixedWidth(96);
    playCount->setToolTip(I18n::ui(QStringLiteral("Gesamtzahl inklusive erstem Durchlauf")));
    auto* passes = new QHBoxLayout;
    // Both buttons get the group box as their parent, and radio buttons with the same parent
    // exclude each other.
    passes->addWidget(loopInfinite);
    passes->addSpacing(12);
    passes->addWidget(loopCount);
    passes->addWidget(playCount);
    passes->addStretch();
    rows->addLayout(passes);

    crossfade = new QCheckBox(QStringLiteral("Crossfade"));
    crossfadeDuration = secondsBox(QStringLiteral("LoopCrossfadeDuration"), 120);
    auto* fade = new QHBoxLayout;
    fade->addWidget(crossfade);
    fade->addWidget(crossfadeDuration);
    fade->addStretch();
    rows->addLayout(fade);

    finalPass = new QComboBox;
    // The entries start without text because followLanguage sets it by index, so their order
    // matters. The data strings are what the cue stores, whatever the language.
    finalPass->addItem(QString(), QStringLiteral("Stop"));
    // The catalog keys "Nächsten Cue starten" to the end action "Play next"; this entry reads
    // "Start next cue" in English, so it keeps its own pair.
    finalPass->addItem(QString(), QStringLiteral("Play Next"));
    followLanguage();
    auto* after = new QHBoxLayout;
    after->addWidget(new QLabel(I18n::ui(QStringLiteral("Nach letztem Durchlauf"))));
    after->addWidget(finalPass);
    after->addStretch();
    rows->addLayout(after);

    outer->addWidget(loopGroup);
}

// Only the texts are replaced; the current index and the item data stay, so the choice is kept.
void CuePlaybackControls::followLanguage()
{
    // "Stop" reads the same in both languages here, unlike the catalog's "Stopp" / "Stop".
    finalPass->setItemText(0, QStringLiteral("Stop"));
    finalPass->setItemText(1, text(QStringLiteral("Nächsten Cue starten"), QStringLiteral("Start next cue")));
}

void CuePlaybackControls::buildWaitRow(QVBoxLayout* outer)
{
    preWait = secondsBox(QStringLiteral("CuePreWait"), 120);
    postWait = secondsBox(QStringLiteral("CuePostWait"), 120);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(I18n::ui(QStringLiteral("Pre-Wait"))));
    row->addWidget(preWait);
    row->addSpacing(12);
    row->addWidget(new QLabel(I18n::ui(QStringLiteral("Post-Wait"))));
    row->addWidget(postWait);
    row->addStretch();
    outer->addLayout(row);
}

void CuePlaybackControls::connectEdits()
{
    const auto edited = [this] { commit(); };
    // Spin boxes signal while a number is being typed, so intermediate values are committed as
    // well.
    for (QDoubleSpinBox* box : { preWait, postWait, crossfadeDuration })
        connect(box, &QDoubleSpinBox::valueChanged, this, edited);
    connect(playCount, &QSpinBox::valueChanged, this, edited);
    // One radio button of the exclusive pair covers both directions.
    connect(loopInfinite, &QRadioButton::toggled, this, edited);
    connect(crossfade, &QCheckBox::toggled, this, edited);
    connect(finalPass, &QComboBox::currentIndexChanged, this, edited);
    connect(videoEnd, &QComboBox::currentIndexChanged, this, edited);
}

void CuePlaybackControls::setCue(const QJsonObject& cue, bool hasVideo)
{
    const QString id = cue.value(QStringLiteral("id")).toString();
    const QWidget* focus = QApplication::focusWidget();
    // A reload of the same cue is skipped while the focus is inside, since it could overwrite a
    // number the operator is still typing. A cue with another id is loaded regardless of the
    // focus.
    if (id == cueId && focus && isAncestorOf(focus))
        return;
    cueId = id;
    // The setters below emit the signals that connectEdits wired up; without the flag, commit
    // would report a mix of the old and the new cue.
    filling = true;
    preWait->setValue(waitSeconds(cue, "preWaitMs"));
    postWait->setValue(waitSeconds(cue, "postWaitMs"));
    const bool infinite = cue.value(QStringLiteral("loopInfinite")).toBool(true);
    loopInfinite->setChecked(infinite);
    // A checked button of an exclusive pair cannot be unchecked directly, so for a finite loop it
    // is this line that moves the mark.
    loopCount->setChecked(!infinite);
    // Limited while still a double, because converting a value outside the range of int is
    // undefined. A stored 0 becomes 1 and 3000000000 becomes 1000000.
    playCount->setValue(int(std::clamp(number(cue, "loopPlayCount", 1.0), 1.0, double(MaximumPlayCount))));
    crossfade->setChecked(cue.value(QStringLiteral("loopCrossfadeEnabled")).toBool(false));
    // The maximum has to be set before the value, or the limit of the previous cue could cut it.
    // With a maximum of 2 s, a stored 5000 ms shows as 2 s.
    crossfadeDuration->setMaximum(crossfadeMaximumSeconds(cue));
    crossfadeDuration->setValue(number(cue, "loopCrossfadeMs", 1000.0) / 1000.0);
    selectData(finalPass, cue.value(QStringLiteral("loopEndAction")).toString(QStringLiteral("Stop")));
    loopGroup->setVisible(cue.value(QStringLiteral("endAction")).toString() == QStringLiteral("Loop"));
    videoEndCaption->setVisible(hasVideo);
    videoEnd->setVisible(hasVideo);
    selectData(videoEnd, cue.value(QStringLiteral("videoEndAction")).toString(QStringLiteral("Empty")));
    updateEnabled();
    filling = false;
}

void CuePlaybackControls::updateEnabled()
{
    // Disabled boxes keep their numbers, so switching the option back on brings the earlier value
    // back.
    playCount->setEnabled(loopCount->isChecked());
    crossfadeDuration->setEnabled(crossfade->isChecked());
}

void CuePlaybackControls::commit()
{
    if (filling)
        return;
    // Runs before the callback test, so the boxes follow their switches even when nobody receives
    // the edits.
    updateEnabled();
    if (!onChange)
        return;
    // Hidden and disabled controls are reported too, so the receiver gets the same set of keys
    // each time, whichever control changed.
    onChange(QJsonObject{
        { QStringLiteral("preWaitMs"), milliseconds(preWait) },
        { QStringLiteral("postWaitMs"), milliseconds(postWait) },
        { QStringLiteral("loopInfinite"), loopInfinite->isChecked() },
        { QStringLiteral("loopPlayCount"), playCount->value() },
        { QStringLiteral("loopCrossfadeEnabled"), crossfade->isChecked() },
        { QStringLiteral("loopCrossfadeMs"), milliseconds(crossfadeDuration) },
        { QStringLiteral("loopEndAction"), finalPass->currentData().toString() },
        { QStringLiteral("videoEndAction"), videoEnd->currentData().toString() },
    });
}
