#!/usr/bin/env bash
# How old a state the phone remote hands out while the program idles: a track on each deck, both
# paused, a phone polling every 300 ms; deck B's volume set to 0.30 and 100 ms later to 0.60, then
# the state asked every 10 ms until it shows 0.60. Eight tries 2 s apart; prints each delay and the
# median (the phone's own 300 ms poll comes on top).
# usage: VELDMIX_BUILD=build bench/remote_state_pace.sh
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/e2e_preamble.sh"
py=/usr/bin/python3
need veldmix Xvfb sox "$py"
private_home
own_sound_server unless-shared
start_private_display "$work/xvfb.log" -screen 0 1280x800x24 || fail "no virtual display could be started"
port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Tour]\nDone=1\n[Remote]\nOn=1\nPin=4321\nPort=%s\n' "$port" >"$settings"
sox -n -r 44100 -c 2 -b 16 "$work/a.wav" synth 30 sine 440 vol 0.3
sox -n -r 44100 -c 2 -b 16 "$work/b.wav" synth 30 sine 220 vol 0.3
"$app" "$work/a.wav" "$work/b.wav" >>"$work/app.out" 2>&1 &
app_pid=$!
wait_for 20 log_has "Remote: listening on port $port" || fail "the remote did not start on port $port"
wait_for 20 deck_loaded B "$work/b.wav" || fail "deck B did not load"
sleep 3
"$py" - "$port" <<'PY'
import json, statistics, sys, time, urllib.request
port = sys.argv[1]
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
def get(path):
    with direct.open("http://127.0.0.1:%s%s&pin=4321" % (port, path), timeout=3) as r:
        return r.read()
def volume():
    return json.loads(get("/api/state?"))["decks"][1]["vol"]
delays = []
for _ in range(8):
    for _ in range(7):  # 2 s of a phone's polls
        volume()
        time.sleep(0.3)
    get("/api/do?name=deck.1.vol&value=0.30")
    time.sleep(0.1)
    get("/api/do?name=deck.1.vol&value=0.60")
    sent = time.monotonic()
    while volume() != 0.6 and time.monotonic() - sent < 3:
        time.sleep(0.01)
    delays.append(time.monotonic() - sent)
print("deck B's volume reached the state after %s ms (median %.0f)"
      % (", ".join("%.0f" % (d * 1000) for d in delays), statistics.median(delays) * 1000))
PY
kill "$app_pid"
wait "$app_pid" 2>/dev/null
exit 0
