/*
 * Runs one command by name against the cue runtime and reports success as a bool. Selection and
 * level commands return early with the result of their own methods; the transport commands fall
 * through to a shared end that fills in an error text and emits changed(). Refused arguments leave
 * through fail() before the runtime is touched.
 */
#include "engine/engine.h"

#include "app/i18n.h"
#include "runtime/cueruntime.h"

#include <cmath>

// The command set of an engine whose cue runtime is enabled: the transport actions act on all
// runs of the runtime; the master level and mute stay the engine's own.

bool Engine::runtimeCommand(const QString& action, const QJsonObject& arguments)
{
    // Cleared first, so that a text found at the end belongs to this command and not to an earlier
    // one.
    lastError.clear();
    if (action == QLatin1String("select"))
        return select(arguments.value(QStringLiteral("index")).toInt(-1));
    if (action == QLatin1String("next"))
        return select(readyIndex() >= 0 ? readyIndex() + 1 : int(cues.size()));
    if (action == QLatin1String("previous"))
        return select(readyIndex() >= 0 ? readyIndex() - 1 : int(cues.size()) - 1);
    if (action == QLatin1String("master") || action == QLatin1String("mute"))
        return levelCommand(action, arguments);

    bool ok = true;
    if (action == QLatin1String("play")) {
        ok = runtime->state() == QMediaPlayer::PausedState ? runtime->resume() : runtime->trigger();
    } else if (action == QLatin1String("pause")) {
        ok = runtime->pause();
    } else if (action == QLatin1String("resume")) {
        ok = runtime->resume();
    } else if (action == QLatin1String("stop")) {
        if (arguments.contains(QStringLiteral("index"))) {
            const QJsonValue value = arguments.value(QStringLiteral("index"));
            // toInt alone is not enough: the index must be a number, lie in the list and equal its
            // double exactly, so 1.0 is taken while "1" and 1.5 are refused.
            const int index = value.isDouble() ? value.toInt(-1) : -1;
            if (index < 0 || index >= cues.size() || value.toDouble() != double(index))
                return fail(I18n::ui(QStringLiteral("Cue index out of range")));
            runtime->stopCue(cues.at(index).toObject().value(QStringLiteral("id")).toString());
        } else {
            runtime->stop();
        }
    } else if (action == QLatin1String("seek")) {
        // A missing or non-numeric position becomes -1 and is refused by the range check; an
        // accepted fraction is cut, 1500.9 to 1500.
        const double target = arguments.value(QStringLiteral("positionMs")).toDouble(-1.0);
        if (!std::isfinite(target) || target < 0 || target > double(duration()))
            return fail(I18n::ui(QStringLiteral("Position out of range")));
        ok = runtime->seek(qint64(target));
    } else {
        return fail(I18n::ui(QStringLiteral("Unknown command")));
    }
    if (!ok && lastError.isEmpty())
        lastError = I18n::ui(QStringLiteral("Wiedergabebefehl ist im aktuellen Zustand nicht verfügbar"));
    // Emitted for a failed action too, so that listeners pick up lastError.
    emit changed();
    return ok;
}
