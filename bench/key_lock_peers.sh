#!/usr/bin/env bash
# Key lock beside Rubber Band (R2 and R3, offline) and SoundStretch on the same files at tempo -8,
# -3, +3, +8, +16 % and a +2 semitone shift, with the device at 48 and 44.1 kHz: onset offset from
# where the unlocked deck plays each hit, doubled attacks (a second attack within 12 dB inside
# 50 ms), the 14-18 kHz balance of white noise, a 1 kHz tone's energy outside +-5 Hz, the same for
# 20 tones from 55 Hz to 5 kHz, the pitch jitter of a voice-like tone around its vibrato, the level
# of 15, 18 and 20 kHz played from a file at the other rate, and CPU per second of audio out.
# The peers read the material at the device's rate (they do not convert rates), and the top-octave
# file at its own rate.
#   bench/key_lock_peers.sh BUILD_DIR [RATES]      (RATES default "48000 44100")
# Each device rate takes about 20 minutes on one core: two runs side by side, one rate each, take
# half the time.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
rates="${2:-48000 44100}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in sox soxi rubberband soundstretch /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "key_lock_peers: $tool is not installed (rubberband-cli, soundstretch, sox)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
kinds="kicks drums tone sweep vibrato noise high"
for rate in 48000 44100; do
  mkdir -p "$work/$rate"
  /usr/bin/python3 "$here/key_lock_peers.py" make "$work/$rate" "$rate"
  for kind in $kinds; do
    sox -t f32 -r "$rate" -c 2 "$work/$rate/$kind.raw" -b 16 "$work/$rate/$kind.wav"
  done
done

per_second() {  # CPU seconds per second of audio out (user + system) of a command: SECONDS COMMAND...
  local seconds="$1"
  shift
  TIMEFORMAT=%U+%S
  { time "$@" >/dev/null 2>&1; } 2>"$work/time"
  /usr/bin/python3 -c "print('%.3f' % (($(cat "$work/time")) / $seconds))"
}

measure() {  # NAME KIND SOURCE_RATE OUT.wav SPEED PITCH CPU
  local out_rate
  out_rate=$(soxi -r "$4")
  sox "$4" -t f32 -c 2 "$work/out.raw"
  printf '%-17s cpu %6ss/s  ' "$1" "$7"
  /usr/bin/python3 "$here/key_lock_peers.py" measure "$2" "$work/$3/$2.raw" "$work/out.raw" "$5" "$6" "$3" "$out_rate"
}

for device in $rates; do
  other=$([ "$device" = 48000 ] && echo 44100 || echo 48000)
  for setting in "-8 0" "-3 0" "3 0" "8 0" "16 0" "0 2"; do
    read -r tempo shift <<<"$setting"
    speed=$(/usr/bin/python3 -c "print(1 + $tempo / 100)")
    pitch=$(/usr/bin/python3 -c "print(2 ** ($shift / 12))")
    echo "== device $device Hz, tempo $tempo %, key shift $shift semitones"
    for kind in $kinds; do
      # Ours reads the 48 kHz material on either device; the top octave comes from the other rate.
      ours=48000
      [ "$kind" = high ] && ours=$other
      theirs=$([ "$kind" = high ] && echo "$other" || echo "$device")
      seconds=$(soxi -D "$work/$ours/$kind.wav")
      duration=$(/usr/bin/python3 -c "print(round($seconds / $speed - 0.2, 2))")
      # The unlocked deck at the same tempo is where the onsets belong (its own start included).
      for lock in on off; do
        [ "$lock" = off ] && [[ "$kind" != kicks && "$kind" != drums ]] && continue
        printf 'rate %s\nduration %s\nat 0 load A %s\nat 0 tempo A %s\nat 0 keylock A %s\nat 0 keyshift A %s\nat 0 fader A 1\nat 0 xfassign A through\nat 0 play A\n' \
          "$device" "$duration" "$work/$ours/$kind.wav" "$tempo" "$lock" "$([ "$lock" = on ] && echo "$shift" || echo 0)" >"$work/$kind.script"
        cpu=$(per_second "$duration" "$build/veldmix-tool" render "$work/$kind.script" "$work/veldmix.wav")
        measure "veldmix$([ "$lock" = off ] && echo ' unlocked')" "$kind" "$ours" "$work/veldmix.wav" "$speed" "$pitch" "$cpu"
      done
      out_seconds=$(/usr/bin/python3 -c "print($seconds / $speed)")
      for engine in R2 R3; do
        flag=-2
        [ "$engine" = R3 ] && flag=-3
        cpu=$(per_second "$out_seconds" rubberband "$flag" --tempo "$speed" --pitch "$shift" "$work/$theirs/$kind.wav" "$work/rb.wav")
        measure "rubberband-$engine" "$kind" "$theirs" "$work/rb.wav" "$speed" "$pitch" "$cpu"
      done
      cpu=$(per_second "$out_seconds" soundstretch "$work/$theirs/$kind.wav" "$work/st.wav" -tempo="$tempo" -pitch="$shift")
      measure soundstretch "$kind" "$theirs" "$work/st.wav" "$speed" "$pitch" "$cpu"
    done
  done
done
