#pragma once
// The karaoke screen's look ([Karaoke] in settings.ini).
#include <cstdint>
#include <string>

inline constexpr const wchar_t* kKaraokeDefaultMessage = L"Want to sing? Ask the DJ!";

struct KaraokeSettings {
  int32_t Background = 0;
  std::wstring BackgroundFile;
  int32_t Dim = 45;  // percent
  bool Blur = true;
  int32_t Palette = 0;
  int32_t TextSize = 1;
  bool Countdown = true;
  bool ShowNext = true;
  std::wstring Message = kKaraokeDefaultMessage;  // shown in the UI language while unchanged
};
