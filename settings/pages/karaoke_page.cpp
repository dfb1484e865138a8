// The Karaoke page: how the karaoke screen looks, the singer camera, the vocal stem, the break
// music, online lyrics, the karaoke screen's button and a live camera preview.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "broadcast/camera.h"
#include "engine/deck_view.h"
#include "karaoke/karaoke_draw.h"
#include "karaoke/karaoke_screen.h"
#include "karaoke/karaoke_window.h"
#include "library/track_lists.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "screens/karaoke_panel.h"
#include "settings/pages/settings_pages.h"
#include "settings/settings_rows.h"
#include "ui/language.h"
#include "ui/modal.h"
#include "ui/widgets.h"

namespace {

// Widget ids for the page's controls. The five palette buttons take consecutive ids from
// kFirstPaletteId (3140 to 3144), below kTextSizeId.
constexpr int32_t kBackgroundId = 3130, kBackgroundFileId = 3134, kDimId = 3135, kBlurId = 3137;
constexpr int32_t kFirstPaletteId = 3140, kTextSizeId = 3146, kCountdownId = 3150, kShowNextId = 3152;
constexpr int32_t kMessageId = 3154, kCameraId = 3650, kCameraShowId = 3652, kMirrorId = 3654;
constexpr int32_t kVocalsId = 3160, kGuideId = 3164, kBreakListId = 3166, kOnlineId = 3170, kScreenId = 3172;

// Indexes into the label lists: kMovingColour and kVideoLoop are entries of kBackgroundLabels, and
// kVocalsGuide is the GUIDE entry of kVocalsLabels.
constexpr int32_t kMovingColour = 0, kVideoLoop = 2, kVocalsGuide = 1;
// The Darken stepper has 10 entries of 10% each (0% to 90%). The Guide stepper has 8 entries of
// 5%, each shown one step up, so 5% to 40%.
constexpr int kDimEntries = 10, kDimStep = 10, kGuideEntries = 8, kGuideStep = 5;
constexpr int kPalettes = 5;
constexpr float kPaletteGapDip = 4.0f, kPaletteHeightDip = 42.0f, kPaletteRowStepDip = 52.0f;
constexpr float kPaletteButtonSize = 9.0f, kSampleDy = 2.0f, kSampleHeightDip = 22.0f, kSampleSize = 13.0f;
constexpr float kPaletteNameDy = 20.0f, kPaletteNameHeightDip = 18.0f, kPaletteNameSize = 9.0f;
constexpr float kHelpUnderRowDip = 36.0f, kAfterHelpDip = 6.0f, kAfterLyricsHelpDip = 10.0f;
constexpr float kStatusHeightDip = 18.0f, kStatusStepDip = 20.0f, kStatusSize = 11.5f;
constexpr float kScreenButtonWidthDip = 230.0f, kScreenButtonHeightDip = 34.0f, kScreenButtonSize = 11.0f;
constexpr float kAfterScreenButtonDip = 48.0f;
constexpr float kPreviewMaxWidthDip = 300.0f, kPreviewMinWidthDip = 120.0f, kPreviewBottomDip = 84.0f;
constexpr float kPreviewHeaderDip = 34.0f, kPreviewRadius = 8.0f, kPreviewRingInsetDip = 4.0f;
constexpr float kPreviewTextSize = 11.5f, kPreviewLineDip = 16.0f, kPreviewTextInsetDip = 12.0f, kAfterPreviewDip = 8.0f;
constexpr float kFormatAboveDip = 8.0f;
// ListedCameras asks the system for cameras at most once in this many milliseconds, however often
// the page is drawn.
constexpr uint64_t kCameraListRefreshMs = 2000;

const std::vector<std::wstring> kBackgroundLabels = {L"MOVING COLOUR", L"PICTURE", L"VIDEO LOOP"};
const std::vector<std::wstring> kTextSizeLabels = {L"SMALL", L"MEDIUM", L"LARGE"};
const std::vector<std::wstring> kCameraShowLabels = {L"WHILE SOMEONE SINGS", L"ALL THE TIME"};
const std::vector<std::wstring> kVocalsLabels = {L"OFF", L"GUIDE", L"ON"};
// Indexed by percent / 5, so the 19 entries cover 0% to 90% and match PercentText's clamp.
constexpr const wchar_t* kPercentTexts[] = {L"0%",  L"5%",  L"10%", L"15%", L"20%", L"25%", L"30%", L"35%", L"40%",
                                            L"45%", L"50%", L"55%", L"60%", L"65%", L"70%", L"75%", L"80%", L"85%",
                                            L"90%"};
// Compared with CameraStatusText() to tell the starting state apart from a real status message.
constexpr const wchar_t* kStartingCamera = L"Starting the camera\u2026";

// The cameras as last listed; a camera is known by its link, shown by its name.
struct CameraList {
  // Filled from ListCameras(). CameraRows turns positions in this list into stepper entries,
  // offset by one.
  std::vector<CameraEntry> cameras;
  // MonotonicMs() at the last listing.
  uint64_t listedMs = 0;
  // False until the first listing, so the first call always lists, whatever listedMs holds.
  bool listed = false;
};
// Shared by ListedCameras and CameraRows for the whole session.
CameraList Cameras;

// The newest camera frame as a bitmap, kept while the drawing device lasts.
struct Preview {
  // Reused from frame to frame while its generation matches DeviceGeneration().
  std::shared_ptr<Bitmap> bitmap;
  // Pixel buffer that TakeCameraFrame fills. It is reused for each frame and passed to Replace or
  // CreateBitmapFromPixels.
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  // Passed by pointer to TakeCameraFrame. It is reset to 0 when the bitmap is dropped for a new
  // device.
  uint64_t serial = 0;
};
Preview CameraPreview;

// "0%" to "90%" in steps of 5, without making a string each frame.
const wchar_t* PercentText(int percent) { return kPercentTexts[std::clamp(percent, 0, 90) / 5]; }

// Converts each theme name from UTF-8 once, on the first call, into a function-local static. Later
// calls return the same array.
const std::array<std::wstring, kPalettes>& PaletteNames() {
  static const std::array<std::wstring, kPalettes> names = [] {
    std::array<std::wstring, kPalettes> n;
    for (int i = 0; i < kPalettes; ++i) n[i] = Utf8ToWide(kKaraokeThemes[i].name);
    return n;
  }();
  return names;
}

// Returns the cached list unless it has never been filled or is more than 2000 ms old. For
// example, listed at 4000 ms, a draw at 5500 reuses it and a draw at 6001 lists again.
const std::vector<CameraEntry>& ListedCameras() {
  const uint64_t now = MonotonicMs();
  if (!Cameras.listed || now - Cameras.listedMs > kCameraListRefreshMs) {
    Cameras.cameras = ListCameras();
    Cameras.listedMs = now;
    Cameras.listed = true;
  }
  return Cameras.cameras;
}

// The file, Darken and Soften rows appear only for Picture or Video loop; Moving colour returns
// right after the choice row.
void BackgroundRows() {
  RowLabel(L"Background");
  ChoiceRow(kBackgroundId, kBackgroundLabels, &Settings.Karaoke.Background);
  if (Settings.Karaoke.Background == kMovingColour) return;
  RowLabel(Settings.Karaoke.Background == kVideoLoop ? L"Video" : L"Picture");
  // Only the file's name is shown. Clicking the box queues the chooser instead of opening it while
  // drawing.
  const std::wstring file = FileNameOf(Settings.Karaoke.BackgroundFile);
  if (ValueBox(kBackgroundFileId, Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip}, &file,
               false))
    QueueDeferredAction(ChooseKaraokeBackground);
  // The value box is placed by hand, so the row step is added here.
  Cursor.y += kSettingsRowStepDip;
  RowLabel(L"Darken it");
  // Dim is stored as a percentage; the stepper entry is Dim / 10, clamped to 0..9. A stored 45
  // shows as entry 4 ("40%") and is only rewritten, as 40 or another multiple of 10, once the user
  // steps.
  int dim = std::clamp<int>(Settings.Karaoke.Dim / kDimStep, 0, kDimEntries - 1);
  if (StepperRow(kDimId, PercentText(dim * kDimStep), &dim, kDimEntries)) {
    Settings.Karaoke.Dim = dim * kDimStep;
    SaveSettings();
  }
  RowLabel(L"Soften it");
  ToggleRow(kBlurId, L"SHARP", L"BLURRED", &Settings.Karaoke.Blur);
}

// Each button is (controlWidth − 16) / 5 wide, and the four 4-dip gaps make up the 16. With
// controlWidth 316, buttons are 60 wide at offsets 0, 64, 128, 192 and 256, and the last one ends
// exactly at 316.
void PaletteButtons() {
  RowLabel(L"Words");
  const float width = (Cursor.controlWidth - 16) / kPalettes;
  for (int i = 0; i < kPalettes; ++i) {
    const KaraokeTheme& theme = kKaraokeThemes[i];
    // colourB is drawn as the sung colour and colourA as the colour still to sing. The sample word
    // is split at half width: "Sing" is right-aligned and "ing" left-aligned, so the two halves
    // meet in the middle.
    const Color sung = ColorOf(theme.colourB), toSing = ColorOf(theme.colourA);
    const Rc r{Cursor.controlX + (width + kPaletteGapDip) * i, Cursor.y, width, kPaletteHeightDip};
    // The button has no label of its own; the sample and the palette name are drawn over it
    // afterwards.
    if (Button(kFirstPaletteId + i, r, L"", sung, Settings.Karaoke.Palette == i, kPaletteButtonSize)) {
      Settings.Karaoke.Palette = i;
      SaveSettings();
    }
    const float half = r.w / 2;
    DrawText(L"Sing", Rc{r.x, r.y + kSampleDy, half, kSampleHeightDip}, kSampleSize, sung, kAlignRight, true,
             kFontSegoeUi);
    DrawText(L"ing", Rc{r.x + half, r.y + kSampleDy, half, kSampleHeightDip}, kSampleSize, toSing, kAlignLeft, true,
             kFontSegoeUi);
    DrawText(PaletteNames()[i], Rc{r.x, r.y + kPaletteNameDy, r.w, kPaletteNameHeightDip}, kPaletteNameSize,
             ColorOf(Pal.Dim), kAlignCenter, true, kFontBahnschrift);
  }
  Cursor.y += kPaletteRowStepDip;
}

// Entry 0 is "Off" ("No camera found" with none listed); then each camera by name, or by link
// when it has none.
std::wstring_view CameraEntryText(const std::vector<CameraEntry>& cameras, int entry) {
  if (entry == 0) return cameras.empty() ? L"No camera found" : L"Off";
  // Entry numbers are one more than list positions, because entry 0 is Off.
  const CameraEntry& camera = cameras[entry - 1];
  return camera.name.empty() ? camera.link : camera.name;
}

// The entry is 0 when the camera is off or none is listed. Otherwise it is the 1-based position of
// the camera whose link matches CameraDevice, or 1 when the saved device is not in the list. With
// cameras [A, B] and device B, entry is 2.
void CameraRows() {
  SectionHeader(L"CAMERA");
  const std::vector<CameraEntry>& cameras = ListedCameras();
  int entry = 0;
  if (Settings.CameraOn && !cameras.empty()) {
    entry = 1;
    for (size_t i = 0; i < cameras.size(); ++i)
      if (cameras[i].link == Settings.CameraDevice) {
        entry = static_cast<int>(i) + 1;
        break;
      }
  }
  RowLabel(L"Camera");
  // The stepper has one entry per camera plus Off.
  if (StepperRow(kCameraId, CameraEntryText(cameras, entry), &entry, static_cast<int>(cameras.size()) + 1)) {
    // Stepping to Off clears CameraOn but leaves CameraDevice as it was.
    Settings.CameraOn = entry > 0;
    if (entry > 0) Settings.CameraDevice = cameras[entry - 1].link;
    SaveSettings();
  }
  if (Settings.CameraOn && !cameras.empty()) {
    // The format the camera runs at, under its name; the line stays while it starts, so the rows
    // below do not move.
    Cursor.y -= kFormatAboveDip;
    DrawText(CameraFormatLabel(), Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kStatusHeightDip}, kStatusSize,
             ColorOf(Pal.Dim), kAlignLeft, false, kFontSegoeUi);
    Cursor.y += kStatusStepDip;
  }
  RowLabel(L"On the visualiser");
  ChoiceRow(kCameraShowId, kCameraShowLabels, &Settings.CameraShow);
  RowLabel(L"Picture");
  ToggleRow(kMirrorId, L"AS IT IS", L"MIRRORED", &Settings.CameraMirror);
  HelpLine(L"The singer appears live in the middle of the projector visualiser (F10).");
  // The status line appears only with the camera on. It is hidden when the status is empty or
  // still the starting message, so only other messages are drawn, in yellow.
  if (!Settings.CameraOn) return;
  const std::wstring status = CameraStatusText();
  if (status.empty() || status == kStartingCamera) return;
  DrawText(status, Rc{Cursor.columnX, Cursor.y, Cursor.columnWidth, kStatusHeightDip}, kStatusSize,
           ColorOf(Pal.Yellow), kAlignLeft, false, kFontSegoeUi);
  Cursor.y += kStatusStepDip;
}

void SingingRows() {
  SectionHeader(L"SINGING");
  RowLabel(L"Vocals");
  ChoiceRow(kVocalsId, kVocalsLabels, &Settings.KaraokeVocals);
  // Moves the cursor so the help line sits kHelpUnderRowDip below the row's top, allowing for the
  // row step the choice row already took.
  Cursor.y += kHelpUnderRowDip - kSettingsRowStepDip;
  HelpLine(L"Uses the AI stems. GUIDE keeps a quiet vocal to follow.");
  Cursor.y += kAfterHelpDip;
  if (Settings.KaraokeVocals == kVocalsGuide) {
    RowLabel(L"Guide level");
    // Guide is stored as a percentage. The entry is Guide / 5 − 1, clamped to 0..7: Guide 20 gives
    // entry 3 and shows "20%", and Guide 0 clamps to entry 0 and shows "5%". Saving writes (entry
    // + 1) × 5, so 5 to 40.
    int guide = std::clamp<int>(Settings.Guide / kGuideStep - 1, 0, kGuideEntries - 1);
    if (StepperRow(kGuideId, PercentText((guide + 1) * kGuideStep), &guide, kGuideEntries)) {
      Settings.Guide = (guide + 1) * kGuideStep;
      SaveSettings();
    }
  }
  // The user's lists follow the built-in ones; entry 0 is the Automix list (an empty name).
  const int userLists = std::max(0, static_cast<int>(TrackLists.size()) - kBuiltInListCount);
  int list = 0;
  // Matches the saved name against user lists only, and the first list with that name wins. A name
  // no longer present leaves list at 0, shown as the Automix list, but the setting changes only
  // when the user steps.
  for (int i = 0; i < userLists && !Settings.BreakList.empty(); ++i)
    if (TrackLists[kBuiltInListCount + i].name == Settings.BreakList) {
      list = i + 1;
      break;
    }
  RowLabel(L"Break music");
  const std::wstring_view listText =
      list == 0 ? std::wstring_view(L"The Automix list") : std::wstring_view(TrackLists[kBuiltInListCount + list - 1].name);
  if (StepperRow(kBreakListId, listText, &list, userLists + 1)) {
    // The Automix choice is stored as an empty name, matching the empty check in the search above.
    Settings.BreakList = list == 0 ? std::wstring() : TrackLists[kBuiltInListCount + list - 1].name;
    SaveSettings();
  }
  Cursor.y += kHelpUnderRowDip - kSettingsRowStepDip;
  HelpLine(L"BREAK \u266A in the karaoke panel plays it between singers.");
  Cursor.y += kAfterHelpDip;
}

void LyricsRows() {
  SectionHeader(L"LYRICS");
  RowLabel(L"Look online");
  ToggleRow(kOnlineId, L"WHEN I ASK", L"AUTOMATICALLY", &Settings.KaraokeOnline);
  HelpLine(L"Words beside the track (.lrc, .cdg) or in its tags come first.");
  HelpLines({L"Online lyrics come from LRCLIB, a free lyrics library (lrclib.net):", L"artist, title and length are sent."});
  Cursor.y += kAfterLyricsHelpDip;
  // Read every frame, so the label and highlight follow the screen however it was opened or
  // closed.
  const bool open = IsKaraokeScreenOpen();
  if (Button(kScreenId, Rc{Cursor.columnX, Cursor.y, kScreenButtonWidthDip, kScreenButtonHeightDip},
             open ? L"CLOSE KARAOKE SCREEN" : L"OPEN KARAOKE SCREEN", ColorOf(Pal.Pink), open, kScreenButtonSize))
    QueueDeferredAction(ToggleKaraokeScreen);
  Cursor.y += kAfterScreenButtonDip;
  HelpLine(L"F9 opens and closes it: full screen on a second display if there is one.");
}

// Takes the newest frame into the preview bitmap; a bitmap of an older device is made again.
void FollowCameraFrame() {
  Preview& p = CameraPreview;
  // A bitmap belongs to one drawing device. When the device generation has changed, the bitmap is
  // dropped before any use.
  if (p.bitmap && p.bitmap->generation != DeviceGeneration()) {
    p.bitmap.reset();
    p.serial = 0;  // take the frame again for the new device
  }
  // With no frame taken, the current bitmap stays as it is.
  if (!TakeCameraFrame(&p.pixels, &p.width, &p.height, &p.serial)) return;
  // Copies the new pixels into the existing image when possible. A new bitmap is made when there
  // is no bitmap or image, or when Replace returns false.
  if (p.bitmap && p.bitmap->image && p.bitmap->image->Replace(p.pixels.data(), p.width, p.height)) return;
  p.bitmap = CreateBitmapFromPixels(p.pixels.data(), p.width, p.height);
}

// A message in the preview box, wrapped onto as many centred lines as it needs.
void DrawBoxMessage(std::wstring_view text, Rc box, Color colour) {
  const float width = box.w - 2 * kPreviewTextInsetDip;
  // The text is translated before wrapping, so the line breaks are measured on the translated
  // words.
  const std::vector<std::wstring> lines = WrapText(Translate(text), kPreviewTextSize, width);
  // Centres the block vertically: three 16-dip lines start 24 dips above the box centre.
  float y = box.CenterY() - kPreviewLineDip * static_cast<float>(lines.size()) / 2;
  for (const std::wstring& line : lines) {
    DrawTextAsIs(line, Rc{box.x + kPreviewTextInsetDip, y, width, kPreviewLineDip}, kPreviewTextSize, colour,
                 kAlignCenter, false, kFontSegoeUi);
    y += kPreviewLineDip;
  }
}

// The preview is drawn only while the camera is on. It comes last in column 1 because its size
// depends on the room left below the other rows.
void CameraPreviewBox() {
  if (!Settings.CameraOn) return;
  // As large as the room left above the panel's foot allows; where there is too little the page
  // scrolls to a small one.
  const float room = Cursor.panel.Bottom() - kPreviewBottomDip - (Cursor.y + Cursor.scroll + kPreviewHeaderDip);
  float width = std::min(kPreviewMaxWidthDip, Cursor.columnWidth);
  // Nothing is drawn when the column is narrower than 120 dips. The negated comparison also
  // returns when width is NaN.
  if (!(width >= kPreviewMinWidthDip)) return;
  // The width is clamped between 120 and min(300, column width), and the height is always width ×
  // 9/16. With 135 dips of room, the box is 240 × 135.
  width = std::clamp(room * 16 / 9, kPreviewMinWidthDip, width);
  SectionHeader(L"CAMERA PREVIEW");
  const Rc box{Cursor.columnX, Cursor.y, width, width * 9 / 16};
  FillRoundedRect(box, kPreviewRadius, Color{0, 0, 0, 1});
  FollowCameraFrame();
  const std::wstring status = CameraStatusText();
  Preview& p = CameraPreview;
  // The picture is dropped while a camera starts, so the starting text shows and the old picture
  // does not reappear.
  if (status == kStartingCamera) p.bitmap.reset();  // not the last camera's picture once the next one opens
  // An error status is wrapped in yellow. A starting status, or having no bitmap yet, shows the
  // starting text. Otherwise the frame is drawn in a circle.
  if (!status.empty() && status != kStartingCamera) {
    DrawBoxMessage(status, box, ColorOf(Pal.Yellow));
  } else if (!p.bitmap || !status.empty()) {
    DrawText(kStartingCamera, box, kPreviewTextSize, ColorOf(Pal.Dim), kAlignCenter, false, kFontSegoeUi);
  } else {
    // The shorter side spans the circle; mirrored, the picture's left edge lands on the right.
    const float radius = box.h / 2 - kPreviewRingInsetDip, cx = box.CenterX(), cy = box.CenterY();
    // Fits the frame's shorter side to the circle's diameter. In a 240 × 135 box, radius = 63.5; a
    // 1280 × 720 frame scales by 127 / 720 ≈ 0.176, and its longer sides are cut off by the
    // circle.
    const float scale = 2 * radius / static_cast<float>(std::min(p.width, p.height));
    const float sx = Settings.CameraMirror ? -scale : scale;
    // The translation keeps the frame's centre on (cx, cy) for either sign of sx: at x = width / 2
    // the mapped x is exactly cx.
    const Affine place{sx, 0, 0, scale, cx - sx * p.width * 0.5f, cy - scale * p.height * 0.5f};
    DrawTarget()->FillEllipseWithBitmap(*p.bitmap->image, place, cx, cy, radius, radius, 1.0f);
    StrokeCircle(cx, cy, radius, ColorOf(Pal.Pink), 2);
  }
  StrokeRoundedRect(box, kPreviewRadius, ColorOf(Pal.Pink), 1);
  // The cursor moves past the box.
  Cursor.y += box.h + kAfterPreviewDip;
}

// The form starts with the message as shown: while it is the default, in the UI language. Saved
// unchanged it stays the default, which follows the language; an edited one is kept as typed.
void EditMessage() {
  std::wstring shown = KaraokeMessageShown(Settings.Karaoke.Message);
  std::vector<ModalField> fields{ModalField{.label = L"Message between singers", .value = shown, .masked = false}};
  OpenModal(L"Message between singers", std::move(fields), L"SAVE",
            [shown = Translate(kKaraokeDefaultMessage)](const std::vector<ModalField>& f) {
              // Nothing is saved if no field comes back.
              if (f.empty()) return;
              Settings.Karaoke.Message = f[0].value == shown ? std::wstring(kKaraokeDefaultMessage) : f[0].value;
              SaveSettings();
            });
}

}  // namespace

// Only the stored default text is translated; any other message is returned exactly as stored.
std::wstring KaraokeMessageShown(const std::wstring& message) {
  return message == kKaraokeDefaultMessage ? Translate(message) : message;
}

// Column 0 holds the screen's look and the camera; column 1 holds singing, lyrics and the preview.
// The message box queues EditMessage rather than opening the form while drawing.
void DrawKaraokePage() {
  BeginColumn(0);
  SectionHeader(L"THE SCREEN");
  BackgroundRows();
  PaletteButtons();
  RowLabel(L"Size");
  ChoiceRow(kTextSizeId, kTextSizeLabels, &Settings.Karaoke.TextSize);
  RowLabel(L"Count-in");
  ToggleRow(kCountdownId, L"OFF", L"DOTS ON THE BEAT", &Settings.Karaoke.Countdown);
  RowLabel(L"Who's next");
  ToggleRow(kShowNextId, L"DON'T SHOW", L"NEAR THE END", &Settings.Karaoke.ShowNext);
  RowLabel(L"Between singers");
  const std::wstring message = KaraokeMessageShown(Settings.Karaoke.Message);
  if (ValueBox(kMessageId, Rc{Cursor.controlX, Cursor.y, Cursor.controlWidth, kSettingsRowHeightDip}, &message, false))
    QueueDeferredAction(EditMessage);
  Cursor.y += kSettingsRowStepDip;
  CameraRows();

  BeginColumn(1);
  SingingRows();
  LyricsRows();
  CameraPreviewBox();
}
