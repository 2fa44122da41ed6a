/*
 * Builds a modal dialog with one tab per effect chain and edits a copy of the cue. Each change is
 * written into the copy at once, so accepting only has to hand that copy to the preview's engine.
 */
#include "timeline/cueeffectsdialog.h"

#include "app/i18n.h"
#include "timeline/timelinepreview.h"
#include "ui/inspector/effectscontrols.h"
#include "video/videolayout.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QTabWidget>
#include <QVBoxLayout>

void editCueEffects(TimelinePreview& preview, QWidget* parent)
{
    QJsonObject copy = preview.cue();
    QDialog dialog(parent);
    dialog.setWindowTitle(I18n::ui(QStringLiteral("Cue-Effekte")));
    dialog.resize(650, 660);
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    auto* audio = new EffectsControls(false);
    audio->setConfig(copy.value(QStringLiteral("audioEffects")).toArray());
    // The callbacks hold the local copy by reference. That works because exec() blocks until the
    // dialog closes.
    audio->onChanged = [&copy](const QJsonArray& chain) { copy.insert(QStringLiteral("audioEffects"), chain); };
    tabs->addTab(audio, I18n::ui(QStringLiteral("Audioeffekte")));
    if (VideoLayout::hasVideo(copy)) {
        auto* video = new EffectsControls(true);
        video->setConfig(copy.value(QStringLiteral("videoLayout")).toObject().value(QStringLiteral("effects")).toArray());
        video->onChanged = [&copy](const QJsonArray& chain) {
            // The composition is read again on each change and only its effects are replaced, so
            // crops, shifts and other layout settings survive.
            QJsonObject composition = copy.value(QStringLiteral("videoLayout")).toObject();
            composition.insert(QStringLiteral("effects"), chain);
            copy.insert(QStringLiteral("videoLayout"), composition);
        };
        tabs->addTab(video, I18n::ui(QStringLiteral("Videoeffekte")));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The layout gives the tabs and buttons the dialog as parent, so they are destroyed with it.
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    preview.stop();
    Engine& engine = preview.engine();
    // The replacement comes before the signal, so listeners read the new cue.
    engine.cues.replace(0, copy);
    emit engine.changed();
}
