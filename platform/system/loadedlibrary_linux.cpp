/*
 * Asks the dynamic linker which loaded file contains the address of a symbol.
 */
#include "platform/system/loadedlibrary.h"

#include <dlfcn.h>

QString loadedLibraryPath(const void* symbol)
{
    Dl_info info{};
    if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname)
        return {};
    return QString::fromLocal8Bit(info.dli_fname);
}
