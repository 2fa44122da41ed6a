#pragma once

#include "selfcheck/selfcheckharness.h"

#include <QString>

#include <memory>

class AudioRoutingControls;
class Engine;
class MultiTimeline;
class VideoCanvas;

// What the proxy and still-image check builds and its later steps go on with: the temporary
// folder with the fixtures and the proxy cache, the show engine holding the linked 7.1 cue, the
// canvas on that engine's player and the timeline on its cue. Released in the reverse order of
// building, the folder last; the canvas leaves the player before it goes.
struct ProxyImageRun
{
    ProxyImageRun();
    ~ProxyImageRun();
    ProxyImageRun(const ProxyImageRun&) = delete;
    ProxyImageRun& operator=(const ProxyImageRun&) = delete;

    QString file(const QString& name) const { return folder.file(name); }

    SelfCheck::TemporaryFolder folder;
    std::unique_ptr<AudioRoutingControls> routing;
    std::unique_ptr<Engine> show;
    std::unique_ptr<VideoCanvas> canvas;
    std::unique_ptr<MultiTimeline> timeline;
};
