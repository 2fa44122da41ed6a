#pragma once

#include <QQuickItem>
#include <QSize>

#include <memory>

class QRhiTexture;

// A finished picture that a renderer hands to a scene as a texture, shared by reference: the
// item and every scene-graph node showing it hold the record, and the texture lives while any
// of them (or the producer) does. A texture is shown only by a scene on the QRhi that made it.
struct SharedOutputTexture
{
    std::shared_ptr<QRhiTexture> texture;
    QSize size;
};

// The scene's "SharedOutputTexture" element: draws the texture of its record fitted into the
// item with its aspect ratio kept, or nothing without one. setTexture on the GUI thread;
// updatePaintNode on the render thread while the GUI thread waits.
class SharedOutputTextureItem : public QQuickItem
{
    Q_OBJECT

public:
    explicit SharedOutputTextureItem(QQuickItem* parent = nullptr);

    // A null texture removes the picture; the same texture and size again only redraws it.
    void setTexture(std::shared_ptr<QRhiTexture> texture, QSize size);
    bool hasTexture() const { return record != nullptr; }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    std::shared_ptr<const SharedOutputTexture> record;
};

// Registers the scene's own QML module (TrevaskLumorin 1.0) once per process; every host calls
// it before it loads the scene.
void registerGpuOutputTypes();
