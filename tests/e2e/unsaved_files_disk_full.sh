#!/usr/bin/env bash
# The real program with its data folder on a full file system of its own (a private tmpfs in a
# mount namespace). Five changes cannot be saved there: a key learned for a button, a track added to
# Prepare, a new smart crate, a macro saved from its editor, and a new karaoke singer.
# Each says that its file was not saved and why, the status line keeps naming every unsaved file
# and the cause, the files stay byte for byte, and closing asks naming them all. Esc keeps the
# program open; once there is room the retry saves every one of them without a word from the user,
# and closing then asks nothing. Restarted on the disk full again, a key learned is asked about at
# close, and TRY AGAIN with room saves it with everything the restart read back. Restarted full with
# nothing changed, closing asks nothing; a stop signal that drops a key learned logs the file it
# dropped. Read off screenshots with tesseract.
# Labels: slow
# Cost: 80
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/private_mounts.sh"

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
printf 'Deep\tdeep\n' >"$data/crates.tsv"
cp -a "$data" "$work/before"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 20 sine 440 vol 0.3 2>/dev/null || fail "sox could not make a track"
dd if=/dev/zero of="$data/filler" bs=16k >/dev/null 2>&1  # every byte left is taken

start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 || fail "no virtual display could be started"
start_app() {
  "$app" "$work/tone.wav" >>"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for 30 window_shown || fail "the main window did not appear: $(tail -5 "$work/app.out")"
  fit_main_window --folders 0 --crates 1 --karaoke 0
  wait_for 30 deck_loaded A "$work/tone.wav" || fail "the track was not loaded on deck A"
}
start_app
status_is() { [[ $text == $1 ]]; }
status_says() { status_shows status_is "$1"; }  # status_says GLOB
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

# --- A new smart crate from the sidebar's + ---
click crates.plus
sleep 0.5
xdotool type --delay 40 'Night'
press Return  # CREATE
status_says "*crates.tsv*the disk is full*" || fail "after the new crate the status line said: $text"

# --- The first macro's name changed in its editor ---
click macros
sleep 0.8
click macros.edit.0
sleep 0.8
xdotool type --delay 40 ' X'
press Return  # SAVE
status_says "*Couldn't save the macro to settings*ini*the disk is full*" || fail "after SAVE the status line said: $text"
press Escape

# --- A new singer from the karaoke panel's + SINGER ---
click topbar.karaoke
sleep 0.8
click karaoke.addsinger
sleep 0.8
xdotool type --delay 40 'Bea'
press Return  # ADD
status_says "*karaoke.tsv*the disk is full*" || fail "after the new singer the status line said: $text"

# Once the last failure's own message is gone, the lasting notice names every unsaved file.
unsaved_files=(midi.tsv Prepare.m3u8 crates.tsv karaoke.tsv settings.ini)
names_all() {  # (tesseract may read "crates .tsv")
  local name
  for name in "${unsaved_files[@]}"; do [[ ${text// /} == *"$name"* ]] || return 1; done
}
notice_is() { [[ $text == *"not saved"*"disk is full"* ]] && names_all; }
status_shows notice_is || fail "long after the changes the status line said: $text"
for f in midi.tsv Lists/Prepare.m3u8 crates.tsv settings.ini; do
  cmp -s "$data/$f" "$work/before/$f" || fail "$f changed on the full disk"
done
[ ! -e "$data/karaoke.tsv" ] || fail "karaoke.tsv was made on the full disk: $(cat "$data/karaoke.tsv")"

asks() { [[ $text == *"not saved"* && $text == *"the disk is full"* && $text == *"TRY AGAIN"* ]] && names_all; }
close_asks_and_stays

# --- Room again: the retry saves every file, and closing asks nothing ---
rm "$data/filler"
saved_all() {
  grep -qP "^$kKeyQ\t" "$data/midi.tsv" &&
    [ "$(cat "$data/Lists/Prepare.m3u8")" = "$(printf '#EXTM3U\n/music/kept.mp3\n%s' "$work/tone.wav")" ] &&
    grep -qP '^Night\t' "$data/crates.tsv" && grep -qP '^singer\tBea$' "$data/karaoke.tsv" &&
    grep -qx 'Name0=ECHO OUT X' "$data/settings.ini"
}
wait_for 30 saved_all || fail "the retry did not save them all: $(cat "$data/midi.tsv" "$data/crates.tsv" \
  "$data/karaoke.tsv" 2>&1; grep Name0 "$data/settings.ini")"
grep -qP "^$((0xF00075))\t3012$" "$data/midi.tsv" || fail "the earlier mapping was lost: $(cat "$data/midi.tsv")"
grep -qP '^Deep\tdeep$' "$data/crates.tsv" || fail "the earlier crate was lost: $(cat "$data/crates.tsv")"
press alt+F4
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not close once all was saved"
wait "$app_pid" || fail "the program ended with $?"
app_pid=
saved_all || fail "closing lost a saved change"

# --- Restarted on the disk full again: a key learned for deck A's PLAY and the decks to load next
# time are asked about, and TRY AGAIN saves them with what the restart read back ---
sed -i '/^DeckAPath=/d' "$data/settings.ini"
dd if=/dev/zero of="$data/filler" bs=16k >/dev/null 2>&1
start_app
click topbar.midi
wait_for 10 learn_shows lit || fail "MIDI did not light up for learning"
click play.0
press w
status_says "*couldn't save the controller mapping*the disk is full*" ||
  fail "after learning W the status line said: $text"
click topbar.midi
unsaved_files=(midi.tsv settings.ini)
press alt+F4
wait_for 30 eval 'text=$(question); asks' || fail "closing did not ask about midi.tsv and the session: $text"
rm "$data/filler"
press Return  # TRY AGAIN, now with room
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not close after TRY AGAIN"
wait "$app_pid" || fail "the program ended with $?"
app_pid=
grep -qP "^$((0xF00057))\t" "$data/midi.tsv" || fail "the key learned last was not saved: $(cat "$data/midi.tsv")"
grep -qx "DeckAPath=$work/tone.wav" "$data/settings.ini" || fail "the decks were not saved: $(grep Deck "$data/settings.ini")"

grep -qP "^$kKeyQ\t" "$data/midi.tsv" || fail "the key learned before the restart was lost: $(cat "$data/midi.tsv")"
saved_all || fail "the restart lost a saved change: $(cat "$data/crates.tsv" "$data/karaoke.tsv")"

# --- Restarted on the disk full with nothing changed: closing asks nothing, and no file is written
# again the same ---
dd if=/dev/zero of="$data/filler" bs=16k >/dev/null 2>&1
cp -a "$data/settings.ini" "$work/settings.kept"
start_app
press alt+F4
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "closing with nothing changed asked: $(question)"
wait "$app_pid" || fail "the program ended with $?"
app_pid=
cmp -s "$data/settings.ini" "$work/settings.kept" || fail "settings.ini changed with nothing changed"

# --- A stop signal with a change unsaved: the log names what was dropped ---
start_app
click topbar.midi
wait_for 10 learn_shows lit || fail "MIDI did not light up for learning"
click play.0
press e
status_says "*couldn't save the controller mapping*the disk is full*" ||
  fail "after learning E the status line said: $text"
kill -TERM "$app_pid"
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the stop signal did not close the program"
app_pid=
log_has "Closed without saving midi.tsv (the disk is full)" ||
  fail "the log does not name what the stop signal dropped: $(grep -i "without saving\|closed" "$log" | tail -3)"
echo "unsaved_files_disk_full: PASS"
