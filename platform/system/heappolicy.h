#pragma once

// How the process's heap treats the pictures a show allocates and frees all evening: decoded
// pictures, their converted copies, picture pools of players that come and go with each pass.
namespace HeapPolicy {

// Hands the pages of every freed block back to the system, in every arena of the heap. The
// allocator keeps each decoding thread's freed pictures in that thread's arena for reuse and
// returns only the free end of an arena by itself: over a show of passes coming and going the
// resident memory grows while what the show really holds stays the same. Walks the whole heap
// (each arena locked in turn, for about a millisecond); not for a thread that feeds a card.
void giveFreedPagesBack();

}
