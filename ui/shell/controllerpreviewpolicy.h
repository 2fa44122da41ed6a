#pragma once

// Whether the controller preview may render on a surface of its own: video is composed on the
// GPU in this run and LUMORIN_CONTROLLER_RASTER_PREVIEW is unset or 1. The window asks for it
// only with a cue runtime; the window lifecycle check reports what was asked.
bool controllerRasterPreviewAllowed();
