#pragma once

#include <QString>

// The file a loaded shared library came from, found by one of its symbols; empty when unknown.
// Reports name it so that nobody mistakes which runtime a run used.
QString loadedLibraryPath(const void* symbol);
