#pragma once
// Pixel memory the display server reads in place (System V shared memory): the window's frames
// are drawn straight into it, so showing a frame hands the server only the box to copy, with no
// copy of ours. Any thread.
#include <cstddef>

// Images of exactly this size (the window's client size) get shared memory from now on; 0, 0
// for none. Set by the window once it knows its display can read such memory.
void ShareImagesOfSize(int width, int height);
// Whether an image of this size gets shared memory.
bool SharedImageSize(int width, int height);
// A zeroed, page-aligned block of `bytes` in a segment of its own; null when the system refuses.
// The segment is marked for removal at once: it goes with the last process that detaches it,
// even after a crash.
void* AllocateSharedPixels(size_t bytes);
// Detaches a block from AllocateSharedPixels (null does nothing).
void FreeSharedPixels(void* pixels);
// The segment id of a block from AllocateSharedPixels and its size in bytes; -1 for other memory.
int SharedPixelsSegment(const void* pixels, size_t* bytes = nullptr);
