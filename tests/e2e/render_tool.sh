#!/usr/bin/env bash
# veldmix-tool render SCRIPT OUT.wav renders a script through the real mixer: the WAV has the
# script's rate and length, tempo and key lock change what is heard as they should, a killed EQ
# band and the cross-fader silence what they should, the top octave of a 44.1 kHz file keeps its level
# at 48 kHz, and bad scripts fail with "line N: ...".
# Cost: 6
set -u
tool="$VELDMIX_BUILD/veldmix-tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }
# stat of the left channel of a slice: stat FILE START LENGTH FIELD
stat() { sox "$1" -n trim "$2" "$3" remix 1 stat 2>&1 | awk -v f="$4" '$0 ~ f {print $NF}'; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }

sox -n -r 44100 -c 2 -b 16 "$work/tone 440.wav" synth 6 sine 440 vol 0.5
sox -n -r 48000 -c 1 -e floating-point -b 32 "$work/low.wav" synth 6 sine 60 vol 0.5

cat >"$work/mix.txt" <<'EOF'
# two decks: a 440 Hz tone on A (a 44.1 kHz file) and a 60 Hz mono float file on B
rate 48000
period 480
duration 5
load A tone 440.wav
load B low.wav
fader A 1
fader B 1
xfassign B right
play A
at 1 tempo A 8           # no key lock: the tone rises to 475 Hz
at 2 keylock A on        # key lock: back to 440 Hz at the same tempo
at 3 play B
at 3 eq A mid 0
at 3 eq A low 0
at 4 xfader 0            # the right side (B) is faded out
EOF
check "the script renders" '"$tool" render "$work/mix.txt" "$work/mix.wav" 2>"$work/err"'
info=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,codec_name,duration_ts \
       -of csv=p=0 "$work/mix.wav")
check "5 s of 48 kHz 16-bit stereo (got $info)" '[ "$info" = "pcm_s16le,48000,2,240000" ]'
f=$(stat "$work/mix.wav" 0.3 0.5 "Rough.*frequency")
check "deck A plays the tone at 440 Hz (got $f)" 'near "$f" 440 3'
f=$(stat "$work/mix.wav" 1.3 0.5 "Rough.*frequency")
check "+8 % tempo without key lock raises it to ~475 Hz (got $f)" 'near "$f" 475 3'
f=$(stat "$work/mix.wav" 2.3 0.5 "Rough.*frequency")
check "key lock keeps 440 Hz at +8 % (got $f)" 'near "$f" 440 3'
rms=$(stat "$work/mix.wav" 0.3 0.5 "RMS.*amplitude")
check "the neutral strip keeps the tone's level (RMS $rms)" 'near "$rms" 0.3536 0.003'
f=$(stat "$work/mix.wav" 3.3 0.5 "Rough.*frequency")
rms=$(stat "$work/mix.wav" 3.3 0.5 "RMS.*amplitude")
check "mid and low cut on A: only deck B's 60 Hz remains (got $f Hz, RMS $rms)" 'near "$f" 60 3 && near "$rms" 0.3536 0.01'
rms=$(stat "$work/mix.wav" 4.3 0.5 "RMS.*amplitude")
check "cross-fader left removes deck B (RMS $rms)" 'near "$rms" 0 0.001'

# The top octave of a 44.1 kHz file keeps its level on a 48 kHz device, key lock off and on.
sox -n -r 44100 -c 2 -b 16 "$work/high.wav" synth 3 sine 15000 sine 18000 remix 1 2 vol 0.5
for lock in off on; do
  printf 'rate 48000\nduration 2.5\nload A high.wav\nfader A 1\nkeylock A %s\nplay A\n' "$lock" >"$work/high.txt"
  "$tool" render "$work/high.txt" "$work/high-$lock.wav" 2>"$work/err"
  for c in 1 2; do
    rms=$(sox "$work/high-$lock.wav" -n trim 0.5 1.5 remix $c stat 2>&1 | awk '/RMS.*amplitude/ {print $NF}')
    check "channel $c of the top octave within 0.5 dB at 48 kHz, key lock $lock (RMS $rms of 0.3536)" \
          'near "$rms" 0.3536 0.02'
  done
done

# Two semitones up on a 44.1 kHz device, what lands at 15.2 and 18 kHz keeps its level too.
sox -n -r 48000 -c 2 -b 16 "$work/shift.wav" synth 3 sine 13484 sine 16036 remix 1 2 vol 0.5
printf 'rate 44100\nduration 2.5\nload A shift.wav\nfader A 1\nkeylock A on\nkeyshift A 2\nplay A\n' >"$work/shift.txt"
"$tool" render "$work/shift.txt" "$work/shift-up.wav" 2>"$work/err"
for c in 1 2; do
  rms=$(sox "$work/shift-up.wav" -n trim 0.5 1.5 remix $c stat 2>&1 | awk '/RMS.*amplitude/ {print $NF}')
  check "channel $c two semitones up on 44.1 kHz within 0.5 dB (RMS $rms of 0.3536)" 'near "$rms" 0.3536 0.02'
done

# Clicks over a 16-bit noise floor slowed 8 % with key lock: each starts (its first sample at half
# its peak) within 8 frames (0.17 ms) of the unlocked deck's. The older grain's copy of a
# click under the splice was taken for a held sound, and a lag picked from the noise moved the
# newer grain's click up to 15 frames.
/usr/bin/python3 - "$work/clicks.raw" <<'PY'
import sys, array
x, seed = array.array("f", bytes(4 * 2 * 8 * 48000)), 1
for i in range(len(x)):
    seed = (seed * 1103515245 + 12345) % 2**31
    x[i] = 3e-5 * (seed / 2**30 - 1)
for i in range(20):
    at = int((0.3 + 0.37 * i) * 48000)
    x[2 * at] = x[2 * at + 1] = 0.9
open(sys.argv[1], "wb").write(x.tobytes())
PY
sox -t f32 -r 48000 -c 2 "$work/clicks.raw" -D -b 16 "$work/clicks.wav"
for lock in on off; do
  printf 'rate 48000\nduration 8.5\nload A clicks.wav\nfader A 1\ntempo A -8\nkeylock A %s\nplay A\n' "$lock" >"$work/clicks.txt"
  "$tool" render "$work/clicks.txt" "$work/clicks-$lock.wav" 2>"$work/err"
done
worst=$(/usr/bin/python3 - "$work/clicks-on.wav" "$work/clicks-off.wav" <<'PY'
import sys, wave, array
def left(path):
    w = wave.open(path)
    return array.array("h", w.readframes(w.getnframes()))[0::2]
on, off = left(sys.argv[1]), left(sys.argv[2])
def onset(y, centre):
    a, b = centre - 480, min(centre + 480, len(y))
    peak = max(abs(v) for v in y[a:b])
    return next(i for i in range(a, b) if abs(y[i]) >= 0.5 * peak)
worst = 0
for i in range(20):
    r = onset(off, int((0.3 + 0.37 * i) * 48000 / 0.92))
    worst = max(worst, abs(onset(on, r) - r))
print(worst)
PY
)
check "key-locked clicks slowed 8 % start within 8 frames of the unlocked deck's (worst $worst)" '[ -n "$worst" ] && [ "$worst" -le 8 ]'

printf 'duration 1\nload A tone 440.wav\nat 0.5 tempo A 80\n' >"$work/bad.txt"
"$tool" render "$work/bad.txt" "$work/bad.wav" 2>"$work/err"; rc=$?
check "a bad value fails with exit 1 and names its line (got $rc: $(cat "$work/err"))" \
      '[ $rc -eq 1 ] && grep -q "line 3: the value 80 lies outside -50..50" "$work/err" && [ ! -e "$work/bad.wav" ]'
printf 'duration 1\nload C nothing.wav\n' >"$work/bad.txt"
"$tool" render "$work/bad.txt" "$work/bad.wav" 2>"$work/err"; rc=$?
check "a missing track fails with exit 1 (got $rc)" '[ $rc -eq 1 ] && grep -q "line 2: nothing.wav: no such file" "$work/err"'
printf 'not a wav' >"$work/junk.wav"
printf 'duration 1\nload D junk.wav\n' >"$work/bad.txt"
"$tool" render "$work/bad.txt" "$work/bad.wav" 2>"$work/err"; rc=$?
check "a damaged WAV fails with exit 1 (got $rc)" '[ $rc -eq 1 ] && grep -q "line 2: junk.wav: Can.t open this file" "$work/err"'
"$tool" render "$work/mix.txt" 2>/dev/null; rc=$?
check "a missing output path is a usage error (got $rc)" '[ $rc -eq 2 ]'
check "render --help documents the script" '"$tool" render --help | grep -q "xfcurve linear|cut|power"'

[ $fail -eq 0 ] && echo "PASS: render tool"
exit $fail
