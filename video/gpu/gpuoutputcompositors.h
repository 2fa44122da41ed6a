#pragma once

// Makes the off-screen output compositors and the controller preview render on GPU output
// renderers of their own from now on, where such a renderer can start. Called once by the
// program at start, before any window or output route is made.
void installGpuOutputCompositors();
