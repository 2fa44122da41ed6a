#pragma once

#include <cstddef>

// How the process's heap treats the large blocks a show allocates and frees all evening: decoded
// pictures, their converted copies, picture pools of players that come and go with each pass.
namespace HeapPolicy {

// Blocks of this size and more come straight from the system and go straight back when freed.
// Every picture (a 640x360 one in 4:2:0 is 337 KiB) lies above it; the show's records, status
// texts and audio chunks lie below it and stay with the allocator, which reuses them quickly.
constexpr std::size_t LargeBlockBytes = 256 * 1024;

// Gives every block of LargeBlockBytes or more back to the system when it is freed, from now on
// and on every thread. Without it the allocator raises its own bound to the largest block freed
// so far, after the first picture, and from then on keeps the freed pictures of each decoding
// thread's pool in memory that it never hands back: the show's resident memory grows pass after
// pass while what it really holds stays the same. Holds for the whole process; false when the
// system refused the setting.
bool giveLargeBlocksBack();

}
