#!/usr/bin/env bash
# The real program with its data folder on a full file system of its own (a private tmpfs in a
# mount namespace): a key learned for a button and a track added to Prepare cannot be saved. The
# learn says the mapping wasn't saved (not that the key is mapped), the status line keeps naming
# what is unsaved and why, midi.tsv and Prepare.m3u8 stay byte for byte, closing asks about them,
# and TRY AGAIN once there is room saves both and closes. Read off screenshots with tesseract.
# Labels: slow
# Cost: 50
set -uo pipefail

if [ -z "${VELDMIX_PRIVATE_MOUNTS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then ns=(unshare --mount --propagation private); else ns=(unshare --map-root-user --mount); fi
  VELDMIX_PRIVATE_MOUNTS=1 exec "${ns[@]}" bash "$0" "$@"
  echo "unsaved_files_disk_full: FAIL: no mount namespace could be made (unshare)" >&2
  exit 1
fi

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/main_window.sh"
need veldmix veldmix-tool Xvfb xwininfo xdotool import convert tesseract sox
artifacts="$build/e2e-artifacts/unsaved_files_disk_full"
rm -rf "$artifacts"
mkdir -p "$artifacts"
e2e_on_fail() { cp "$work"/burst*.png "$artifacts/" 2>/dev/null; screen_shot "$artifacts/failed.png" 2>/dev/null; }
private_home
no_sound_server
data="$HOME/.local/share/Veldmix"
trap '[ -n "${app_pid:-}" ] && kill -KILL "$app_pid" 2>/dev/null; umount -l "$data" 2>/dev/null; e2e_cleanup' EXIT
readonly kKeyQ=$((0xF00051))  # a keyboard mapping's key: the virtual-key code with 0xF00000

cp "$settings" "$work/settings.ini"
mkdir -p "$data"
mount -t tmpfs -o size=2m tmpfs "$data" || fail "no small file system could be mounted on $data"
cp "$work/settings.ini" "$settings"
mkdir -p "$data/Lists"
printf '#EXTM3U\n/music/kept.mp3\n' >"$data/Lists/Prepare.m3u8"
printf '%d\t3012\n' $((0xF00075)) >"$data/midi.tsv"
cp "$data/Lists/Prepare.m3u8" "$work/prepare.before"
cp "$data/midi.tsv" "$work/midi.before"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 20 sine 440 vol 0.3 2>/dev/null || fail "sox could not make a track"
dd if=/dev/zero of="$data/filler" bs=16k >/dev/null 2>&1  # every byte left is taken

start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 || fail "no virtual display could be started"
"$app" "$work/tone.wav" >>"$work/app.out" 2>&1 &
app_pid=$!
wait_for 30 window_shown || fail "the main window did not appear: $(tail -5 "$work/app.out")"
fit_main_window
wait_for 30 deck_loaded A "$work/tone.wav" || fail "the track was not loaded on deck A"
status_is() { [[ $text == $1 ]]; }
# status_says GLOB: one of the pictures taken of the status line reads so.
status_says() { BURST_SECONDS=30 burst_reads 1200 60 $((wx + ww / 2 - 600)) $((wy + 80)) status_is "$1"; }
question() { read_text 900 420 $((wx + ww / 2 - 450)) $((wy + wh / 2 - 210)); }
asks() {
  local words
  for words in "not saved" "Prepare" "midi.tsv" "the disk is full" "TRY AGAIN"; do
    [[ $text == *"$words"* ]] || return 1
  done
}
shopt -s nocasematch

# --- A key learned for deck B's PLAY ---
click topbar.midi
wait_for 10 learn_shows lit || fail "MIDI did not light up for learning"
click play.1
press q
status_says "*couldn't save the controller mapping*the disk is full*" ||
  fail "after learning Q the status line said: $text"
click topbar.midi
wait_for 10 learn_shows dark || fail "MIDI stayed lit after learning ended"

# --- Deck A's track added to Prepare from the deck's menu ---
click header.0 3
click_word "Prepare" 1
status_says "*Prepare.m3u8*the disk is full*" || fail "after Add to Prepare the status line said: $text"

# The notice stays past any message's own time while the files are unsaved.
sleep 12
text=$(read_text 1200 60 $((wx + ww / 2 - 600)) $((wy + 80)))
asks_status() { [[ $text == *"not saved"*"disk is full"* && $text == *"Prepare.m3u8"* && $text == *"midi.tsv"* ]]; }
asks_status || fail "12 s later the status line said: $text"
cmp -s "$data/midi.tsv" "$work/midi.before" || fail "midi.tsv changed on the full disk"
cmp -s "$data/Lists/Prepare.m3u8" "$work/prepare.before" || fail "Prepare.m3u8 changed on the full disk"

press alt+F4
wait_for 30 eval 'text=$(question); asks' || fail "closing did not ask about the unsaved files: $text"
screen_shot "$artifacts/asked.png"
rm "$data/filler"
press Return  # TRY AGAIN, now with room
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not close after TRY AGAIN"
wait "$app_pid" || fail "the program ended with $?"
app_pid=
grep -qP "^$kKeyQ\t" "$data/midi.tsv" || fail "the learned key was not saved: $(cat "$data/midi.tsv")"
head -n 2 "$data/midi.tsv" | grep -qP "^$((0xF00075))\t3012$" || grep -qP "^$((0xF00075))\t3012$" "$data/midi.tsv" ||
  fail "the earlier mapping was lost: $(cat "$data/midi.tsv")"
[ "$(cat "$data/Lists/Prepare.m3u8")" = "$(printf '#EXTM3U\n/music/kept.mp3\n%s' "$work/tone.wav")" ] ||
  fail "Prepare.m3u8 holds: $(cat "$data/Lists/Prepare.m3u8")"
echo "unsaved_files_disk_full: PASS"
