#!/usr/bin/env bash
# What the real window does between and behind frames, read from the phone remote's state (built
# once a frame, so it stands still when the frames do). Two tracks without a tempo: SYNC is not lit
# on either. A quick click on deck A's overview (press and release before the next frame) seeks
# there. With the browser sorted by rating, five stars clicked in deck A's header put its track
# first. A macro run with nothing playing glides deck B's volume in small, even steps, not the
# idle frame's half-second ones. The About box (Alt+/) shows over the window while deck A plays on
# with Automix on: the deck's clock keeps moving behind it; Enter closes it.
# Labels: slow
# Cost: 35
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/main_window.sh"
py=/usr/bin/python3
need veldmix veldmix-tool Xvfb xwininfo xdotool import convert tesseract curl ffmpeg "$py"
artifacts="$build/e2e-artifacts/deck_state_live"
rm -rf "$artifacts"
mkdir -p "$artifacts"
e2e_on_fail() { screen_shot "$artifacts/failed.png" 2>/dev/null; cp "$work/app.out" "$work"/*.txt "$artifacts/" 2>/dev/null; }
export OMP_THREAD_LIMIT=1
private_home
own_sound_server unless-shared

readonly pin=2468
port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
mkdir -p "$(dirname "$settings")" "$HOME/Music"
# Slot 8 (Ctrl+8): deck B's volume to 10 at once, then two seconds later to 85 over three.
printf '[Tour]\nDone=1\n[Remote]\nOn=1\nPin=%s\nPort=%s\n[Macros]\nName7=GLIDE\nScript7=%s\n' "$pin" "$port" \
  "deck right & volume 10 & wait 2 seconds & volume 85 over 3 seconds" >"$settings"
# Plain tones: no beat, so no tempo. Files in title order, so an unsorted view lists Alpha first.
n=0
for title in Alpha Bravo Charlie; do
  n=$((n + 1))
  ffmpeg -v error -f lavfi -i "sine=frequency=$((200 + 110 * n)):duration=120" -ac 2 -ar 44100 \
    -metadata title="$title" -metadata artist="Tones" "$HOME/Music/$n.mp3" || fail "ffmpeg could not make $title"
done

state() { curl --noproxy '*' -s --max-time 3 "$base/api/state?pin=$pin" | "$py" -c "import json,sys; s=json.load(sys.stdin); print($1)"; }
state_is() { [ "$(state "$1" 2>/dev/null)" = "$2" ]; }
do_cmd() { curl --noproxy '*' -s --max-time 3 -o /dev/null "$base/api/do?pin=$pin&$1"; }
# quick_click NAME FRACTION: a press and a release sent together, at FRACTION of the rectangle's
# width along its middle: both reach the program before its next frame.
quick_click() {
  local x y w h
  read -r x y w h <<<"${at[$1]:?no rectangle $1}"
  xdotool mousemove --sync "$(awk -v a="$((wx + x))" -v w="$w" -v f="$2" 'BEGIN { printf "%d", a + w * f }')" \
    $((wy + y + h / 2)) mousedown 1 mouseup 1
}

start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 -dpi 96 || fail "no virtual display could be started"
"$app" "$HOME/Music/3.mp3" "$HOME/Music/2.mp3" >"$work/app.out" 2>&1 &
wait_by_clock 30 eval '[ -n "$(window_id)" ]' || fail "the main window did not appear"
fit_main_window
wait_by_clock 20 state_is 's["decks"][0]["title"], s["decks"][1]["title"]' "Charlie Bravo" ||
  fail "the decks did not load: $(state 's["decks"]')"
wait_by_clock 20 state_is 'len(s["lib"])' 3 || fail "the browser does not list the three tracks: $(state 's["lib"]')"

# --- No tempo on either deck: SYNC is not lit ---
sync_dark() { state_is '[d["sync"] for d in s["decks"]]' "[False, False]"; }
sync_dark || fail "SYNC is lit with no tempo on either deck: $(state '[(d["bpm"], d["sync"]) for d in s["decks"]]')"

# --- A quick click on the overview seeks there ---
quick_click overview.0 0.75
wait_by_clock 8 eval 'state_is "s[\"decks\"][0][\"time\"] in (\"1:29\", \"1:30\")" True' ||
  fail "a quick click at three quarters of the overview left deck A at $(state 's["decks"][0]["time"]')"

# --- Sorted by rating, five stars in the deck header put deck A's track first ---
click header.rating
wait_by_clock 8 state_is 's["lib"][0]["title"]' "Alpha — Tones" || fail "the view is not in its first order: $(state 's["lib"]')"
quick_click header.0.stars 0.95
wait_by_clock 8 state_is 's["lib"][0]["title"]' "Charlie — Tones" ||
  fail "rating deck A's track did not sort it first: $(state '[r["title"] for r in s["lib"]]')"

# --- A macro's glide with nothing else moving: the volume is read every 25 ms ---
"$py" - "$base/api/state?pin=$pin" 8 >"$work/volumes.txt" <<'EOF' &
import json, sys, time, urllib.request
end = time.monotonic() + float(sys.argv[2])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
while time.monotonic() < end:
    try:
        s = json.load(opener.open(sys.argv[1], timeout=2))
        print(f"{time.monotonic():.3f} {s['decks'][1]['vol']}", flush=True)
    except OSError:
        pass
    time.sleep(0.025)
EOF
poller=$!
xdotool windowfocus --sync "$(window_id)" 2>/dev/null
xdotool key --clearmodifiers ctrl+8
wait "$poller"
read -r steps longest reached < <("$py" - "$work/volumes.txt" <<'EOF'
import sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
glide = [(t, v) for t, v in rows if 0.105 < v < 0.845]
values = sorted({v for _, v in glide})
# The longest time the volume stood still while gliding (between two readings that differ).
longest, since, last = 0.0, None, None
for t, v in glide:
    if v != last:
        if since is not None:
            longest = max(longest, t - since)
        since, last = t, v
reached = any(abs(v - 0.85) < 0.002 for _, v in rows)
print(len(values), f"{longest:.3f}", int(reached))
EOF
)
echo "glide: $steps values, standing still at most $longest s, reached 0.85: $reached"
[ "$reached" = 1 ] || fail "the glide did not end at 0.85 (see $artifacts/volumes.txt)"
cp "$work/volumes.txt" "$artifacts/"
# The remote renews its state at most every 200 ms: a glide stepped every frame reads as about
# fifteen values over its three seconds (a loaded machine's late frames took it to 13); one stepped
# by idle half-second frames as at most seven, and by the load meter's quarter-second blinks
# after dropouts as about ten.
[ "$steps" -ge 11 ] || fail "the glide moved in $steps steps, standing still up to $longest s"

# --- The About box over a playing deck with Automix on ---
do_cmd "name=deck.0.play&press=1"
do_cmd "name=mixer.automix&press=1"
wait_by_clock 8 state_is 's["decks"][0]["playing"] and s["automix"]' True || fail "deck A did not play with Automix on"
xdotool windowfocus --sync "$(window_id)" 2>/dev/null
xdotool key --clearmodifiers alt+slash
about_shown() { read_text 900 500 $((wx + ww / 2 - 450)) $((wy + wh / 2 - 250)) | grep -q "Version 1.0.10"; }
wait_by_clock 15 about_shown || fail "Alt+/ showed no About box"
screen_shot "$artifacts/about.png"
seconds() { state 'sum(int(p) * 60 ** i for i, p in enumerate(reversed(s["decks"][0]["time"].split(":"))))'; }
start=$(seconds)
wait_by_clock 10 eval '[ "$(seconds)" -ge $((start + 3)) ]' ||
  fail "behind the About box deck A's clock stood at $(state 's["decks"][0]["time"]') (from $start s)"
state_is 's["automix"]' True || fail "Automix went off behind the About box"
about_shown || fail "the About box closed by itself"
xdotool key --clearmodifiers Return
wait_by_clock 15 eval '! about_shown' || fail "Enter did not close the About box"
echo "deck_state_live: OK"
