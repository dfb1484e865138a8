#pragma once
// Frames put on an X11 window straight from the shared memory they were drawn in (MIT-SHM):
// the server copies the changed box, nothing is converted or copied on our side. UI thread.
#include "platform/draw_surface.h"

struct SDL_Window;

// Readies putting frames on the window; false when its display cannot read our shared memory
// (not X11, a remote server, another pixel layout). Images of the window's size then get shared
// memory (platform/shared_pixels.h).
bool StartSharedPresent(SDL_Window* window);
// The window's new client size: frames made at it from now on are shared (while started).
void SharedPresentResized(int width, int height);
// Lets the server's attachment go; frames are presented another way from now on.
void StopSharedPresent();
// Puts the box of the frame on the window and returns once the server has read it (the next
// frame is drawn into the same pixels); false when the frame is not in shared memory or the put
// failed, when the caller presents it another way.
bool PutSharedFrame(const PixelView& image, const PixelBox& box);
