#!/usr/bin/env bash
# The feature run when things go wrong, three runs side by side, each in a network namespace of
# its own: a sound server without the 4-channel card, the remote's port held and an ingest whose
# certificate names another host; a sound server killed mid-run and an ingest that does not
# answer; no sound server at all. Each ends with 1 within its cap (the shell's timeout never
# fires), the failures in results.txt and on stderr.
# Labels: slow
# Cost: 112
# Resource-lock: port18750
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$source_dir/tests/support/feature_run.sh"
# The output starts at launch, for the timecode check and for each of the six set-ups; the next
# start comes after the set-ups' last check, as the performance steps begin: the server is killed
# then.
readonly kStartsBeforeSteps=9
readonly kBusyMachine=0.25  # share of the cores others used, above which the cap is not judged

fail=0
check() { if ! eval "$2"; then echo "feature_faults: FAIL: $1" >&2; fail=1; fi; }
need veldmix Xvfb xdpyinfo ffmpeg pactl nginx openssl python3
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

private_home
start_private_display "$work/xvfb.log" -screen 0 1600x1000x24 || fail "no virtual display could be started"
click='0.2*sin(2*PI*220*t)+0.6*sin(2*PI*1000*t)*lt(mod(t\,0.5)\,0.01)'
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc='$click|$click':s=44100:d=90" -metadata title="Feature Fixture" \
  "$work/track.mp3" || fail "ffmpeg could not make the track"

# Each run has a HOME of its own (its log and settings) and, but the last, a sound server.
home_for() {
  mkdir -p "$work/$1-home/.local/share/Veldmix"
  printf '[Tour]\nDone=1\n' >"$work/$1-home/.local/share/Veldmix/settings.ini"
  echo "$work/$1-home"
}

read -r busy_before _ <<<"$(busy_core_seconds)"
started=$SECONDS
(
  eval "$(VELDMIX_AUDIO_OWNER=$$ "$server" start "$work/pulse-stereo")" || exit 99
  "$server" remove-sink veldmix_quad || exit 99
  HOME=$(home_for stereo) feature_run stereo "$work/out-stereo" "$work/track.mp3" ingest=wrong hold-remote
) &
stereo_pid=$!
(
  eval "$(VELDMIX_AUDIO_OWNER=$$ "$server" start "$work/pulse-killed")" || exit 99
  killed_log="$work/killed-home/.local/state/Veldmix/Veldmix.log"
  starts() {
    local n
    n=$(grep -c "Audio: master output started" "$killed_log" 2>/dev/null)
    [ "${n:-0}" -ge $kStartsBeforeSteps ]
  }
  ( wait_for 200 starts && sleep 1 && kill -KILL "$(cat "$work/pulse-killed/server.pid")" && touch "$work/killed.at" ) &
  HOME=$(home_for killed) feature_run killed "$work/out-killed" "$work/track.mp3" ingest=closed
) &
killed_pid=$!
(
  export PULSE_SERVER="unix:$work/no-such-server"
  HOME=$(home_for silent) feature_run silent "$work/out-silent" "$work/track.mp3" ingest=closed
) &
silent_pid=$!
wait $stereo_pid $killed_pid $silent_pid
others_share "$busy_before" $((SECONDS - started + 1))
"$server" stop "$work/pulse-stereo" >/dev/null 2>&1
"$server" stop "$work/pulse-killed" >/dev/null 2>&1

capped=" "  # the runs stopped at their cap on a busy machine: they wrote no results to judge
for run in stereo killed silent; do
  code=$(feature_code $run)
  check "the $run run ends with 1 (got $code)" '[ "$code" = 1 ]'
  # A run the program stopped at its cap while other work held the cores says nothing of a hang.
  if ! less_than "$(feature_seconds $run)" $kFeatureCap && less_than $kBusyMachine "$others_share"; then
    echo "feature_faults: SKIP: the $run run within its cap: stopped at $kFeatureCap s while other work" \
      "kept $others_share of the cores busy; its results are not judged"
    capped+="$run "
    continue
  fi
  check "... within its cap (took $(feature_seconds $run) s)" 'less_than "$(feature_seconds $run)" $kFeatureCap'
  check "... its failures in results.txt and on stderr" \
    'grep -q "^FAIL" "$work/out-$run/results.txt" && grep -q "^FAIL" "$work/$run.err"'
done
judged() { [[ $capped != *" $1 "* ]]; }

results="$work/out-stereo/results.txt"
judged stereo && check "two audio lines without the 4-channel card, both passing" \
  '[ "$(grep -c "audio: " "$results")" = 2 ] && [ "$(grep -c "^PASS  audio: " "$results")" = 2 ]'
judged stereo && check "one remote line, the failing server start" \
  '[ "$(grep -c "remote: " "$results")" = 1 ] && grep -q "^FAIL  remote: server starts (.\+)$" "$results"'
judged stereo && check "the ingest fails on a certificate for another host" \
  'grep -q "^FAIL  live video: RTMPS to YouTube" "$results" && ! grep -q "skipped, offline" "$results"'

results="$work/out-killed/results.txt"
judged killed && check "an ingest that does not answer is skipped, with the reason" \
  'grep -q "^SKIP  live video: RTMPS to YouTube" "$results" && grep -qF "      (skipped, offline: " "$results" &&
   ! grep -q "^PASS  live video: RTMPS" "$results"'
judged killed && check "the server was killed during the performance steps" '[ -e "$work/killed.at" ]'
judged killed && check "the killed server's run had its output set-ups pass first" \
  '[ "$(grep -c "^PASS  audio: " "$results")" = 6 ]'

results="$work/out-silent/results.txt"
judged silent && check "without a sound server the output set-ups fail" '! grep -q "^PASS  audio: " "$results" && grep -q "^FAIL  audio: " "$results"'

if [ $fail != 0 ]; then
  for f in "$work"/*.err; do echo "--- $(basename "$f")" >&2; grep -v "^PASS" "$f" | tail -n 20 >&2; done
  exit 1
fi
echo "feature_faults: all checks passed"
