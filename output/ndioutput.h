#pragma once

#include "output/ndiruntime.h"

#include <QImage>
#include <QString>

// One open NDI sender of an external output's worker. The worker's audio thread sends audio on
// the same sender through handle(); the worker stops that thread before close().
class NdiOutput
{
public:
    ~NdiOutput() { close(); }

    // Creates the sender named `name` (UTF-8, no groups, no clocking by the runtime). False
    // leaves nothing open.
    bool open(Ndi& runtime, const QByteArray& name, bool asynchronous);
    bool isOpen() const { return sender != nullptr; }
    bool asynchronous() const { return async; }
    NDIlib_send_instance_type handle() const { return sender; }

    // Sends one composed frame of width x height. An asynchronous send keeps the image alive
    // until the next send or close, because the runtime still reads its pixels.
    void send(const QImage& frame, uint32_t fourCC, double fps, qint64 ptsUs);
    int connections();
    void close();

    // The pixel code of a composed frame: packed 4:2:2 as it is, otherwise RGBA or BGRA when
    // transparency is kept (noBackground), else RGBX or BGRX by memory order.
    static uint32_t fourCCFor(const QImage& frame, bool noBackground);
    // Frames in any other memory layout are converted once to one the runtime takes.
    static QImage sendable(const QImage& frame, bool noBackground);

private:
    Ndi* runtime = nullptr;
    NDIlib_send_instance_type sender = nullptr;
    bool async = false;
    QImage held;
};
