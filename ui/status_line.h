#pragma once
// The status pill: draws the status message (base/status_message.h) translated into the UI
// language, until it expires. UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status_message.h"

// Draws the message, centred across a window windowWidth DIPs wide, while it shows. Called by the
// frame routine after the overlays; the At form takes the clock.
void DrawStatusLine(float windowWidth);
void DrawStatusLineAt(float windowWidth, uint64_t nowMs);
// The lines the pill shows `text` in for a window that wide: one, or two when one would not fit;
// a folder path that still does not fit loses its middle, the words and file names stay whole.
std::vector<std::wstring> StatusPillLines(const std::wstring& text, float windowWidth);
