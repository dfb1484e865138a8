#!/usr/bin/env bash
# veldmix-tool commands that write, with the data and music folders on a small file system of
# their own that is full (a private tmpfs in a mount namespace), and with a file size limit of 0
# (ulimit -f 0, SIGXFSZ ignored): each exits non-zero naming the file and the cause, and every
# file that was there before is still whole. A video recording that can't finish its file fails too,
# and a library that is a link leading nowhere is named as such, and left as it is.
# Cost: 20
set -uo pipefail

private_mounts_may_skip=1
source "$(dirname "${BASH_SOURCE[0]}")/../support/private_mounts.sh"

tool="${VELDMIX_BUILD:?VELDMIX_BUILD must name the build folder}/veldmix-tool"
work=$(mktemp -d /tmp/veldmix-e2e-fulldisk-XXXXXX)
full="$work/full"
mkdir -p "$full"
cleanup() { umount "$work/small" "$full" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
mount -t tmpfs -o size=1m tmpfs "$full" || { echo "FAIL: no small file system could be mounted"; exit 1; }

export HOME="$full/home" LANG=C.UTF-8
unset XDG_DATA_HOME XDG_STATE_HOME XDG_CONFIG_HOME LC_ALL
data="$HOME/.local/share/Veldmix"
music="$full/music"
mkdir -p "$data/Lists" "$music"
for n in 1 2 3; do
  sox -n -r 22050 -c 1 -b 16 "$music/t$n.flac" synth 0.5 sine $((300 * n)) 2>/dev/null || { echo "FAIL: sox"; exit 1; }
done
printf '[Tour]\nDone=1\n' >"$data/settings.ini"
printf 'Deep\tdeep\n' >"$data/crates.tsv"
printf '#EXTM3U\n%s\n%s\n%s\n' "$music/t3.flac" "$music/t1.flac" "$music/t2.flac" >"$data/Lists/Warm.m3u8"
printf '%s\t120.0000\t0.10000\t5\t-8.00\t1\t0.00000\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n' "$music/t1.flac" >"$data/database.tsv"
sox -n -r 44100 -c 2 -b 16 "$work/mix.wav" synth 3 sine 440 2>/dev/null || { echo "FAIL: sox"; exit 1; }
printf 'onstage\t-1\nsinger\tAna\nsong\t0\t0\t%s\tFirst\tArt\n' "$music/t1.flac" >"$work/queue.tsv"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<DJ_PLAYLISTS Version="1.0.0"><COLLECTION Entries="1">
<TRACK TrackID="1" Name="Two" Location="file://localhost%s" AverageBpm="126.00"/></COLLECTION></DJ_PLAYLISTS>\n' \
  "$music/t2.flac" >"$work/collection.xml"
cp -a "$full" "$work/before"

# Everything left on the file system is taken.
dd if=/dev/zero of="$full/filler" bs=4k 2>/dev/null
check "the file system is full" '[ "$(df --output=avail "$full" | tail -n 1 | tr -d " ")" -eq 0 ]'

"$tool" crates add New deep >"$work/out" 2>"$work/err"
rc=$?
check "crates add on a full disk exits 1 (exit $rc)" '[ $rc = 1 ]'
check "crates add names the file and the cause ($(cat "$work/err"))" \
  'grep -qF "couldn'"'"'t write $data/crates.tsv (write: the disk is full)" "$work/err"'

"$tool" mix-order --list Warm >"$work/out" 2>"$work/err"
rc=$?
check "mix-order on a full disk exits 1 (exit $rc)" '[ $rc = 1 ]'
check "mix-order names the list file and the cause ($(cat "$work/err"))" \
  'grep -qF "couldn'"'"'t write $data/Lists/Warm.m3u8 (write: the disk is full)" "$work/err"'
check "mix-order shows why on its status line, not \"In mix order\" ($(tail -n 1 "$work/out"))" \
  '[ "$(tail -n 1 "$work/out")" = "Couldn'"'"'t save Warm.m3u8: the disk is full" ]'

"$tool" tags write "$music/t1.flac" title=Renamed >"$work/out" 2>"$work/err"
rc=$?
check "a tag write on a full disk exits 1 (exit $rc)" '[ $rc = 1 ]'
check "the tag write names the file and the cause ($(cat "$work/err"))" \
  '[ "$(cat "$work/err")" = "veldmix-tool tags: Couldn'"'"'t save the tags of t1.flac: the disk is full" ]'

# A WAV the tool renders and a lyrics file it stores: the cause, not only "couldn't write".
"$tool" demo 1 "$music/demo.wav" >"$work/out" 2>"$work/err"
rc=$?
check "demo on a full disk exits 1 (exit $rc)" '[ $rc = 1 ]'
check "demo names the file and the cause ($(cat "$work/err"))" \
  '[ "$(cat "$work/err")" = "veldmix-tool demo: couldn'"'"'t write \"$music/demo.wav\" (write: the disk is full)" ]'
check "no part of the WAV is left" '[ ! -e "$music/demo.wav" ]'
printf '[00:01.00]one\n[00:02.50]two\n' >"$work/words.lrc"
"$tool" lyrics save "$music/t1.flac" "$work/words.lrc" >"$work/out" 2>"$work/err"
rc=$?
check "lyrics save on a full disk exits 1 (exit $rc)" '[ $rc = 1 ]'
check "lyrics save names the cause ($(cat "$work/err"))" \
  'grep -q "^veldmix-tool lyrics: couldn'"'"'t write \"$data/.*\.lrc\" (write: the disk is full)$" "$work/err"'

# The library, the settings, a karaoke queue, an MP3 copy and a rekordbox export: each names the
# file it could not write and why.
said() {  # said COMMAND ARGS... LINE: exits 1 with LINE among what it said on stderr
  local rc want=${*: -1}
  "$tool" "${@:1:$#-1}" >"$work/out" 2>"$work/err"
  rc=$?
  check "$1 on a full disk exits 1 (exit $rc)" '[ $rc = 1 ]'
  check "$1 names the file and the cause ($(cat "$work/err"))" 'grep -qxF "$want" "$work/err"'
}
said mytags set "$music/t1.flac" warm "veldmix-tool mytags: couldn't write $data/database.tsv (write: the disk is full)"
said import rekordbox "$work/collection.xml" \
  "veldmix-tool import: couldn't write $data/database.tsv (write: the disk is full)"
check "import's report names the library file and the cause ($(head -n 1 "$work/err"))" \
  '[ "$(head -n 1 "$work/err")" = "Imported 1 track and 0 playlists, but database.tsv couldn'"'"'t be saved: the disk is full" ]'
said settings "$data" "veldmix-tool settings: couldn't write $data/settings.ini (write: the disk is full)"
said karaoke queue "$work/queue.tsv" "$data/karaoke.tsv" \
  "veldmix-tool karaoke: couldn't write $data/karaoke.tsv (write: the disk is full)"
said encode "$work/mix.wav" "$music/mix.mp3" "veldmix-tool encode: couldn't write $music/mix.mp3 (write: the disk is full)"
said export-rekordbox "$music/all.xml" "Couldn't save all.xml: the disk is full"
# Files the tool makes whole, with no room at all: each names its file and the system's cause in
# words, and leaves nothing behind (no empty WAV posing as a recording).
said demo-tracks "$music/demo" "veldmix-tool demo-tracks: Couldn't write the demo tracks to $music/demo (Veldmix - Neon Drive (Demo).mp3: write: the disk is full)"
said test-cdg "$music/k.cdg" "veldmix-tool test-cdg: couldn't write \"$music/k.cdg\" (write: the disk is full)"
said video-mix "$music/mix.png" --size 64x36 "veldmix-tool video-mix: couldn't write \"$music/mix.png\" (write: the disk is full)"
said play "$work/mix.wav" --seconds 1 --record "$music/set.wav" \
  "veldmix-tool play: couldn't write \"$music/set.wav\" (write: the disk is full)"
said video-record "$music/set.mp4" --seconds 2 "video-record: Couldn't save set.mp4: the disk is full"
# The sound server's client keeps its cookie under ~/.config: not the program's file.
files() { (cd "$1" && find . -type f ! -name filler ! -name '*.log' ! -path './home/.config/*' | sort); }
check "no file is left behind ($(comm -13 <(files "$work/before") <(files "$full")))" \
  '[ -z "$(comm -13 <(files "$work/before") <(files "$full"))" ]'

rm -f "$full/filler"
for f in home/.local/share/Veldmix/crates.tsv home/.local/share/Veldmix/Lists/Warm.m3u8 \
  home/.local/share/Veldmix/settings.ini home/.local/share/Veldmix/database.tsv music/t1.flac music/t2.flac \
  music/t3.flac; do
  check "$f is whole" 'cmp -s "$work/before/$f" "$full/$f"'
done
check "no temporary is left ($(find "$full" -name '*.veldmix-tmp*'))" '[ -z "$(find "$full" -name "*.veldmix-tmp*")" ]'

# A size limit of 0: writes fail with EFBIG (SIGXFSZ ignored, as a shell would leave it). What the
# tool says goes through a pipe, which the limit does not touch.
err=$( (trap '' XFSZ; ulimit -f 0; exec "$tool" crates add New deep) 2>&1 >/dev/null)
rc=$?
check "crates add under ulimit -f 0 exits 1 (exit $rc)" '[ $rc = 1 ]'
check "it names the size limit ($err)" \
  'grep -qF "couldn'"'"'t write $data/crates.tsv (write: the file would be larger than this disk or account allows)" <<<"$err"'
check "crates.tsv is whole" 'cmp -s "$work/before/home/.local/share/Veldmix/crates.tsv" "$data/crates.tsv"'

# With room again the same commands succeed and exit 0.
"$tool" crates add New deep >"$work/out" 2>"$work/err"
rc=$?
check "crates add with room exits 0 (exit $rc: $(cat "$work/err"))" '[ $rc = 0 ]'
check "the crate is saved" 'grep -qx "New	deep" "$data/crates.tsv"'

# A video recording into a folder with 12 KB left: the MP4's index can't be written, so there is no
# file; the tool says so and fails, and what the folder held stays.
small="$work/small"
mkdir -p "$small"
mount -t tmpfs -o size=64k tmpfs "$small" || { echo "FAIL: no second small file system could be mounted"; exit 1; }
printf 'an earlier recording' >"$small/earlier.mp4"
dd if=/dev/zero of="$small/filler" bs=4k count=12 2>/dev/null
"$tool" video-record "$small/set.mp4" --seconds 4 >"$work/out" 2>"$work/err"
rc=$?
check "video-record that couldn't finish its file exits 1 (exit $rc, $(cat "$work/out"))" '[ $rc = 1 ]'
check "it says the MP4 wasn't saved and why ($(cat "$work/err"))" \
  'grep -qF "video-record: $small/set.mp4 wasn'"'"'t saved: index: No space left on device" "$work/err"'
check "no MP4 and no temporary is left ($(ls "$small"))" '[ "$(ls "$small")" = "$(printf "earlier.mp4\nfiller")" ]'
check "the earlier file is whole" '[ "$(cat "$small/earlier.mp4")" = "an earlier recording" ]'
umount "$small"

# A library file that is a link leading nowhere: the tool says so and leaves the link.
mv "$data/database.tsv" "$work/database.tsv"
ln -s "$full/gone/database.tsv" "$data/database.tsv"
"$tool" mytags set "$music/t1.flac" warm >"$work/out" 2>"$work/err"
rc=$?
check "mytags over a dangling library link exits 1 (exit $rc)" '[ $rc = 1 ]'
check "it says the link leads nowhere ($(cat "$work/err"))" '[ "$(cat "$work/err")" = "veldmix-tool mytags: couldn'"'"'t write $data/database.tsv (not loaded: its symbolic link points at nothing; it is left as it is)" ]'
check "the link is left as it was" '[ "$(readlink "$data/database.tsv")" = "$full/gone/database.tsv" ] && [ ! -e "$full/gone" ]'

[ $fail = 0 ] && echo "full_disk_tool: PASS"
exit $fail
