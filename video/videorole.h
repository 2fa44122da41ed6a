#pragma once

// What a picture is composed for. It decides which back end a compositor asks for; a back end
// that is missing falls back to the CPU compositor, which every role can use.
enum class VideoRole {
    // A preview of its own (timeline editor, self-checks): the GPU preview surface.
    Plain,
    // The main window's small raster preview of the outputs, drawn by a renderer of its own.
    ControllerPreview,
    // A full-screen monitor output, rendering on a thread of its own.
    Monitor,
    // An off-screen renderer behind an NDI, DeckLink or UltraStudio sender, with its own device.
    Output,
};
