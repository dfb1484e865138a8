/*
 * Builds the right-click menu for a browser row and carries out the entry picked from it.
 * TrackMenu copies the row's path, its position in the shown source and the shown list into a
 * TrackMenuTarget. TrackMenuEntries builds the entries from that target and stores into it the tag
 * strings it offered. The popup's callback captures the target by value and passes each chosen id
 * to RunTrackMenuCommand. Range ids carry an index as an offset from their range's start, and tag
 * ids are resolved against the strings stored at build time, so tags changed while the menu is
 * open do not shift the mapping.
 */
#include "screens/track_menu.h"

#include <algorithm>
#include <cwctype>

#include "base/palette.h"
#include "base/settings.h"
#include "base/track_info.h"
#include "engine/deck_commands.h"
#include "engine/deck_view.h"
#include "engine/sandbox.h"
#include "engine/side_slots.h"
#include "karaoke/karaoke_rotation.h"
#include "library/analysis_queue.h"
#include "library/list_tools.h"
#include "library/tag_editing.h"
#include "library/track_lists.h"
#include "library/track_view.h"
#include "platform/desktop_open.h"
#include "screens/karaoke_panel.h"
#include "screens/tag_forms.h"

namespace {

// Only the number of "Load on deck" entries depends on this; RunTrackMenuCommand accepts load ids
// for all four decks whatever the setting.
constexpr int kMenuDecksFour = 4, kMenuDecksTwo = 2;
constexpr int kMaxStars = 5;
// Indexed by star count, so rating 0 maps to "No rating" and rating 5 to five stars.
constexpr const wchar_t* kStarLabels[kMaxStars + 1] = {L"No rating", L"★", L"★★", L"★★★", L"★★★★", L"★★★★★"};

// Compares character by character after towlower, and only when the lengths match, so "Chill"
// equals "chill" but not "Chill ".
bool SameWithoutCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

// True when any of the track's own tags matches the offered tag, ignoring case.
bool HasTag(const std::vector<std::wstring>& own, const std::wstring& tag) {
  return std::any_of(own.begin(), own.end(), [&](const std::wstring& t) { return SameWithoutCase(t, tag); });
}

// "Remove from this list": only while that list is still shown and still holds the copied path at
// the row's position (the list may have changed while the menu was open).
void RemoveFromShownList(const TrackMenuTarget& target) {
  // A target with list -1 came from a view other than a list; the view must also still show that
  // same list.
  if (target.list < 0 || ViewKind != kViewList || ViewIndex != target.list) return;
  // The list index is checked again because lists may have been removed while the menu was open.
  if (static_cast<size_t>(target.list) >= TrackLists.size()) return;
  TrackList& list = TrackLists[static_cast<size_t>(target.list)];
  // RemovePathAt returns false when the entry at that position no longer holds the path, and then
  // nothing is saved or refreshed.
  if (!RemovePathAt(list.paths, target.position, target.path)) return;
  SaveList(list);
  RefreshShownList(target.list);
}

}  // namespace

std::vector<PopupMenuEntry> TrackMenuEntries(TrackMenuTarget& target) {
  const std::wstring& path = target.path;
  std::vector<PopupMenuEntry> menu;
  const int decks = Settings.FourDecks ? kMenuDecksFour : kMenuDecksTwo;
  for (int deck = 0; deck < decks; ++deck)
    menu.push_back(MenuEntry(L"Load on deck " + DeckLetter(deck), kTrackLoadFirst + static_cast<uint32_t>(deck)));
  menu.push_back(MenuSeparator());
  // An empty prelisten path never counts as a match, even for a row whose path is empty.
  const bool prelistened = !Prelisten.path.empty() && Prelisten.path == path;
  menu.push_back(MenuEntry(prelistened ? L"Stop prelisten" : L"Prelisten", kTrackPrelisten));
  menu.push_back(MenuSeparator());
  menu.push_back(MenuEntry(L"Add to Automix", kTrackAutomix));
  menu.push_back(MenuEntry(L"Add to Prepare", kTrackPrepare));
  // User lists follow the built-in ones, so the submenu appears only when at least one user list
  // exists. Its ids use the index across all lists, so the first user list gets kTrackListFirst +
  // kBuiltInListCount.
  if (TrackLists.size() > kBuiltInListCount) {
    PopupMenuEntry lists = MenuEntry(L"Add to playlist", 0);
    for (size_t i = kBuiltInListCount; i < TrackLists.size(); ++i)
      lists.submenu.push_back(MenuEntry(TrackLists[i].name, kTrackListFirst + static_cast<uint32_t>(i)));
    menu.push_back(std::move(lists));
  }
  PopupMenuEntry singers = MenuEntry(L"Karaoke: add for a singer", 0);
  // Capping at kTrackMenuMaxSingers keeps singer ids at 6000..6199, below kTrackNewSinger (6999).
  const size_t singerCount = std::min(Rotation.singers.size(), kTrackMenuMaxSingers);
  for (size_t i = 0; i < singerCount; ++i)
    singers.submenu.push_back(MenuEntry(Rotation.singers[i].name, kTrackSingerFirst + static_cast<uint32_t>(i)));
  // The separator is added only when singer names sit above "New singer…".
  if (singerCount > 0) singers.submenu.push_back(MenuSeparator());
  singers.submenu.push_back(MenuEntry(L"New singer…", kTrackNewSinger));
  menu.push_back(std::move(singers));

  // A track with no stored info is shown as rating 0 and colour 0.
  const TrackInfo* info = FindTrackInfo(path);
  PopupMenuEntry rating = MenuEntry(L"Rating", 0);
  for (int stars = 0; stars <= kMaxStars; ++stars)
    rating.submenu.push_back(MenuEntry(kStarLabels[stars], kTrackRatingFirst + static_cast<uint32_t>(stars), false,
                                       (info ? info->rating : 0) == stars));
  menu.push_back(std::move(rating));
  PopupMenuEntry colour = MenuEntry(L"Colour", 0);
  // A stored colour outside the table is clamped so that one entry is still marked; for example 99
  // becomes kTrackColourCount - 1.
  const int colourIndex = std::clamp(info ? info->color : 0, 0, kTrackColourCount - 1);
  for (const TrackColour& c : kTrackColours)
    colour.submenu.push_back(
        MenuEntry(c.name, kTrackColourFirst + static_cast<uint32_t>(c.index), false, c.index == colourIndex));
  menu.push_back(std::move(colour));

  PopupMenuEntry tags = MenuEntry(L"My Tag", 0);
  // Stored in the target so that RunTrackMenuCommand maps a tag id back to this same string. The
  // cap of 40 keeps tag ids at 5000..5039, below the singer range.
  target.tags = AllMyTags();
  if (target.tags.size() > kTrackMenuMaxTags) target.tags.resize(kTrackMenuMaxTags);
  const std::vector<std::wstring> own = SplitTags(info ? info->myTags : L"");
  for (size_t i = 0; i < target.tags.size(); ++i) {
    PopupMenuEntry entry = MenuEntry(target.tags[i], kTrackMyTagFirst + static_cast<uint32_t>(i), false,
                                     HasTag(own, target.tags[i]));
    tags.submenu.push_back(std::move(entry));
  }
  if (!target.tags.empty()) tags.submenu.push_back(MenuSeparator());
  tags.submenu.push_back(MenuEntry(L"Edit My Tags…", kTrackEditMyTags));
  menu.push_back(std::move(tags));
  menu.push_back(MenuEntry(L"Edit tags…", kTrackEditTags));
  menu.push_back(MenuSeparator());
  // Offered only when the menu was opened on a shown list.
  if (target.list >= 0) menu.push_back(MenuEntry(L"Remove from this list", kTrackRemoveFromList));
  menu.push_back(MenuEntry(L"Analyze", kTrackAnalyze));
  menu.push_back(MenuEntry(L"Show in folder", kTrackShowInFolder));
  return menu;
}

void RunTrackMenuCommand(const TrackMenuTarget& target, uint32_t id) {
  const std::wstring& path = target.path;
  // The ranges are tested in order; anything outside all of them falls through to the fixed ids in
  // the switch.
  if (id >= kTrackLoadFirst && id < kTrackLoadFirst + kMenuDecksFour) {
    LoadTrack(static_cast<int>(id - kTrackLoadFirst), path);
  } else if (id >= kTrackRatingFirst && id <= kTrackRatingFirst + kMaxStars) {
    RateTrack(path, static_cast<int32_t>(id - kTrackRatingFirst));
  } else if (id >= kTrackColourFirst && id < kTrackColourFirst + kTrackColourCount) {
    TrackInfoFor(path).color = static_cast<int32_t>(id - kTrackColourFirst);
    RebuildView();
  } else if (id >= kTrackListFirst && id < kTrackMyTagFirst) {
    AddToList(static_cast<int>(id - kTrackListFirst), path);
  } else if (id >= kTrackMyTagFirst && id < kTrackMyTagFirst + target.tags.size()) {
    ToggleMyTag(path, target.tags[id - kTrackMyTagFirst]);
  } else if (id >= kTrackSingerFirst && id < kTrackSingerFirst + kTrackMenuMaxSingers) {
    KaraokeAddSong(static_cast<int>(id - kTrackSingerFirst), path);
  } else {
    switch (id) {
      case kTrackPrelisten: TogglePrelisten(path); break;
      case kTrackAutomix: AddToList(kAutomixList, path); break;
      case kTrackPrepare: AddToList(kPrepareList, path); break;
      case kTrackNewSinger: KaraokeNewSinger(path); break;
      case kTrackEditMyTags: EditMyTags(path); break;
      case kTrackEditTags: EditTags(path); break;
      case kTrackRemoveFromList: RemoveFromShownList(target); break;
      case kTrackAnalyze: AnalysePaths({path}); break;
      case kTrackShowInFolder: ShowInFolder(path); break;
      // Unknown ids are ignored.
      default: break;
    }
  }
}

void TrackMenu(int file) {
  if (file < 0 || static_cast<size_t>(file) >= ViewItems.size()) return;
  TrackMenuTarget target;
  target.path = ViewItems[static_cast<size_t>(file)].path;
  // Kept so that removal can check that the list still holds this path at this position.
  target.position = ViewItems[static_cast<size_t>(file)].index;
  target.list = ViewKind == kViewList ? ViewIndex : -1;
  std::vector<PopupMenuEntry> menu = TrackMenuEntries(target);
  // The lambda owns its copy of the target, which stays valid after TrackMenu returns. The menu
  // takes the colour of the deck in the left side slot.
  ShowPopupMenu(std::move(menu), DeckColour(SideSlots[kLeftSide]),
                [target](uint32_t id) { RunTrackMenuCommand(target, id); });
}
