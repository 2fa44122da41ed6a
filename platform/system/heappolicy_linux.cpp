#include "platform/system/heappolicy.h"

#include <malloc.h>

namespace HeapPolicy {

bool giveLargeBlocksBack()
{
    // A bound set by the program stays fixed: glibc no longer raises it as blocks are freed.
    return mallopt(M_MMAP_THRESHOLD, int(LargeBlockBytes)) == 1;
}

}
