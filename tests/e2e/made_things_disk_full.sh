#!/usr/bin/env bash
# The real program with its data folder on a full file system of its own (a private tmpfs in a
# mount namespace): a loop captured into sampler pad 1, LATER on the deck's timed lyrics, SAVE AS
# PRESET "Rig" and EXPORT of the mapping cannot be written there. Each says its file (the lyrics by
# the track's name, not the cache file's) and the cause, and none claims to be done. The first
# three are kept: the status line and the question at closing name them, and once there is room
# the retry writes the pad's WAV with the slot in settings.ini pointing at it, the lyrics moved
# 0.1 s later, and the preset. Then, with the support folder full, a crash leaves no report, and
# the next start says what the crash left instead of a report that isn't there. Read off
# screenshots with tesseract.
# Labels: slow
# Cost: 90
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/private_mounts.sh"

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/main_window.sh"
need veldmix veldmix-tool Xvfb xwininfo xdotool import convert tesseract sox ffprobe
artifacts="$build/e2e-artifacts/made_things_disk_full"
rm -rf "$artifacts"
mkdir -p "$artifacts"
e2e_on_fail() { screen_shot "$artifacts/failed.png" 2>/dev/null; }
private_home
no_sound_server
data="$HOME/.local/share/Veldmix"
state="$HOME/.local/state/Veldmix"
trap '[ -n "${app_pid:-}" ] && kill -KILL "$app_pid" 2>/dev/null; umount -l "$data" "$state" 2>/dev/null; e2e_cleanup' EXIT

cp "$settings" "$work/settings.ini"
mkdir -p "$data" "$state"
mount -t tmpfs -o size=2m tmpfs "$data" || fail "no small file system could be mounted on $data"
cp "$work/settings.ini" "$settings"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 20 sine 440 vol 0.3 2>/dev/null || fail "sox could not make a track"
printf '[00:01.00]one\n[00:03.00]two\n[00:05.00]three\n' >"$work/tone.lrc"
printf '%d\t3012\n' $((0xF00075)) >"$data/midi.tsv"  # a key mapped: the preset has bytes to write
cp -a "$data" "$work/before"
dd if=/dev/zero of="$data/filler" bs=16k >/dev/null 2>&1  # every byte left is taken

start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 || fail "no virtual display could be started"
printf '%s\n' "$data/Set.vxmap" >"$work/answers"  # where EXPORT… writes the mapping
start_app() {
  VELDMIX_DIALOG_ANSWERS="$work/answers" "$app" "$work/tone.wav" >>"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for 30 window_shown || fail "the main window did not appear: $(tail -5 "$work/app.out")"
  fit_main_window --karaoke 2
  wait_for 30 deck_loaded A "$work/tone.wav" || fail "the track was not loaded on deck A"
}
start_app
status_is() { [[ $text == $1 ]]; }
status_says() { status_shows status_is "$1"; }  # status_says GLOB
shopt -s nocasematch

# --- Deck A's four beats captured into sampler pad 1 from the pad's menu ---
click tab.0.sampler
sleep 0.3
click sampler.0.0 3
click_word "Capture" 1
click_word "From" 1
# (tesseract may read "padt.wav")
status_says "*couldn't save pad?.wav*the disk is full*" || fail "after the capture the status line said: $text"
[[ $text != *Captured* ]] || fail "the capture was said to be done: $text"

# --- LATER on deck A's timed lyrics in the karaoke panel ---
click topbar.karaoke
sleep 1.5
click karaoke.later
status_says "*couldn't save the lyrics of*tone.wav*the disk is full*" || fail "after LATER the status line said: $text"
[[ $text != *.lrc* ]] || fail "LATER named the cache file: $text"
click topbar.karaoke

# --- SAVE AS PRESET "Rig" on the Controllers page ---
click topbar.settings
sleep 0.5
while read -r name x y w h; do at[$name]="$x $y $w $h"; done < <("$tool" layout "$ww" "$wh" --settings 4)
click id.3004
sleep 0.5
click id.3062
sleep 0.8
xdotool key --repeat 20 BackSpace
xdotool type --delay 40 'Rig'
press Return  # SAVE
status_says "*save preset*Rig*vxmap*disk is*full*" ||
  fail "after SAVE AS PRESET the status line said: $text"
click id.3064  # EXPORT…, answered from the answers file
status_says "*export the mapping to*Set*vxmap*disk is*full*" ||
  fail "after EXPORT the status line said: $text"
[ ! -e "$data/Set.vxmap" ] || fail "EXPORT left a file on the full disk"
press Escape
sleep 0.5

# The lasting notice, then the question at closing, name all three; Esc keeps the program open.
names_all() {  # (tesseract may read "pad1 .wav", "padt.wav" or "pad1.wayv")
  local t=${text// /}
  [[ $t == *pad?.w* && $t == *lyricsof*tone.wav* && $t == *Rig.vxmap* ]]
}
notice_is() { [[ $text == *"not saved"*"disk is full"* ]] && names_all; }
status_shows notice_is || fail "long after the changes the status line said: $text"
asks() { [[ $text == *"not saved"* && $text == *"the disk is full"* && $text == *"TRY AGAIN"* ]] && names_all; }
close_asks_and_stays
[ ! -e "$data/Samples/pad1.wav" ] && [ ! -e "$data/Controllers/Rig.vxmap" ] || fail "a file was written on the full disk"

# --- Room again: the retry writes them all, and closing asks nothing ---
rm "$data/filler"
lyrics_later() {  # the cached lyrics hold tone.lrc's lines 0.1 s later
  local f
  for f in "$data/Lyrics/"*.lrc; do
    grep -q '^\[00:01\.10\]one$' "$f" && grep -q '^\[00:05\.10\]three$' "$f" && return 0
  done
  return 1
}
saved_all() {
  [ -s "$data/Samples/pad1.wav" ] && grep -qx "Slot0=$data/Samples/pad1.wav" "$data/settings.ini" &&
    lyrics_later && [ "$(cat "$data/Controllers/Rig.vxmap" 2>/dev/null)" = "$(cat "$data/midi.tsv")" ]
}
wait_for 30 saved_all || fail "the retry did not write them all: $(ls -R "$data"; grep Slot0 "$data/settings.ini")"
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$data/Samples/pad1.wav")
awk -v s="$seconds" 'BEGIN { exit !(s > 0.5 && s <= 60) }' || fail "pad1.wav holds $seconds s"
press alt+F4
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not close once all was saved"
wait "$app_pid" || fail "the program ended with $?"
app_pid=
saved_all || fail "closing lost a saved change"

# --- A crash with the support folder full: no report, and the next start says what there is ---
mount -t tmpfs -o size=1m tmpfs "$state" || fail "no small file system could be mounted on $state"
start_app
dd if=/dev/zero of="$state/filler" bs=4k >/dev/null 2>&1
kill -SEGV "$app_pid"
wait "$app_pid"
code=$?
app_pid=
[ "$code" = 139 ] || fail "SIGSEGV ended the program with $code, not 139"
[ -e "$state/last-crash" ] || fail "the crash left no marker"
[ -z "$(find "$state" -name '*.dmp' -size +0)" ] || fail "a crash report was written on the full disk"
logged=0
grep -q "CRASH: " "$state/Veldmix.log" && logged=1
rm "$state/filler"
VELDMIX_DIALOG_ANSWERS="$work/answers" "$app" "$work/tone.wav" >>"$work/app.out" 2>&1 &
app_pid=$!
wait_for 30 window_shown || fail "the main window did not appear after the crash"
# The notice shows for 9 s from the start, before the window is fitted: the top of the screen.
kept="*no crash report could be saved*nor a line in the log*"
[ "$logged" = 1 ] && kept="*no crash report could be saved*the log tells*"
BURST_SECONDS=20 burst_reads 1920 400 0 0 status_is "$kept" || fail "after the crash the start said: $text"
echo "crash lines in the log: $logged"
press alt+F4
wait_for 30 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not close"
app_pid=
echo "made_things_disk_full: PASS"
