/*
 * Creates the small controls at the left of each lane and connects them to the timeline's edit
 * calls. Values are read from the lane records once, while building, and later changes go out
 * through editLane() or addGainMarker(). Each control remembers its lane by index and its position
 * is fixed at creation, so the set has to be built anew when lanes are added, removed or
 * reordered.
 */
#include "timeline/timelinelanecontrols.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "timeline/multitimeline.h"

#include <QDoubleSpinBox>
#include <QToolButton>

namespace {

const char ToggleStyle[] =
    "QToolButton{color:#e2e9f4;border:1px solid #53647b;border-radius:3px;background:#172130;}"
    "QToolButton:checked{color:#fff;border:2px solid #ff6375;background:#b91832;}"
    "QToolButton:checked:hover{background:#ed2345;}";

QWidget* toggle(MultiTimeline& timeline, int lane, const QJsonObject& record, bool audio)
{
    // One button serves both kinds: it writes `muted` for audio lanes and `hidden` for the others.
    const QString key = audio ? QStringLiteral("muted") : QStringLiteral("hidden");
    auto* button = new QToolButton(&timeline);
    button->setText(audio ? QStringLiteral("M") : QStringLiteral("👁"));
    button->setToolTip(I18n::ui(audio ? QStringLiteral("Audiospur stummschalten")
                                      : QStringLiteral("Videospur ausblenden; Audio bleibt aktiv")));
    button->setCheckable(true);
    button->setStyleSheet(QString::fromLatin1(ToggleStyle));
    // Set before the signal is connected, so showing the stored state doesn't write it back as an
    // edit.
    button->setChecked(CuePlayback::boolean(record, key, false));
    // The button ends 40 px below the lane top, which just fits the shorter body of a lane that
    // isn't audio.
    button->setGeometry(8, timeline.yFor(lane) + 19, 27, 21);
    button->show();
    QObject::connect(button, &QToolButton::toggled, &timeline,
                     [&timeline, lane, key](bool on) { timeline.editLane(lane, key, on); });
    return button;
}

QWidget* gain(MultiTimeline& timeline, int lane, const QJsonObject& record)
{
    auto* field = new QDoubleSpinBox(&timeline);
    field->setRange(-60.0, 12.0);
    field->setDecimals(1);
    field->setSuffix(QStringLiteral(" dB"));
    // A missing gain shows as 0 dB. The range is set first because the spin box clamps values to
    // it, and the connection comes later so that this isn't taken for an edit.
    field->setValue(CuePlayback::number(record, QStringLiteral("gainDb"), 0.0));
    field->setStyleSheet(QStringLiteral("font:9px Segoe UI;padding:0;"));
    field->setGeometry(3, timeline.yFor(lane) + 44, 62, 24);
    field->setToolTip(I18n::ui(QStringLiteral("Spur-Gain; 0 dB entspricht der Mittellinie")));
    field->show();
    QObject::connect(field, &QDoubleSpinBox::valueChanged, &timeline,
                     [&timeline, lane](double db) { timeline.editLane(lane, QStringLiteral("gainDb"), db); });
    return field;
}

QWidget* gainPoint(MultiTimeline& timeline, int lane)
{
    auto* button = new QToolButton(&timeline);
    button->setText(QStringLiteral("◆"));
    // Sits beside the gain field, which ends at x 65, and itself ends at x 89, before the lane
    // area at 92.
    button->setGeometry(67, timeline.yFor(lane) + 44, 22, 24);
    button->setToolTip(I18n::ui(QStringLiteral("Gain-Marker am Playhead setzen; Punkt in der Spur ziehen zum Bearbeiten")));
    button->show();
    QObject::connect(button, &QToolButton::clicked, &timeline, [&timeline, lane] { timeline.addGainMarker(lane); });
    return button;
}

} // namespace

namespace TimelineLaneControls {

QList<QWidget*> build(MultiTimeline& timeline)
{
    // The timeline is the Qt parent of the controls; the list lets the caller find them again.
    // Lanes that aren't audio add one entry, audio lanes three.
    QList<QWidget*> controls;
    const QJsonArray lanes = timeline.lanes();
    for (int i = 0; i < lanes.size(); ++i) {
        const QJsonObject record = lanes.at(i).toObject();
        const bool audio = record.value(QStringLiteral("kind")).toString() == QStringLiteral("audio");
        controls.append(toggle(timeline, i, record, audio));
        if (!audio)
            continue;
        controls.append(gain(timeline, i, record));
        controls.append(gainPoint(timeline, i));
    }
    return controls;
}

}
