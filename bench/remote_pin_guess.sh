#!/usr/bin/env bash
# The phone remote's PIN 4321 guessed by the real program's neighbours: 1,000 loopback source
# addresses with 9 PINs each (under the lock-out of one address), all 9,000 PINs spread over them
# (remote_pin_guess.py). Prints whether and when the PIN was found, and the log's lines on it.
# usage: VELDMIX_BUILD=build bench/remote_pin_guess.sh [ADDRESSES [GUESSES_EACH [SECONDS]]]
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/e2e_preamble.sh"
py=/usr/bin/python3
need veldmix Xvfb "$py"
private_home
no_sound_server
start_private_display "$work/xvfb.log" -screen 0 1280x800x24 || fail "no virtual display could be started"
port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Tour]\nDone=1\n[Remote]\nOn=1\nPin=4321\nPort=%s\n' "$port" >"$settings"
"$app" >>"$work/app.out" 2>&1 &
app_pid=$!
wait_for 20 log_has "Remote: listening on port $port" || fail "the remote did not start on port $port"
"$py" "$source_dir/bench/remote_pin_guess.py" "$port" "${1:-1000}" "${2:-9}" "${3:-60}"
grep -F "Remote:" "$log" | grep -v "listening" | head -5
kill "$app_pid"
wait "$app_pid" 2>/dev/null
exit 0
