#pragma once

#include <QJsonArray>
#include <QScrollArea>

class Engine;
class QListWidget;

// The window's "Screens / Outputs" page: the project's output records, one line each, with Add
// and Edit through the output editor. Each saved edit goes into the engine's project at once
// and is announced with Engine::changed; a cancelled editor changes nothing. GUI thread only.
class OutputsPage : public QScrollArea
{
public:
    // `dialogParent` (the window) owns the editor while it is open.
    OutputsPage(Engine& engine, QWidget* dialogParent);

    // One line of the list: name, kind and the output's picture format.
    static QString lineFor(const QJsonObject& output);

protected:
    // The page shows the project as it is whenever it comes into view, so that a line always
    // stands for the record an Edit would change.
    void showEvent(QShowEvent* event) override;

private:
    QJsonArray outputs() const;
    void fill();
    void add();
    void edit();
    void store(const QJsonArray& changed);

    Engine& engine;
    QWidget* dialogParent;
    QListWidget* list = nullptr;
};
