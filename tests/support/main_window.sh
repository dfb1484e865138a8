# Sourced after e2e_preamble.sh by scripts that drive the program's main window on the private
# display: finding it, waiting for it to settle, the rectangles `veldmix-tool layout` names, clicks
# and OCR. `at` maps a layout name to "x y w h"; wx wy ww wh are the window's place and size.

window_id() { xwininfo -root -tree 2>/dev/null | grep -F '"VELDMIX 1.0.10"' | head -n 1 | awk '{print $1}'; }
geometry() {  # x y w h of the main window; without an id xwininfo would wait for a click
  local id
  id="$(window_id)"
  [ -n "$id" ] || { echo "0 0 0 0"; return; }
  timeout 5 xwininfo -id "$id" 2>/dev/null | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /Width/ {w=$2} /Height/ {h=$2} END {print x+0, y+0, w+0, h+0}'
}
placed() {  # the window has its full size and has stopped moving
  local g
  g="$(geometry)"
  read -r _ _ ww wh <<<"$g"
  [ "$ww" -ge 1340 ] && [ "$wh" -ge 840 ] && sleep 0.3 && [ "$(geometry)" = "$g" ]
}
declare -A at
# fit_main_window [LAYOUT ARGS...]: once the started program's window settles, puts it at 0,0 in
# 1900x1060 (or WINDOW_SIZE="W H") and reads its rectangles from `veldmix-tool layout W H ARGS...`.
fit_main_window() {
  local size
  read -r -a size <<<"${WINDOW_SIZE:-1900 1060}"
  wait_for 20 placed || fail "the main window did not settle ($(geometry))"
  xdotool windowmove "$(window_id)" 0 0 windowsize "$(window_id)" "${size[0]}" "${size[1]}"
  sleep 0.5
  wait_for 10 placed || fail "the main window did not settle ($(geometry))"
  read -r wx wy ww wh <<<"$(geometry)"
  while read -r name x y w h; do at[$name]="$x $y $w $h"; done < <("$tool" layout "$ww" "$wh" "$@")
  sleep 1
}
# maximised_main_window [LAYOUT ARGS...]: on a screen smaller than the window's preferred size,
# under start_private_wm's window manager, waits for the started program's window to come up
# maximised and settle, then reads its rectangles from `veldmix-tool layout` at its client size.
maximised_main_window() {
  local g=""
  wait_for 30 eval '[ -n "$(window_id)" ] && xprop -id "$(window_id)" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_VERT' ||
    fail "the main window did not come up maximised ($(geometry))"
  wait_for 10 eval 'g="$(geometry)"; sleep 0.5; [ "$(geometry)" = "$g" ]' || fail "the main window did not settle"
  read -r wx wy ww wh <<<"$(geometry)"
  while read -r name x y w h; do at[$name]="$x $y $w $h"; done < <("$tool" layout "$ww" "$wh" "$@")
  sleep 1
}
click() {  # click NAME [BUTTON]: at the rectangle's centre
  local x y w h
  read -r x y w h <<<"${at[$1]:?no rectangle $1}"
  xdotool mousemove $((wx + x + w / 2)) $((wy + y + h / 2)) click "${2:-1}"
  sleep 0.3
}
# learn_shows lit|dark: the top bar's MIDI button is lit, as it is while learning, or dark. A
# controller's move that comes before the program has drawn learn off is taken while learning and
# runs nothing. Red over blue tells them apart: 0.15 lit, 0.08 under the mouse, 0.01 dark.
learn_shows() {
  local x y w h m
  read -r x y w h <<<"${at[topbar.midi]}"
  m="$(import -window root -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage png:- 2>/dev/null |
    convert png:- -format '%[fx:mean.r - mean.b]' info: 2>/dev/null)"
  [ -n "$m" ] && awk -v m="$m" -v want="$1" 'BEGIN { exit !((m > 0.115) == (want == "lit")) }'
}
read_text() {  # read_text W H X Y: OCR of a screen rectangle, scaled 3x
  import -window root -crop "$1x$2+$3+$4" +repage "$work/crop.png"
  read_picture "$work/crop.png"
}
# picture_key PNG: a digest of the picture's pixels: a picture with the same pixels reads the same,
# so a reading can be kept for it (the file's own bytes hold the time it was written).
picture_key() { convert "$1" pam:- 2>/dev/null | md5sum; }
# The grey pictures handed to the reader are written as 8-bit grey PNGs outright: left to find the
# smallest form itself, the writer takes longer than the reading (the same pixels either way).
ocr_png=(-define png:color-type=0 -define png:bit-depth=8)
read_picture() {  # read_picture PNG: OCR of a picture taken earlier, scaled 3x
  local key
  key="$(picture_key "$1")"
  if [ "$key" != "$(cat "$work/read.key" 2>/dev/null)" ]; then
    rm -f "$work/read.key" "$work/read.txt"
    convert "$1" -resize 300% -colorspace Gray -negate "${ocr_png[@]}" "$work/ocr.png"
    # One reader thread: its thread pool spins, on a busy machine for many seconds.
    OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" "$work/read" 2>/dev/null && echo "$key" >"$work/read.key"
  fi
  tr '\n' ' ' <"$work/read.txt" 2>/dev/null
  return 0
}
# burst_reads W H X Y COMMAND...: pictures of a screen rectangle, taken one after another in the
# background from the call on (grabs.sh), are read in turn (into $text) until COMMAND is true for
# one. A status line shows for 2.8 s from the frame that first draws it, less than a few readings
# take on a loaded machine; and a loaded program may draw the message seconds late, so they are
# taken for BURST_SECONDS (12) unless one is true first. When none is, $text holds the readings
# that differ, separated by " | ". The pictures stay as $work/burst1.png...
# burst_begin W H X Y starts the pictures early, for a message that follows something the script
# waits for: the next burst_reads then reads from those taken in the BURST_BACK (3) s before it was
# called.
source "$(dirname "${BASH_SOURCE[0]}")/grabs.sh"
burst_begin() { grabs_begin "$work/burst" 0.3 -window root -crop "$1x$2+$3+$4" +repage; }
burst_reads() {
  local seen="" last=$'\n' sum="" prev=""
  if [ -n "$grabs_taker" ]; then grabs_from_last "${BURST_BACK:-3}"; else burst_begin "$1" "$2" "$3" "$4"; fi
  shift 4
  grabs_until "${BURST_SECONDS:-12}"
  while grabs_next; do
    sum=$(md5sum <"$grab")
    [ "$sum" = "$prev" ] || text="$(read_picture "$grab")"  # the same picture reads the same
    prev=$sum
    if "$@"; then
      grabs_end
      return 0
    fi
    [ "$text" = "$last" ] || seen+="${seen:+ | }$text"
    last=$text
  done
  grabs_end
  text=$seen
  return 1
}
# status_shows CHECK...: burst_reads of the status line. question: the text of the centred ask.
status_shows() { BURST_SECONDS=30 burst_reads 1200 60 $((wx + ww / 2 - 600)) $((wy + 80)) "$@"; }
question() { read_text 900 420 $((wx + ww / 2 - 450)) $((wy + wh / 2 - 210)); }
# Alt+F4 asks about the unsaved files (the caller's `asks` judges $text; the picture goes to
# $artifacts/asked.png); Esc answers it and the program stays.
close_asks_and_stays() {
  press alt+F4
  wait_for 30 eval 'text=$(question); asks' || fail "closing did not ask about the unsaved files: $text"
  screen_shot "$artifacts/asked.png"
  press Escape
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || fail "Esc closed the program"
}
# find_word PATTERN [MIN_X]: the centre of the first word on screen matching the pattern (right
# of MIN_X when given: only that part of the screen is read), in screen pixels (OCR at twice the
# size, inverted: light text on the dark theme).
find_word() {
  local min=${2:-0}
  # Nothing found (empty, status 0) when the grab fails: callers poll, and a grab fails while a
  # window opens or closes during import's walk of the window tree.
  import -window root "$work/screen.png" 2>/dev/null || return 0
  convert "$work/screen.png" -crop "+$min+0" +repage -resize 200% -colorspace Gray -negate "${ocr_png[@]}" \
    "$work/screen2.png" || return 0
  OMP_THREAD_LIMIT=1 tesseract "$work/screen2.png" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v w="$1" -v min="$min" '!done && $12 ~ w {
      printf "%d %d\n", min + ($7 + $9 / 2) / 2, ($8 + $10 / 2) / 2; done = 1 }'
  # awk reads to the end: leaving early could stop tesseract with a broken pipe on a screen full of
  # words, and under pipefail that ended the calling script without a word.
  return 0
}
# Clicks (button 1 or 3) the word once it shows.
click_word() {
  local spot=""
  for _ in $(seq 1 20); do
    spot=$(find_word "$1")
    [ -n "$spot" ] && break
    sleep 0.3
  done
  [ -n "$spot" ] || fail "no \"$1\" on screen (kept as screen.png)"
  # The pointer rests on the word before the press, as a hand's does: a loaded program that took
  # the move and the click in one frame left a menu item lit and the click unanswered.
  # shellcheck disable=SC2086  # "x y"
  xdotool mousemove $spot sleep 0.2 click "$2"
}
