#pragma once

class QJsonObject;
class QVideoFrame;

// What the output routes ask of the main window's controller preview, which shows one of the
// outputs. GUI thread.
class OutputPreview
{
public:
    virtual ~OutputPreview() = default;
    // Whether the preview shows the picture of a sender output (which carries its effects).
    virtual void setOutputPreviewEnabled(bool enabled) = 0;
    // Warms the preview's renderer with the coming picture while a pass prepares its first one;
    // true once the preview is warm.
    virtual bool prepareControllerScene(const QVideoFrame& frame, const QJsonObject& composition) = 0;
};
