#pragma once

#include "platform/ndi/ndiabi.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

// The NDI runtime, loaded by name at run time: the program never links against it. A missing
// runtime leaves every entry null and the object unusable; nothing here fails loudly. The
// sender entries decide usability, the asynchronous video entry and the finder and receiver
// entries are optional and callers test them. Created, used and destroyed by one owner; the
// owner's audio thread may send audio on a sender while its worker sends video.
class Ndi
{
public:
    Ndi();
    ~Ndi();
    Ndi(const Ndi&) = delete;
    Ndi& operator=(const Ndi&) = delete;

    // Where the runtime is looked for, in order: the folder of NDI_RUNTIME_DIR_V6 (when set and
    // not empty), the program's folder, then the system loader's own search by name.
    static QStringList candidates();
    static const char* libraryName();

    bool usable() const { return ready; }
    // The last candidate tried; empty when no candidate file existed.
    QString libraryFile() const { return lastCandidate; }
    // The file the loaded library actually came from; empty when nothing loaded.
    QString loadedPath() const { return loadedFrom; }
    // The project's own stand-in runtime announces itself; reports carry this flag.
    bool standIn() const { return isStandIn; }

    NdiInitializeFunction initialize = nullptr;
    NdiDestroyFunction destroy = nullptr;
    NdiSendCreateFunction sendCreate = nullptr;
    NdiSendDestroyFunction sendDestroy = nullptr;
    NdiSendVideoFunction sendVideo = nullptr;
    NdiSendVideoFunction sendVideoAsync = nullptr;
    NdiSendConnectionsFunction sendConnections = nullptr;
    NdiSendAudioFunction sendAudio = nullptr;
    NdiFindCreateFunction findCreate = nullptr;
    NdiFindDestroyFunction findDestroy = nullptr;
    NdiFindSourcesFunction findSources = nullptr;
    NdiFindWaitFunction findWait = nullptr;
    NdiReceiveCreateFunction receiveCreate = nullptr;
    NdiReceiveDestroyFunction receiveDestroy = nullptr;
    NdiReceiveCaptureFunction receiveCapture = nullptr;
    NdiReceiveFreeVideoFunction receiveFreeVideo = nullptr;
    NdiReceiveFreeAudioFunction receiveFreeAudio = nullptr;
    NdiReceivePerformanceFunction receivePerformance = nullptr;

private:
    bool load();
    void resolveEntries();

    QLibrary library;
    bool ready = false;
    bool isStandIn = false;
    QString lastCandidate;
    QString loadedFrom;
};
