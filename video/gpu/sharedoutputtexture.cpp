/*
 * Shows a texture made elsewhere in a Qt Quick scene without copying it. setTexture swaps in a new
 * immutable record when the texture or size changes and asks for a repaint; updatePaintNode then
 * wraps the OpenGL texture in a node that holds the same record. Comparing record pointers is
 * enough to tell whether the node still fits.
 */
#include "video/gpu/sharedoutputtexture.h"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QtQuick/qsgtexture_platform.h>
#include <QtQml/qqml.h>
#include <rhi/qrhi.h>

#include <mutex>

namespace {

// Keeps the record alive while the scene graph draws it; the wrapper texture goes first.
class TextureNode : public QSGSimpleTextureNode
{
public:
    TextureNode(std::shared_ptr<const SharedOutputTexture> shown, QSGTexture* wrapped)
        : record(std::move(shown))
    {
        setTexture(wrapped);
        setFiltering(QSGTexture::Linear);
    }
    // The wrapper is deleted here because members are destroyed only after this body, so the
    // record still holds the texture. Ownership is switched off so that the base class does not
    // delete the wrapper a second time.
    ~TextureNode() override
    {
        QSGTexture* wrapped = texture();
        setOwnsTexture(false);
        delete wrapped;
    }

    const std::shared_ptr<const SharedOutputTexture> record;
};

}

SharedOutputTextureItem::SharedOutputTextureItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void SharedOutputTextureItem::setTexture(std::shared_ptr<QRhiTexture> texture, QSize size)
{
    if (!texture)
        record.reset();
    else if (!record || record->texture != texture || record->size != size)
        record = std::make_shared<const SharedOutputTexture>(SharedOutputTexture { std::move(texture), size });
    // Needed even for an unchanged record, since the picture inside the texture may be new.
    update();
}

QSGNode* SharedOutputTextureItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<TextureNode*>(old);
    QQuickWindow* scene = window();
    // A texture of another QRhi cannot be sampled here; the scene graph runs on OpenGL.
    if (!record || !scene || !scene->rhi() || record->texture->rhi() != scene->rhi()
        || scene->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
        // Returning null tells the scene graph that the item has no node, so the old one must be
        // deleted here first.
        delete node;
        return nullptr;
    }
    if (!node || node->record != record) {
        delete node;
        node = nullptr;
        // A wrapper that leaves the texture to its record.
        const auto name = GLuint(record->texture->nativeTexture().object);
        QSGTexture* wrapped = QNativeInterface::QSGOpenGLTexture::fromNative(name, scene, record->size,
                                                                             QQuickWindow::TextureHasAlphaChannel);
        // The old node is already deleted at this point, so the item stays blank until a later
        // update succeeds.
        if (!wrapped)
            return nullptr;
        node = new TextureNode(record, wrapped);
    }
    // Scales to fit and centres the rest: 1920 x 1080 in an 800 x 600 item becomes 800 x 450 with
    // 75 above and below.
    const QSizeF fitted = QSizeF(record->size).scaled(size(), Qt::KeepAspectRatio);
    node->setRect(QRectF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0, fitted.width(),
                         fitted.height()));
    // New content may have been written into the same texture.
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
}

void registerGpuOutputTypes()
{
    static std::once_flag once;
    std::call_once(once, [] { qmlRegisterType<SharedOutputTextureItem>("TrevaskLumorin", 1, 0, "SharedOutputTexture"); });
}
