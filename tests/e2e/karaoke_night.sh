#!/usr/bin/env bash
# A karaoke night in the real program under Xvfb with the private sound server: a written
# karaoke.tsv (three singers, keys +2, -3, 0) and a break list. Ctrl+K opens the panel; NEXT and
# GO put each song on the sink at its shifted pitch (a 440 Hz tone heard at 440 x 2^(k/12), within
# 0.5 %); KEY + raises it a semitone, in the file too, and in a narrower window the card's KEY +
# and the deck's own KEY − are stored as the singer's key; BREAK mid-song waits for the song's end; the
# natural end marks the song sung, names who is next and starts the break track on the other deck,
# which pauses once the next GO's glide has closed its side. kill -9 during the second song leaves
# karaoke.tsv whole; after a restart it is byte-identical, nobody is on stage, the card names the
# singer after the marker, and adding a singer with + SINGER only appends their line.
# Labels: slow
# Cost: 85
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../support/e2e_preamble.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/main_window.sh"
need veldmix veldmix-tool Xvfb xdpyinfo xwininfo xdotool setxkbmap tesseract convert import sox parec pactl
private_home
export OMP_THREAD_LIMIT=1
own_sound_server  # measures the sink: other scripts must not play into it
start_private_display "$work/xvfb.log" -screen 0 1920x1080x24 || fail "no virtual display could be started"

data="$HOME/.local/share/Veldmix"
queue="$data/karaoke.tsv"
mkdir -p "$data/Lists" "$work/music"
app_pid=""
e2e_on_fail() {
  import -window root "${KARAOKE_SHOT:-/dev/null}" 2>/dev/null || true
  mkdir -p "$build/e2e-artifacts/karaoke_night" && cp "$work"/burst*.png "$build/e2e-artifacts/karaoke_night/" 2>/dev/null
}

# --- Songs: a steady tone with clicks on the beat (120 BPM); break tracks at 300 Hz ---
song() {  # song FILE SECONDS HZ
  sox -n -r 44100 -c 2 "$work/click.wav" synth 0.01 sine 2000 vol 0.5 pad 0 0.49
  sox -n -r 44100 -c 2 "$work/tone.wav" synth "$2" sine "$3" vol 0.5
  sox "$work/click.wav" "$work/clicks.wav" repeat "$(($2 * 2))"
  sox -m "$work/tone.wav" "$work/clicks.wav" "$1" trim 0 "$2"
}
# Still playing at BREAK after a loaded machine's slow checks: with three busy loops on its two
# cores, GO to BREAK took over 20 s.
song "$work/music/ana.wav" 35 440
# Long enough for the narrow-window checks during it, which a loaded machine took past 24 s;
# killed before its end, so its length costs no time.
song "$work/music/bo.wav" 60 440
song "$work/music/cy.wav" 9 440
song "$work/music/break1.wav" 12 300
song "$work/music/break2.wav" 12 300
printf '#EXTM3U\n%s\n%s\n' "$work/music/break1.wav" "$work/music/break2.wav" >"$data/Lists/Automix.m3u8"
printf '[Tour]\r\nDone=1\r\n[Options]\r\nMixLen=2\r\n[Karaoke]\r\nVocals=2\r\n' >"$data/settings.ini"
{
  printf '\357\273\277onstage\t-1\n'
  printf 'singer\tAna\nsong\t0\t2\t%s\tAna Song\tArt\n' "$work/music/ana.wav"
  printf 'singer\tBo\nsong\t0\t-3\t%s\tBo Song\t\n' "$work/music/bo.wav"
  printf 'singer\tCy\nsong\t0\t0\t%s\tCy Song\t\n' "$work/music/cy.wav"
} >"$queue"

# --- Helpers ---
start_app() {
  "$app" >>"$work/app.out" 2>&1 &
  app_pid=$!
  # Wide enough that the stage card has room for the KEY group.
  fit_main_window --karaoke 4
  [ -n "${at[karaoke.action]:-}" ] || fail "veldmix-tool layout printed no karaoke panel"
}
# OCR of a named rectangle widened by PAD pixels each side.
read_rect() {
  local x y w h pad=${2:-0}
  read -r x y w h <<<"${at[$1]:?no rectangle $1}"
  read_text $((w + 2 * pad)) "$h" $((wx + x - pad)) $((wy + y))
}
# status_says GLOB: the status pill reads so in one of the pictures burst_reads takes of it.
# shellcheck disable=SC2053  # a glob on purpose
text_is() { [[ "$text" == $1 ]]; }
status_says() { burst_reads 900 44 $((wx + ww / 2 - 450)) $((wy + 100)) text_is "$1"; }
# The loudest frequency (Hz) between 150 and 800 Hz of SECONDS of the sink's output.
pitch() {
  record_sink "$work/rec.raw" "$1" veldmix_test.monitor 1
  /usr/bin/python3 - "$work/rec.raw" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32)[4800:]
if len(x) < 9600 or np.max(np.abs(x)) < 0.01:
    print(0)
    sys.exit()
x = x * np.hanning(len(x))
s = np.abs(np.fft.rfft(x, 8 * len(x)))
f = np.fft.rfftfreq(8 * len(x), 1 / 48000)
band = (f > 150) & (f < 800)
print(f"{f[band][np.argmax(s[band])]:.2f}")
PY
}
near() {  # near MEASURED EXPECTED: within 0.5 %
  /usr/bin/python3 -c "import sys; m, e = float(sys.argv[1]), float(sys.argv[2]); sys.exit(abs(m - e) > 0.005 * e)" "$1" "$2"
}
semitones() { /usr/bin/python3 -c "import sys; print(440 * 2 ** (int(sys.argv[1]) / 12))" "$1"; }
# pitch_near SECONDS EXPECTED: a recording of the sink is at the pitch (hz keeps the last), tried
# up to four times: a loaded machine starts the sound late or drops a block of it.
pitch_near() {
  local _
  for _ in 1 2 3 4; do
    hz="$(pitch "$1")"
    near "$hz" "$2" && return 0
  done
  return 1
}

# --- The first song ---
start_app
xdotool key ctrl+k
sleep 0.5
click karaoke.action  # NEXT: SING for Ana
wait_for 5 grep -qaP 'onstage\t0$' "$queue" || fail "SING did not move the turn marker to Ana"
sleep 0.5
click karaoke.action  # GO
pitch_near 1.5 "$(semitones 2)" || fail "Ana's song (+2) sounded at $hz Hz, not $(semitones 2)"
click karaoke.stage.keyup
wait_for 3 grep -qP "^song\t0\t3\t$work/music/ana.wav\t" "$queue" || fail "KEY + was not stored with Ana's song"
pitch_near 1.2 "$(semitones 3)" || fail "after KEY + the song sounded at $hz Hz, not $(semitones 3)"
click karaoke.break
status_says '*Break music will*song ends*' || fail "BREAK mid-song said: $text"

# --- The natural end: sung, up next, break music on the other deck ---
# The pill is pictured while the script waits for the song's end, so a busy machine's slow polling
# cannot make it miss the message.
burst_begin 900 44 $((wx + ww / 2 - 450)) $((wy + 100))
wait_for 40 grep -qP "^song\t1\t3\t$work/music/ana.wav\t" "$queue" || fail "the song's end did not mark it sung"
# OCR of the pill over the moving waveform can run words together ("upnext", "upext"), misread
# a letter ("finighed", "finishec", "—p next") or drop some ("finis"); "Song fi" is still not
# "Song ended", and Bo is who comes next.
status_says '*Song fi*Bo*' || fail "the song's end said: $text"
pitch_near 1.2 300 || fail "no break music after the song: $hz Hz"

# --- The second song: the glide closes the break deck's side, which then pauses ---
click karaoke.action  # NEXT: Bo
sleep 1.5
click karaoke.action  # GO
# The glide takes MixLen (2 s); the break deck pauses once it is over. A loaded machine may be
# late, so the sink is listened to until the break track is gone (at most 8 s).
held=0
for _ in 1 2 3 4 5 6; do
  hz="$(pitch 1.2)"
  if /usr/bin/python3 - "$work/rec.raw" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32)[4800:]
s = np.abs(np.fft.rfft(x * np.hanning(len(x))))
f = np.fft.rfftfreq(len(x), 1 / 48000)
peak = lambda hz: s[(f > hz - 5) & (f < hz + 5)].max()
sys.exit(int(peak(300) > 0.01 * peak(440 * 2 ** (-3 / 12))))
PY
  then
    held=1
    break
  fi
done
[ $held = 1 ] || fail "the break track was still heard after the glide"
near "$hz" "$(semitones -3)" || fail "Bo's song (-3) sounded at $hz Hz, not $(semitones -3)"

# --- A narrower window: the card keeps its KEY group, and the deck's own KEY − is Bo's key too ---
WINDOW_SIZE="1500 980" fit_main_window --karaoke 4
[ -n "${at[karaoke.stage.keyup]:-}" ] || fail "at 1500x980 the stage card has no KEY group"
click karaoke.stage.keyup
mkdir -p "$build/e2e-artifacts"
import -window root "$build/e2e-artifacts/karaoke_night_narrow.png" 2>/dev/null || true
wait_for 3 grep -qP "^song\t0\t-2\t$work/music/bo.wav\t" "$queue" || fail "the narrow card's KEY + was not stored"
click tool.0.keydown
wait_for 3 grep -qP "^song\t0\t-3\t$work/music/bo.wav\t" "$queue" || fail "the deck's own KEY − was not stored"
hz="$(pitch 1.2)"
near "$hz" "$(semitones -3)" || fail "after KEY + and the deck's KEY − Bo's song sounded at $hz Hz"

# --- kill -9 during the second song ---
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null || true
cp "$queue" "$work/before.tsv"
/usr/bin/python3 - "$queue" <<'PY' || fail "karaoke.tsv is not whole after kill -9"
import sys
b = open(sys.argv[1], "rb").read()
assert b.startswith(b"\xef\xbb\xbf") and b.endswith(b"\n"), "no BOM or cut short"
lines = b[3:].decode("utf-8").split("\n")[:-1]
assert lines[0] == "onstage\t1", lines[0]
assert [l.split("\t")[1] for l in lines if l.startswith("singer")] == ["Ana", "Bo", "Cy"], lines
songs = [l.split("\t") for l in lines if l.startswith("song")]
assert [(s[1], s[2]) for s in songs] == [("1", "3"), ("0", "-3"), ("0", "0")], songs
PY
start_app
cmp "$work/before.tsv" "$queue" || fail "the restart changed karaoke.tsv"
xdotool key ctrl+k
up_next_reads() { text="$(read_rect karaoke.upnext)" && [[ "$text" == *"Up next"*"Cy"* ]]; }
wait_for 5 up_next_reads || fail "after the restart the card read: $text"
text="$(read_rect karaoke.card | head -c 200)"
[[ "$text" == *"Nobody on stage"* ]] || fail "after the restart somebody is on stage: $text"

# --- + SINGER appends one line and nothing else ---
click karaoke.addsinger
sleep 0.5
# xdotool types a character its keymap lacks by remapping a spare key for a moment, which a loaded
# machine may read after the moment is over; the Albanian layout has ë on a key of its own.
setxkbmap al || fail "no Albanian keyboard layout"
xdotool type --delay 250 'Zoë'
xdotool key Return
{ cat "$work/before.tsv"; printf 'singer\tZo\303\253\n'; } >"$work/expected.tsv"
wait_for 5 cmp -s "$work/expected.tsv" "$queue" || fail "adding Zoë did not append just her line: $(tail -n 2 "$queue")"
setxkbmap us
text="$(read_rect karaoke.row.3 2>/dev/null || true)"
[[ "$text" == *Zo* ]] || fail "no row for Zoë: $text"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
echo "PASS: karaoke night"
