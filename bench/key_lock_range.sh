#!/usr/bin/env bash
#   bench/key_lock_range.sh BUILD_DIR [-j N] [--quick] [--cache DIR] [--detail FILE] [--only NAMES]
# Key lock over the whole range of music (chords, pad, piano, vowel, speech, dense mix, drums,
# clicks, tones, a low sweep, 18-20 kHz, real music) beside the plain two-grain scheme, Rubber Band
# R2/R3 and SoundStretch, at six settings on a 48 and a 44.1 kHz device; prints one summary table
# (the worst of each measure per player, and in how many cells ours is worse than the plain scheme)
# and a per-material table. The measures are defined at
# the top of key_lock_range.py. The peers' renders are cached (default /tmp/veldmix-key-lock-range),
# so a rerun renders only ours. With the cache filled, --quick takes about 5 minutes and a full run
# about 20 with -j 3 (on a loaded 8-core machine; the first full run renders the peers too).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in sox soxi rubberband soundstretch espeak-ng fluidsynth /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "key_lock_range: $tool is not installed (sox, rubberband-cli, soundstretch, espeak-ng, fluidsynth)" >&2; exit 1; }
done
exec /usr/bin/python3 "$here/key_lock_range.py" "$@"
