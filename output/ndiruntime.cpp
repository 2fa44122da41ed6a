/*
 * Finds and loads the NDI library, binds its functions to typed pointers and initializes it, all
 * in the constructor. Candidates are tried in order until one loads. The object becomes usable
 * only if the entries needed for blocking sends are present and the runtime's own initialization
 * succeeds; the destructor undoes just that initialization.
 */
#include "output/ndiruntime.h"

#include "platform/system/loadedlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// A missing symbol gives a null pointer, not an error. The cast is unchecked, so the type of the
// member passed in has to match the C signature of the named symbol.
template <typename Function>
void resolve(QLibrary& library, Function& entry, const char* name)
{
    entry = reinterpret_cast<Function>(library.resolve(name));
}

} // namespace

const char* Ndi::libraryName()
{
    return "libndi.so.6";
}

QStringList Ndi::candidates()
{
    QStringList list;
    const QString folder = qEnvironmentVariable("NDI_RUNTIME_DIR_V6");
    if (!folder.isEmpty())
        list << QDir(folder).filePath(QString::fromLatin1(libraryName()));
    // applicationDirPath needs an application object; without one this candidate is left out.
    if (QCoreApplication::instance())
        list << QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(libraryName()));
    // A bare name: the system loader searches its own path.
    list << QString::fromLatin1(libraryName());
    return list;
}

Ndi::Ndi()
{
    if (!load())
        return;
    resolveEntries();
    isStandIn = library.resolve("lumorin_ndi_stand_in") != nullptr;
    // The address of a resolved function tells which file was mapped, which a bare library name
    // cannot.
    loadedFrom = loadedLibraryPath(reinterpret_cast<const void*>(initialize ? initialize : nullptr));
    const bool senderComplete = initialize && destroy && sendCreate && sendDestroy && sendVideo && sendAudio
        && sendConnections;
    // The order matters: initialize is called only once all the sender entries are known to exist,
    // so an incomplete library is never started and needs no destroy.
    ready = senderComplete && initialize() != 0;
}

Ndi::~Ndi()
{
    // The library stays mapped: a runtime's own threads may still run code from it.
    if (ready)
        destroy();
}

bool Ndi::load()
{
    for (const QString& candidate : candidates()) {
        // A bare name skips the file check, which would look in the working folder instead of the
        // loader's search path.
        const bool bareName = !candidate.contains(QLatin1Char('/'));
        if (!bareName && !QFileInfo(candidate).isFile())
            continue;
        lastCandidate = candidate;
        library.setFileName(candidate);
        // A file that exists but does not load is no final failure; the next candidate gets its
        // turn.
        if (library.load())
            return true;
    }
    return false;
}

void Ndi::resolveEntries()
{
    // The version suffixes belong to particular signatures and structures, so a name and its
    // function type have to change together.
    resolve(library, initialize, "NDIlib_initialize");
    resolve(library, destroy, "NDIlib_destroy");
    resolve(library, sendCreate, "NDIlib_send_create");
    resolve(library, sendDestroy, "NDIlib_send_destroy");
    resolve(library, sendVideo, "NDIlib_send_send_video_v2");
    resolve(library, sendVideoAsync, "NDIlib_send_send_video_async_v2");
    resolve(library, sendConnections, "NDIlib_send_get_no_connections");
    resolve(library, sendAudio, "NDIlib_send_send_audio_v2");
    resolve(library, findCreate, "NDIlib_find_create_v2");
    resolve(library, findDestroy, "NDIlib_find_destroy");
    resolve(library, findSources, "NDIlib_find_get_current_sources");
    resolve(library, findWait, "NDIlib_find_wait_for_sources");
    resolve(library, receiveCreate, "NDIlib_recv_create_v3");
    resolve(library, receiveDestroy, "NDIlib_recv_destroy");
    resolve(library, receiveCapture, "NDIlib_recv_capture_v2");
    resolve(library, receiveFreeVideo, "NDIlib_recv_free_video_v2");
    resolve(library, receiveFreeAudio, "NDIlib_recv_free_audio_v2");
    resolve(library, receivePerformance, "NDIlib_recv_get_performance");
}
