#include "measure/manualcapture.h"

#include "app/i18n.h"
#include "engine/engine.h"
#include "measure/manualdemoshow.h"
#include "measure/manualmedia.h"
#include "measure/manualsequence.h"
#include "measure/manualshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace {

constexpr int FolderUnusable = 150;
constexpr int SoundNotWritten = 151;
constexpr int MovieNotWritten = 152;
constexpr int WalkIncomplete = 153;

// Shown as the API token in the system settings picture: never a token of a real installation.
const QString DemonstrationToken = QStringLiteral("LUMORIN-MANUAL-EXAMPLE-API-TOKEN");

// Every settings object opened from now on reads and writes an INI file below `folder`, under
// an application name of its own: the user's settings are never touched.
void isolateSettings(const QString& folder)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QCoreApplication::setApplicationName(QStringLiteral("LumorinManual"));
}

// The interface language, the project and template folders of this run.
void prepareRun(const QDir& temporary, const QString& language)
{
    qApp->setProperty("testLanguage", language);
    I18n::applyQtLanguage();
    qApp->setProperty("templateDirectory", temporary.filePath(QStringLiteral("Templates")));
    qApp->setProperty("userDataDirectory", temporary.filePath(QStringLiteral("Documents")));
    QSettings settings;
    settings.setValue(QStringLiteral("language"), language);
    settings.setValue(QStringLiteral("apiToken"), DemonstrationToken);
}

// False only when the file cannot be opened; a short write shows in the pictures, not here.
bool writeFixture(QFile& file, const QByteArray& bytes)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    file.flush();
    return true;
}

} // namespace

int captureManual(const QString& folder, const QString& language)
{
    const QTemporaryDir temporary(QDir::temp().filePath(QStringLiteral("LumorinManual-XXXXXX")));
    if (!temporary.isValid() || !QDir().mkpath(folder))
        return FolderUnusable;
    const QDir work(temporary.path());
    isolateSettings(work.path());
    prepareRun(work, language);

    QFile sound(work.filePath(QStringLiteral("Opening.wav")));
    if (!writeFixture(sound, ManualMedia::openingWav()))
        return SoundNotWritten;
    QFile movie(work.filePath(QStringLiteral("Opening.avi")));
    if (!writeFixture(movie, ManualMedia::openingAvi()))
        return MovieNotWritten;

    const auto engine = std::make_unique<Engine>();
    const ManualDemoShow::Media media{ sound.fileName(), movie.fileName() };
    const ManualDemoShow::Markers markers = ManualDemoShow::build(*engine, media);
    const auto shots = std::make_unique<ManualShots>(folder, ManualMedia::poster());
    {
        // Goes first, with the window it made.
        ManualSequence sequence(*engine, *shots, { work.path(), media, markers });
        sequence.run();
    }
    return QFile::exists(QDir(folder).filePath(QStringLiteral("dmx-triggers.png"))) ? 0 : WalkIncomplete;
}
