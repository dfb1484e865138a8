#!/usr/bin/env bash
# Labels: slow
# Cost: 36
# The rekordbox exports from the real program's menus under a private display: the list menu's
# "Export for rekordbox (XML with cues)…" on an imported list and the AI tools menu's "Export
# collection for rekordbox…" write their files (the Save dialogs answered from a file), which
# xmllint accepts, and the pill reads "Exported N tracks to …" (OCR). Entries are found by OCR of
# the screen, so the check follows the layout wherever it draws them.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/main_window.sh"
need veldmix veldmix-tool ffmpeg xmllint python3 Xvfb xdpyinfo xdotool import convert tesseract
own_sound_server unless-shared
private_home
music="$HOME/Music/Deep Ones é"
mkdir -p "$music"
for f in "One é.mp3" "Two b.flac" "Three c.wav" "Four d.m4a"; do
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=2" "$music/$f" || fail "ffmpeg could not make $f"
done
python3 "$source_dir/tests/support/make_rekordbox_xml.py" "$work/rekordbox.xml" "$music" || fail "no rekordbox XML"
"$tool" import rekordbox "$work/rekordbox.xml" >/dev/null 2>&1 || fail "the import failed"
printf '%s\n' "$work/list.xml" "$work/all.xml" >"$work/answers"
export VELDMIX_DIALOG_ANSWERS="$work/answers"

artifacts="$build/e2e-artifacts/rekordbox_menus"
mkdir -p "$artifacts"
e2e_on_fail() { import -window root "$artifacts/at-fail.png" 2>/dev/null; cp "$work/screen.png" "$artifacts/" 2>/dev/null; }
start_private_display "$work/xvfb.log" -screen 0 1600x1000x24 -dpi 96 || fail "no virtual display could be started"
"$app" >"$work/app.out" 2>&1 &
app_pid=$!
window_id() { xdotool search --class '^veldmix$' 2>/dev/null | head -n 1; }
wait_for 15 bash -c '[ -n "$(xdotool search --class "^veldmix\$" 2>/dev/null)" ]' || fail "the main window did not appear"
win=$(window_id)

# Runs a menu's export and checks its file and its pill (y 100..134, centred). The pill shows for
# 2.8 s from the frame after the file is written, less than a few readings take on a busy machine:
# it is pictured from then on and the pictures are read in turn.
export_through() {
  local out=$1 want=$2 x y w
  # A loaded machine can take a while from the click to the dialog's answer and the write.
  wait_for 30 test -s "$out" || fail "no $out was written ($(tail -n 3 "$log")); screens kept in $artifacts"
  read -r x y w _ <<<"$(geometry)"
  pill_has() { grep -qF "$want" <<<"$text"; }
  burst_reads 700 34 $((x + w / 2 - 350)) $((y + 100)) pill_has || fail "the pill reads \"$text\", not \"$want\""
  xmllint --noout "$out" || fail "xmllint rejects $out"
}

click_word "Deep-Late" 3
click_word "rekordbox" 1
export_through "$work/list.xml" "Exported 2 tracks to list.xml"

click_word "TOOLS" 1
click_word "rekordbox" 1
export_through "$work/all.xml" "Exported 4 tracks to all.xml"
[ "$(grep -c '<TRACK TrackID' "$work/all.xml")" = 4 ] || fail "the collection export holds $(grep -c '<TRACK TrackID' "$work/all.xml") tracks"

kill -TERM "$app_pid"
wait "$app_pid"
echo "rekordbox_menus: PASS"
