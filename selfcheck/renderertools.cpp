#include "selfcheck/renderertools.h"

#include "media/proxycache.h"

namespace RendererTools {

QString find(const QString& name)
{
    return ProxyCache::tool(name);
}

}
