#pragma once

#include <QImage>
#include <QJsonObject>
#include <QtGlobal>

#include <functional>
#include <map>
#include <utility>

class QPainter;

// Layers of the lanes' bodies (waveform, gain envelope) drawn once as pictures and drawn again
// only when what they show changes: the lane's record, its waveform or how far the analysis
// has filled it, the zoom, scroll, width or lane height. A repaint of the timeline then copies
// the pictures instead of reading every pixel column's peaks and stroking every line again.
// GUI thread only.
class LanePictures
{
public:
    enum class Layer { Waveform, Envelope };

    // Everything a layer's picture depends on.
    struct Key
    {
        QJsonObject lane;
        const void* wave = nullptr;
        qsizetype peaks = -1;
        int span = 0;
        int height = 0;
        double start = 0; // timeline time at the lane area's left edge
        double end = 0; // and at its right edge
        bool operator==(const Key&) const = default;
    };

    // The layer's picture of a lane body of key.span x key.height; `draw` paints it anew, on a
    // transparent picture whose top left is the body's top left, when the key changed.
    const QImage& picture(Layer layer, int lane, const Key& key, const std::function<void(QPainter&)>& draw);

private:
    struct Entry
    {
        Key key;
        QImage image;
    };

    std::map<std::pair<Layer, int>, Entry> entries;
};
