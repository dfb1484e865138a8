#!/usr/bin/env python3
"""Doubled attacks of key lock on drum-heavy pieces of the real-music corpus (real_corpus.py): the
pieces with the most drum hits a second in their first 30 s, rendered by fluidsynth at 44.1 kHz
whole and as their drum part alone, played by `veldmix-tool render` at tempo -8, -3, +3, +8, +16 %
and a +2 semitone shift with key lock on and off, on a 48 and a 44.1 kHz device, and by Rubber Band
R3 at the file's rate beside it. Attacks are found as key_lock_peers.py finds them, on the left
and the right side apart: a piece's kit is panned, and a hit doubled on one side only is heard.
A doubled attack is a second attack at or above -12 dB of a hit within 50 ms after it that the
same file played unlocked at the tempo does not have on that side (no rise of 3 dB in 3 ms there
within 10 ms, nor the track itself within 3 ms of it at its own pitch, which keeps the rate at which
two notes beat): attacks in the music itself don't count. Such an attack up to 50 ms before a hit
counts too: a flam whose extra stroke comes first. The first 20 ms of a render, where the unlocked
deck is still ramping up to speed, are left out. Prints one line per piece, part, setting and
player (hits counted on both sides), then the totals. About 40 minutes on six cores, 17 without
Rubber Band. A line with doubled attacks names the side and time of each hit (in the locked
render), how long after it the extra attack comes (negative: before it), how loud that is, and how
far from the extra attack the unlocked render's nearest attack lies: just past the 10 ms allowed,
it is likely the music's own attack played off time rather than the hit struck again.
  bench/key_lock_real_drums.py BUILD_DIR [PIECES] [--only NAMES] [--settings LIST] [--rates LIST]
                               [--no-peer] [--keep DIR]
    PIECES    how many pieces (default 8); VELDMIX_REAL_CORPUS names the cache folder, as for
              key_corpus.sh
    --only    runs just the pieces whose "piece part" name holds one of these comma-separated words
              ("shawn2,e3m7 mix"), so a few failing cases can be run again quickly
    --settings  just these settings: tempo percents and semitone shifts, "+3,+16,+2st"
    --rates   just these device rates, "48000"
    --no-peer leaves Rubber Band out
    --keep    keeps the locked and unlocked renders (float WAV) in DIR
"""
import functools
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import key_lock_peers as peers  # noqa: E402
import real_corpus as corpus  # noqa: E402

SETTINGS = [(-8, 0), (-3, 0), (3, 0), (8, 0), (16, 0), (0, 2)]
RATES = [48000, 44100]
SECONDS = 30.0
PER_SOURCE = 3  # at most this many pieces of one source, so one project's kit doesn't decide


def drum_hits(mid, seconds):
    """Drum-channel note-ons in the first `seconds` of a MIDI file."""
    division, events = corpus.midi_events(mid)
    tempo, last_tick, at, hits = 500000, 0, 0.0, 0
    for tick, message in events:
        at += (tick - last_tick) * tempo / 1e6 / division
        last_tick = tick
        if at >= seconds:
            break
        if message[0] == 0xFF and message[1] == 0x51:
            tempo = int.from_bytes(message[3:6], "big")
        elif message[0] & 0xF0 == 0x90 and message[0] & 0x0F == corpus.DRUMS and message[2] > 0:
            hits += 1
    return hits


def pick(cache, count):
    scored, used = [], {}
    for piece, mid, _key, _signed, _bpm, _first, length, _held_out in corpus.usable_pieces(cache):
        if length < SECONDS:
            continue
        scored.append((drum_hits(mid, SECONDS) / SECONDS, piece, mid))
    chosen = []
    for rate, piece, mid in sorted(scored, reverse=True):
        source = piece.split("-")[0]
        if used.get(source, 0) >= PER_SOURCE:
            continue
        used[source] = used.get(source, 0) + 1
        chosen.append((piece, mid, rate))
        if len(chosen) == count:
            break
    return chosen


def drum_part(mid, target):
    """The drum channel of a MIDI file alone (tempos and signatures kept)."""
    division, events = corpus.midi_events(mid)
    corpus.write_events(target, division, [(t, m) for t, m in events if m[0] == 0xFF and m[1] != 0x2F
                                           or m[0] < 0xF0 and m[0] & 0x0F == corpus.DRUMS])


def as_sides(path):
    """Left and right of a sound file as two float64 arrays. The raw copy goes to a file of its own:
    two jobs may read the same corpus file at once."""
    with tempfile.NamedTemporaryFile(suffix=".raw") as raw:
        subprocess.run(["sox", path, "-t", "f32", "-c", "2", raw.name], check=True)
        return peers.sides(raw.name)


def render(tool, wav, device, tempo, shift, lock, out, duration):
    script = out + ".script"
    with open(script, "w") as f:
        f.write(f"rate {device}\nduration {duration:.2f}\nat 0 load A {wav}\nat 0 tempo A {tempo}\n"
                f"at 0 keylock A {'on' if lock else 'off'}\nat 0 keyshift A {shift if lock else 0}\n"
                "at 0 fader A 1\nat 0 xfassign A through\nat 0 play A\n")
    subprocess.run([tool, "render", script, out], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return as_sides(out)


def rubberband(wav, tempo, shift, out):
    """Rubber Band R3 and the plain speed change (where its hits belong) at the file's rate."""
    speed = 1 + tempo / 100
    subprocess.run(["rubberband", "-3", "--tempo", str(speed), "--pitch", str(shift), wav, out + "-rb.wav"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["sox", "-D", wav, out + "-sp.wav", "speed", str(speed), "rate", "-v", "44100"], check=True)
    return as_sides(out + "-rb.wav"), as_sides(out + "-sp.wav")


def off_by(at, there, rate):
    """Seconds from `at` to the nearest attack of the unlocked render (nan: it has none)."""
    return min((u - at for u in there), key=abs) / rate if there else float("nan")


@functools.lru_cache(maxsize=None)
def track_sides(wav):
    """(rate, [(level over the first 12 s, its hop, attacks as in the unlocked render)] each side) of
    a corpus file, read once for all the settings and rates it is played at."""
    rate = int(subprocess.run(["soxi", "-r", wav], check=True, capture_output=True, text=True).stdout)
    sides = []
    for source in as_sides(wav):
        level, hop = peers.envelope(source[:12 * rate], rate)
        sides.append((level, hop, [a for a, _ in peers.attacks(source, rate, 10 ** 0.15, 0.025)]))
    return rate, sides


def own_attacks(track, source_rate, speed, unlocked, rate):
    """The track's own attacks (one side of track_sides) at the frames of a render at `speed` on a
    `rate` device. The unlocked deck changes the pitch with the speed, and with it the rate at
    which two notes beat, so a ripple the track has at its own pitch lies elsewhere there. The
    render's delay is where the unlocked render's level over its first 10 s best matches the
    track's, within 20 ms."""
    level, source_hop, attacks = track
    heard, hop = peers.envelope(unlocked[:10 * rate], rate)
    level = np.interp(np.arange(len(heard)) * hop * speed * source_rate / rate,
                      np.arange(len(level)) * source_hop, level)
    most = rate // 50 // hop
    delay = max(range(-most, most + 1), key=lambda d: np.dot(heard[max(d, 0):len(heard) + min(d, 0)],
                                                              level[max(-d, 0):len(level) - max(d, 0)]))
    scale = rate / (source_rate * speed)
    return [a * scale + delay * hop for a in attacks]


def doubled(locked, unlocked, rate, own=()):
    """(hits, doubled, loudest spurious attack in dB or None, [(hit, seconds from it to the spurious
    attack (negative: before it), dB, seconds from that to the unlocked render's nearest attack)] of
    each doubled hit and its loudest spurious attack) of a locked render; own: the track's attacks
    where the render plays them (own_attacks)."""
    # The unlocked render's rises are looked for at half the rise and level, so that a hit of the
    # music whose second rise is 5 dB there and 6 dB locked is not taken for a doubled one.
    found, there = peers.attacks(locked, rate), [a for a, _ in peers.attacks(unlocked, rate, 10 ** 0.15, 0.025)]
    # Over its first block the unlocked deck ramps up to speed and smears what the track starts
    # with, which the locked deck plays at pitch: the first 20 ms are not compared.
    found = [(a, p) for a, p in found if a >= rate // 50]
    window, near = rate // 20, rate // 100
    # The track's own attacks are placed to within a level's hop, and the stretcher plays onsets
    # where the deck does: within 3 ms of one.
    close = 3 * rate // 1000
    heard = [any(abs(a - u) <= near for u in there) or any(abs(a - u) <= close for u in own) for a, _ in found]
    hits, spurious = 0, []  # (dB, hit, spurious attack) of each hit's loudest
    for k, (a, p) in enumerate(found):
        if any(b < a < b + window for b, _ in found):  # itself a second attack of an earlier hit
            continue
        hits += 1
        second = [(q, b) for (b, q), h in zip(found, heard) if a < b < a + window and not h]
        if second:
            q, b = max(second)
            spurious.append((20 * np.log10(q / p), a, b))
        # A flam whose extra stroke comes first: an attack the unlocked render lacks, up to 50 ms
        # before one it has.
        hit = [(q, b) for (b, q), h in zip(found, heard) if a < b < a + window and h]
        if not heard[k] and hit:
            q, b = max(hit)
            spurious.append((20 * np.log10(p / q), b, a))
    worst = max((level for level, _, _ in spurious), default=None)
    where = [(a / rate, (b - a) / rate, level, off_by(b, there, rate)) for level, a, b in spurious if level >= -12.0]
    return hits, len(where), worst, where


def one(job):
    tool, folder, piece, wav, device, tempo, shift, keep = job
    out = os.path.join(folder, f"{os.path.basename(wav)}-{device}-{tempo}-{shift}")
    if device == "rubberband-R3":
        on, off = rubberband(wav, tempo, shift, out)
        rate = 44100
    else:
        duration = SECONDS / (1 + tempo / 100) - 0.5
        on = render(tool, wav, device, tempo, shift, True, out + "-on.wav", duration)
        off = render(tool, wav, device, tempo, 0, False, out + "-off.wav", duration)
        rate = device
    for path in os.listdir(folder):
        if path.startswith(os.path.basename(out)):
            if keep and path.endswith(".wav"):
                os.replace(os.path.join(folder, path), os.path.join(keep, path))
            else:
                os.remove(os.path.join(folder, path))
    source_rate, track = track_sides(wav)
    hits, count, worst, where = 0, 0, None, []
    for side, locked, unlocked, source in zip("LR", on, off, track):
        own = own_attacks(source, source_rate, 1 + tempo / 100, unlocked, rate)
        h, n, w, at = doubled(locked, unlocked, rate, own)
        hits, count = hits + h, count + n
        worst = w if worst is None else worst if w is None else max(worst, w)
        where += [(side,) + a for a in at]
    return piece, device, tempo, shift, (hits, count, worst, where)


def option(args, name, default=None):
    if name not in args:
        return default
    i = args.index(name)
    value = args[i + 1]
    del args[i:i + 2]
    return value


def setting(word):
    return (0, int(word[:-2])) if word.endswith("st") else (int(word), 0)


def main():
    args = sys.argv[1:]
    only = option(args, "--only")
    settings = [setting(w) for w in option(args, "--settings").split(",")] if "--settings" in args else SETTINGS
    rates = [int(r) for r in option(args, "--rates").split(",")] if "--rates" in args else RATES
    keep = option(args, "--keep")
    peer = "--no-peer" not in args
    args = [a for a in args if a != "--no-peer"]
    if keep:
        keep = os.path.abspath(keep)
        os.makedirs(keep, exist_ok=True)
    tool = os.path.join(os.path.abspath(args[0]), "veldmix-tool")
    count = int(args[1]) if len(args) > 1 else 8
    cache = os.path.abspath(os.environ.get("VELDMIX_REAL_CORPUS") or
                            os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                                         "veldmix-real-corpus"))
    chosen = pick(cache, count)
    folder = os.path.join(cache, "drums")
    os.makedirs(folder, exist_ok=True)
    wavs = []
    for piece, mid, per_second in chosen:
        drums = os.path.join(folder, piece + "-drums.mid")
        drum_part(mid, drums)
        for part, source in (("mix", mid), ("drums", drums)):
            wav = os.path.join(folder, f"{piece}-{part}.wav")
            if not os.path.exists(wav):
                corpus.render(source, wav, corpus.SOUNDFONTS[0], 0.0, 1.0, SECONDS)
            if not only or any(word in f"{piece} {part}" for word in only.split(",")):
                wavs.append((f"{piece} {part}", wav))
        print(f"{piece}: {per_second:.1f} drum hits a second", flush=True)
    with tempfile.TemporaryDirectory() as work:
        jobs = [(tool, work, piece, wav, device, tempo, shift, keep)
                for device in rates + (["rubberband-R3"] if peer else []) for tempo, shift in settings
                for piece, wav in wavs]
        totals = {}
        with ThreadPoolExecutor(max(1, min(4, os.cpu_count() or 1))) as pool:
            for piece, device, tempo, shift, (hits, n, worst, where) in pool.map(one, jobs):
                shown = "none" if worst is None else f"{worst:.1f} dB"
                at = "".join(f" {side} {t:.3f} s {1000 * after:+.1f} ms {level:.1f} dB (unlocked attack"
                             f" {1000 * off:+.1f} ms from it);" for side, t, after, level, off in where)
                print(f"{device} tempo {tempo:+d} % shift {shift:+d}: {piece}: {n} doubled of {hits} hits "
                      f"(loudest spurious attack {shown}){at}", flush=True)
                t = totals.setdefault((device, piece.split()[-1], tempo, shift), [0, 0])
                t[0] += n
                t[1] += hits
    for (device, part, tempo, shift), (n, hits) in totals.items():
        print(f"total {device} {part} tempo {tempo:+d} % shift {shift:+d}: {n} doubled of {hits} hits")


if __name__ == "__main__":
    main()
