/*
 * Trims the glibc heap, asking for no spare space at its top.
 */
#include "platform/system/heappolicy.h"

#include <malloc.h>

namespace HeapPolicy {

void giveFreedPagesBack()
{
    malloc_trim(0);
}

}
