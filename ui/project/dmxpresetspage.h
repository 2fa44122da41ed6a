#pragma once

#include <QJsonArray>
#include <QScrollArea>

class Engine;
class QListWidget;

// The sidebar's DMX marker page: the project's DMX presets, which the timeline places on cues.
// Add and Edit run the DMX marker editor, Duplicate copies a preset under a new id. Every
// stored change goes at once into the engine's project as `dmxPresets`, followed by
// Engine::changed. The page always works on the engine's current list and follows changes made
// elsewhere (a preset made in the timeline dialog), so an edit here never writes back an older
// list over them. GUI thread only.
class DmxPresetsPage : public QScrollArea
{
public:
    explicit DmxPresetsPage(Engine& engine);

private:
    QJsonArray presets() const;
    void refill();
    void add();
    void edit();
    void duplicate();
    void store(const QJsonArray& changed);

    Engine& engine;
    QListWidget* list = nullptr;
    QJsonArray shown;
};
