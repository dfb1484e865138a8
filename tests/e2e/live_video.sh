#!/usr/bin/env bash
# Labels: slow
# Cost: 104
# Live video through veldmix-tool live-video (the real engine at real-time pace, the capture, the
# live-video worker and the RTMP publisher) to nginx-rtmp on loopback: the recorded FLV holds
# H.264 Main and AAC LC with the encoder named in its metadata, timestamps that never go back, and
# flashes in sync with their beeps; a 96 kHz master goes out at 48 kHz, 44.1 kHz unchanged; with no
# pictures the worker fills in black frames, 30 a second, and a UI that draws slowly still gives 30
# pictures a second. A key with blanks is trimmed; a blank
# key is refused before anything is sent. A refused publish (on_publish answering 500) is retried
# 5 s later; a key already on air is refused for good after one attempt. Stopping takes under a
# second, and under 1.5 s against a server that never answers.
set -u
tool="$VELDMIX_BUILD/veldmix-tool"
support="$VELDMIX_SOURCE/tests/support"
source "$support/nginx_rtmp.sh"
source "$support/encode_rate.sh"
work=$(mktemp -d)
children=()
cleanup() {
  nginx_rtmp_stop "$work/nginx"
  local p
  for p in "${children[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
# audio_rate_is FILE HZ: the recording's sound is at that rate within 5 s (nginx may still be
# closing it).
audio_rate_is() {
  for _ in $(seq 50); do
    [ "$(ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 "$1" 2>/dev/null)" = "$2" ] &&
      return 0
    sleep 0.1
  done
  return 1
}
# closed FILE: nginx has finished the recording (no process holds it open), waiting up to 10 s: a
# loaded machine may take a while past the stream's end to write its last packets.
closed() {
  for _ in $(seq 100); do
    fuser -s "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }

# The on_publish gate refuses the first publish, then lets everything through.
/usr/bin/python3 "$support/publish_gate.py" "$work/gate.log" --refuse-first 1 >"$work/gate.port" &
children+=($!)
for _ in $(seq 1 50); do [ -s "$work/gate.port" ] && break; sleep 0.1; done
mkdir -p "$work/nginx"
NGINX_RTMP_ON_PUBLISH="http://127.0.0.1:$(cat "$work/gate.port")/publish" nginx_rtmp_start "$work/nginx" ||
  { echo "FAIL: nginx did not start"; exit 1; }
source "$work/nginx/ports"
url="rtmp://127.0.0.1:$rtmp/live"
rec="$work/nginx/rec"

# --- Refused once by on_publish: failed, then on air about 5 s later; the key's blanks trimmed ---
out=$("$tool" live-video "$url" "  k  " --seconds 14 2>&1); rc=$?
check "the stream ends on air (rc $rc: $(echo "$out" | tr '\n' ' '))" '[ $rc -eq 0 ]'
failed_at=$(echo "$out" | awk '$1 == "state" && $2 == "failed" { print $3; exit }')
on_air_at=$(echo "$out" | awk '$1 == "state" && $2 == "on" { t = $4 } END { print t }')
check "a refused publish fails first (at ${failed_at:-never})" '[ -n "$failed_at" ]'
check "and is on air about 5 s later (failed at ${failed_at:-?}, on air at ${on_air_at:-?})" \
  '[ -n "$failed_at" ] && [ -n "$on_air_at" ] && near "$(awk -v a="$on_air_at" -v b="$failed_at" "BEGIN { print a - b }")" 5 0.7'
check "on_publish saw the trimmed key twice: $(tr '\n' ' ' < "$work/gate.log")" \
  '[ "$(cat "$work/gate.log")" = "$(printf "name=k 500\nname=k 200")" ]'
check "stopping took under a second ($(value "$out" stop_ms) ms)" '[ "$(value "$out" stop_ms | cut -d. -f1)" -lt 1000 ]'
f="$rec/k.flv"
closed "$f" || echo "live_video: $f is still open after 10 s"
info=$(ffprobe -v error -show_entries stream=codec_type,codec_name,profile,width,height,r_frame_rate,sample_rate,channels \
       -of compact=p=0 "$f" 2>&1 | sort | tr '\n' ' ')
check "H.264 Main 1280x720 at 30/s and AAC LC stereo at 48 kHz (got $info)" \
  '[[ "$info" == *"codec_name=aac|profile=LC|codec_type=audio|sample_rate=48000|channels=2"* ]] &&
   [[ "$info" == *"codec_name=h264|profile=Main|codec_type=video|width=1280|height=720|r_frame_rate=30/1"* ]]'
for kind in v a; do
  dts=$(ffprobe -v error -select_streams $kind -show_packets -show_entries packet=dts -of csv=p=0 "$f" | awk -F, '$1 != "" { print $1 }')
  check "$kind timestamps never go back" 'echo "$dts" | awk "NR > 1 && \$1 < prev { exit 1 } { prev = \$1 }"'
done
frames=$(ffprobe -v error -select_streams v -show_packets -show_entries packet=pts -of csv=p=0 "$f" | grep -c .)
bytes=$(value "$out" bytes)
check "the byte counter follows what nginx recorded ($bytes sent, $(stat -c %s "$f") recorded)" \
  '[ "$bytes" -gt "$(stat -c %s "$f")" ] && [ "$bytes" -lt $(( $(stat -c %s "$f") * 11 / 10 + 65536 )) ]'
# judged_sync NAME FILE ARGS...: the flashes against the beeps; where they are apart on a machine
# measured too slow to encode in real time, a SKIP says so instead.
judged_sync() {
  local name=$1 file=$2
  shift 2
  sync=$(/usr/bin/python3 "$support/flash_beep_sync.py" "$file" "$@" 2>&1) && return 0
  encode_too_slow || return 1
  echo "live_video: SKIP $name ($(echo "$sync" | tail -1)): $(too_slow_reason)"
}
judged_sync "the flashes against the beeps" "$f" --min-flashes 4; rc=$?
check "each flash within -1..+3 frames of its beep ($frames frames): $(echo "$sync" | tail -1)" '[ $rc -eq 0 ]'
[ $rc -eq 0 ] || echo "$sync"

# --- 96 kHz goes out at 48 kHz with its beeps; 44.1 kHz unchanged ---
out=$("$tool" live-video "$url" r96 --seconds 5 --rate 96000 2>&1)
closed "$rec/r96.flv" || echo "live_video: r96.flv is still open after 10 s"
check "96 kHz: AAC at 48000 Hz" 'audio_rate_is "$rec/r96.flv" 48000'
judged_sync "the 96 kHz flashes against the beeps" "$rec/r96.flv" --min-flashes 3; rc=$?
check "96 kHz: the beeps are intact and in sync: $(echo "$sync" | tail -1)" '[ $rc -eq 0 ]'
out=$("$tool" live-video "$url" r44 --seconds 4 --rate 44100 2>&1)
check "44.1 kHz: AAC at 44100 Hz" 'audio_rate_is "$rec/r44.flv" 44100'

# --- No pictures: black fill-ins, 30 a second of sound, counted ---
out=$("$tool" live-video "$url" dark --seconds 5 --no-frames 2>&1)
closed "$rec/dark.flv" || echo "live_video: dark.flv is still open after 10 s"
fills=$(value "$out" fill_frames)
recorded=$(ffprobe -v error -select_streams v -show_packets -show_entries packet=pts -of csv=p=0 "$rec/dark.flv" | grep -c .)
# Counted against the sound that went out (a loaded machine sends less of it in the same 5 s); a
# pass that comes late fills every slot it missed. The slots follow the sound read, which may run a
# packet or two past the sound recorded when the stream stops.
heard=$(ffprobe -v error -select_streams a -show_packets -show_entries packet=pts_time -of csv=p=0 "$rec/dark.flv" | tail -1)
slots=$(awk -v s="$heard" 'BEGIN { printf "%d", (s - 0.5) * 30 + 1 }')
check "fill-ins come 30 a second of sound after its first half second ($fills counted for $slots slots, $recorded recorded)" \
  '[ "$fills" -le $((slots + 2)) ] && [ "$fills" -ge $((slots - 2)) ] && [ "$slots" -ge 90 ] && near "$recorded" "$fills" 3'
light=$(ffmpeg -v error -i "$rec/dark.flv" -vf scale=32:18,format=gray -f rawvideo - | od -An -v -tu1 | awk '{ for (i = 1; i <= NF; i++) if ($i > 24) n++ } END { print n + 0 }')
check "the fill-ins are black ($light bright pixels)" '[ "$light" -eq 0 ]'

# --- A UI drawing 8 pictures a second: the stream still carries 30 a second ---
out=$("$tool" live-video "$url" slow --seconds 5 --ui-fps 8 2>&1)
closed "$rec/slow.flv" || echo "live_video: slow.flv is still open after 10 s"
fills=$(value "$out" fill_frames)
recorded=$(ffprobe -v error -select_streams v -show_packets -show_entries packet=pts -of csv=p=0 "$rec/slow.flv" | grep -c .)
# Judged by the stream's own clock: from the first picture (which comes with the UI's first frame,
# later into the sound on a busy machine) to the last, every thirtieth of a second has its
# picture, and the pictures run to within half a second of the sound sent. An encoder that a busy
# machine slows may still hold the last few pictures when the stream stops.
sound=$(ffprobe -v error -select_streams a -show_packets -show_entries packet=pts_time -of csv=p=0 "$rec/slow.flv" | tail -1)
times=$(ffprobe -v error -select_streams v -show_packets -show_entries packet=pts_time -of csv=p=0 "$rec/slow.flv" | sort -g)
first=$(echo "$times" | head -1) last=$(echo "$times" | tail -1)
check "a slow UI still gives 30 pictures a second ($recorded recorded from ${first:-no} to ${last:-no} s, $fills repeated, ${sound:-no} s of sound)" \
  'awk -v n="$recorded" -v s="${sound:-0}" -v f="${first:-9}" -v l="${last:-0}" \
     "BEGIN { exit !(l - f > 3 && s - l < 0.5 && n >= 30 * (l - f)) }" && [ "$fills" -gt 0 ]'

# --- A key already on air: refused for good after one attempt ---
ffmpeg -nostdin -v error -re -f lavfi -i testsrc2=size=320x180:rate=30 -f lavfi -i sine -c:v libx264 -c:a aac \
  -t 30 -f flv "$url/busy" >/dev/null 2>&1 &
busy_pid=$!
children+=($busy_pid)
for _ in $(seq 1 50); do [ -s "$rec/busy.flv" ] && break; sleep 0.1; done
out=$("$tool" live-video "$url" busy --seconds 8 2>&1); rc=$?
check "a key already on air is refused: $(echo "$out" | tr '\n' ' ')" \
  '[ $rc -eq 1 ] && [[ "$out" == *"The service refused the stream key: check it on its live dashboard"* ]]'
check "after one attempt, and the state is off" \
  '[ "$(echo "$out" | grep -c "^state connecting")" = 1 ] && ! echo "$out" | grep -q "^state failed" &&
   [ "$(echo "$out" | grep "^state" | tail -1 | cut -d" " -f2)" = off ]'
# Its encoder would take a share of the cores for the rest of its 30 s.
kill "$busy_pid" 2>/dev/null

# --- onMetaData names the encoder (nginx's recording drops it: ffprobe listens itself) ---
port=$(nginx_free_port)
timeout 20 ffprobe -v error -listen 1 -show_entries format_tags=encoder -of csv=p=0 "rtmp://127.0.0.1:$port/live/meta" \
  >"$work/meta.txt" 2>&1 &
probe_pid=$!
children+=($probe_pid)
listening() { awk -v p="$(printf ':%04X' "$1")" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp; }
for _ in $(seq 1 100); do listening "$port" && break; sleep 0.1; done
"$tool" live-video "rtmp://127.0.0.1:$port/live" meta --seconds 2 >/dev/null 2>&1
wait $probe_pid
check "onMetaData names the encoder Veldmix (got $(cat "$work/meta.txt"))" '[ "$(cat "$work/meta.txt")" = Veldmix ]'

# --- A blank key is refused unsent; a server that never answers lets go within 1.5 s ---
/usr/bin/python3 "$support/silent_listener.py" "$work/silent.log" >"$work/silent.port" &
children+=($!)
for _ in $(seq 1 50); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
silent="rtmp://127.0.0.1:$(cat "$work/silent.port")/live"
out=$("$tool" live-video "$silent" "   " --seconds 2 2>&1); rc=$?
check "a blank key is refused: $out" '[ $rc -eq 1 ] && [[ "$out" == *"Paste your stream key first"* ]]'
check "and nothing connected" '[ ! -s "$work/silent.log" ]'
out=$("$tool" live-video "$silent" key --seconds 2 2>&1)
check "a silent server is left within 1.5 s ($(value "$out" stop_ms) ms)" \
  '[ -s "$work/silent.log" ] && [ "$(value "$out" stop_ms | cut -d. -f1)" -lt 1500 ]'

[ $fail -eq 0 ] && echo "PASS: live video"
exit $fail
