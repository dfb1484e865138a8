#!/usr/bin/env bash
# The karaoke screen fed by the show in the real program: with the panel open a song's LRC is
# found ("Timed · ana.lrc" on the card); F9 opens the screen; after SING it shows GET READY and
# the singer; after GO the line due at the moment, and NEXT UP with the next singer; after the
# song's end UP NEXT and that singer.
# Labels: slow
# Cost: 39
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$source_dir/tests/support/grabs.sh"
need veldmix veldmix-tool Xvfb xdpyinfo xwininfo xdotool tesseract convert import sox
private_home
export OMP_THREAD_LIMIT=1
own_sound_server unless-shared
start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 || fail "no virtual display could be started"

data="$HOME/.local/share/Veldmix"
mkdir -p "$data" "$work/music"
app_pid=""
e2e_on_fail() {
  import -window root "${KARAOKE_SHOT:-/dev/null}" 2>/dev/null || true
  cp "$work/screen.png" "${KARAOKE_SHOT:-/dev/null}.screen.png" 2>/dev/null || true
}
karaoke_title="Veldmix — Karaoke"

sox -n -r 44100 -c 2 "$work/music/ana.wav" synth 20 sine 440 vol 0.3
printf '[00:01.00]HELLO WORLD\n[00:10.00]GOODBYE MOON\n' >"$work/music/ana.lrc"
printf '[Tour]\r\nDone=1\r\n[Karaoke]\r\nVocals=2\r\n' >"$data/settings.ini"
printf '\357\273\277onstage\t-1\nsinger\tAna\nsong\t0\t0\t%s\tAna Song\t\nsinger\tBoris\nsong\t0\t0\t/m/b.mp3\tHis\t\n' \
  "$work/music/ana.wav" >"$data/karaoke.tsv"

window_line() { xwininfo -root -tree 2>/dev/null | grep -F "\"$1\"" | head -n 1; }
window_id() { window_line "VELDMIX 1.0.10" | awk '{print $1}'; }
geometry() {  # geometry ID: x y w h
  timeout 5 xwininfo -id "$1" 2>/dev/null | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /Width/ {w=$2} /Height/ {h=$2} END {print x+0, y+0, w+0, h+0}'
}
placed() {
  local id g
  id="$(window_id)"
  [ -n "$id" ] || return 1
  g="$(geometry "$id")"
  read -r _ _ ww wh <<<"$g"
  [ "$ww" -ge 1340 ] && [ "$wh" -ge 840 ] && sleep 0.3 && [ "$(geometry "$id")" = "$g" ]
}
declare -A at
"$app" >>"$work/app.out" 2>&1 &
app_pid=$!
wait_for 20 placed || fail "the main window did not settle"
xdotool windowmove "$(window_id)" 0 0 windowsize "$(window_id)" 1900 1060
sleep 0.5
wait_for 10 placed || fail "the main window did not settle"
read -r wx wy ww wh <<<"$(geometry "$(window_id)")"
while read -r name x y w h; do at[$name]="$x $y $w $h"; done < <("$tool" layout "$ww" "$wh" --karaoke 2)
sleep 1
click() {
  local x y w h
  read -r x y w h <<<"${at[$1]:?no rectangle $1}"
  xdotool mousemove $((wx + x + w / 2)) $((wy + y + h / 2)) click 1
  sleep 0.3
}
read_text() {  # W H X Y
  import -window root -crop "$1x$2+$3+$4" +repage "$work/crop.png"
  convert "$work/crop.png" -resize 200% -colorspace Gray -negate "$work/ocr.png"
  tesseract "$work/ocr.png" - 2>/dev/null | tr '\n' ' '
}
picture_text() {  # picture_text FILE: the threshold makes the sung part of a line (in the accent
  # colour) as light as the rest
  convert "$1" -colorspace Gray -threshold 35% -negate "$work/screen-ocr.png"
  tesseract "$work/screen-ocr.png" - 2>/dev/null | tr '\n' ' '
}
screen_text() {  # the whole karaoke screen
  local x y w h
  read -r x y w h <<<"$(geometry "$(window_line "$karaoke_title" | awk '{print $1}')")"
  import -window root -crop "${w}x${h}+$x+$y" +repage "$work/screen.png"
  picture_text "$work/screen.png"
}
screen_says() {  # screen_says TRIES GLOB...: each glob matches one of up to TRIES readings
  local i g tries=$1 seen=""
  shift
  local -a left=("$@")
  # OCR misreads a different word in each reading: a word read once counts.
  for i in $(seq 1 "$tries"); do
    text="$(screen_text)"
    seen+="${seen:+ | }$text"
    local -a still=()
    # shellcheck disable=SC2053  # globs on purpose
    for g in "${left[@]}"; do [[ "$text" == $g ]] || still+=("$g"); done
    left=("${still[@]}")
    [ ${#left[@]} = 0 ] && return 0
    sleep 0.3
  done
  text="$seen (never: ${left[*]})"
  mkdir -p "$build/e2e-artifacts" && cp "$work/screen-ocr.png" "$build/e2e-artifacts/karaoke_show_screen-unread.png"
  return 1
}

xdotool key ctrl+k
sleep 1
xdotool key F9
wait_for 10 eval '[ -n "$(window_line "$karaoke_title")" ]' || fail "F9 opened no karaoke screen"
# The screen opens on the main window's head: move the main window's panel into view again.
xdotool windowmove "$(window_line "$karaoke_title" | awk '{print $1}')" 0 0
sleep 0.5
click karaoke.action  # NEXT: SING for Ana
read -r x y w h <<<"${at[karaoke.card]}"
card_reads() { text="$(read_text 250 22 $((wx + x + 10)) $((wy + y + 32)))" && [[ "$text" == *"Timed"*"ana."* ]]; }
wait_for 8 card_reads || fail "the card's lyrics line read: $text"
screen_says 6 '*GET*READY*' '*Ana*' || fail "after SING the screen read: $text"
click karaoke.action  # GO
go=$(date +%s)
after() { local left=$((go + $1 - $(date +%s))); [ "$left" -le 0 ] || sleep "$left"; }
# The second line shows from 10 s into the song to its end at 20 s. The screen is pictured in the
# background until 19 s and the pictures from 11 s on are read afterwards: on a loaded machine a
# reading takes seconds, and the readings below, made as the song goes on, could take past its end.
read -r sx sy sw sh <<<"$(geometry "$(window_line "$karaoke_title" | awk '{print $1}')")"
grabs_begin "$work/line" 0.5 -window root -crop "${sw}x${sh}+$sx+$sy" +repage
grabs_until 19
sleep 1.5
# tesseract may drop the end of the name where the hint line follows it; on a loaded machine the
# readings may only succeed once the song has reached its second line.
shopt -s extglob
screen_says 8 '*@(HELLO|GOODBYE)*' '*NEXT*UP*' '*Bor*' || fail "while singing the screen read: $text"
after 11
grabs_from_last $(($(date +%s) - go - 11))
text=""
while grabs_next; do
  line="$(picture_text "$grab")"
  text+="${text:+ | }$line"
  [[ "$line" == *GOODBYE* ]] && break
done
grabs_end
[[ "$text" == *GOODBYE* ]] || fail "from 11 s the screen read: $text"
after 20
screen_says 20 '*UP*NEXT*' '*Bor*' || fail "after the song the screen read: $text"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "PASS: karaoke show on the screen"
