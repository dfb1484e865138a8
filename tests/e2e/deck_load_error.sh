#!/usr/bin/env bash
# A file that is not audio, given to the real program at its start, fails to load on the empty
# deck A: the deck's header shows the whole message, to the reason at its end, in the room an
# empty deck has (no numbers beside it). Screenshot: $VELDMIX_BUILD/e2e-artifacts/deck_load_error.png.
# Cost: 12
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/main_window.sh"
need veldmix veldmix-tool Xvfb xdpyinfo xwininfo xdotool tesseract convert import
private_home
no_sound_server
start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 -dpi 96 || fail "no virtual display could be started"
mkdir -p "$build/e2e-artifacts"
shot="$build/e2e-artifacts/deck_load_error.png"
e2e_on_fail() { screen_shot "$shot" 2>/dev/null || true; }

printf 'shopping list: eggs, milk, bread\n' >"$work/warm-up notes for friday.wav"
"$app" "$work/warm-up notes for friday.wav" >>"$work/app.out" 2>&1 &
app_pid=$!
fit_main_window
read -r x y w h <<<"${at[header.0]:?no deck A header}"
header_reads() {  # the red error read from the red channel: grey, it is too faint to read
  import -window root -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage "$work/header.png" 2>/dev/null || return 1
  convert "$work/header.png" -resize 300% -channel R -separate -negate "$work/header-red.png" || return 1
  text="$(OMP_THREAD_LIMIT=1 tesseract "$work/header-red.png" - 2>/dev/null | tr '\n' ' ')"
  [[ "$text" == *"audio file"* ]]
}
wait_by_clock 30 header_reads || fail "deck A's header does not show the whole load error: '$text'"
screen_shot "$shot" -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage
[[ "$text" == *"friday"* ]] || fail "the error does not name the file: '$text'"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "deck_load_error: PASS"
