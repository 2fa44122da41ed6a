#include "platform/decklink/decklinkapi.h"
#include "platform/decklink/virtualdecklink.h"

namespace DeckLinkApi {

// The one place that picks the back end. This platform has no DeckLink driver; the virtual
// devices exist only when a test names a folder for them.
std::unique_ptr<System> deckLinkSystem()
{
    const QString folder = qEnvironmentVariable("LUMORIN_VIRTUAL_DECKLINK_DIR");
    if (!folder.isEmpty())
        return std::make_unique<VirtualDeckLink::System>(folder);
    return nullptr;
}

}
