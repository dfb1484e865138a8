#!/usr/bin/env python3
"""Key lock over the whole range of music, beside the plain two-grain scheme, Rubber Band R2 and R3
and SoundStretch, in one run and one summary table.

Material (synthesised here at 48 kHz, the same every run): chords of two to five notes (pure sines
and eight partials a note), a pad, a piano-like note, a sung vowel with vibrato, speech
(espeak-ng), a dense mix (pad, bass, four-on-the-floor kick, snare, clap), kicks over a pad and
bass nearly as loud as their bodies, a drum loop, clicks, steady tones from 55 Hz to 8 kHz, a slow
20-100 Hz sweep, drums at 18-20 and 14-16 kHz, and a few excerpts of the real-music corpus
(real_corpus.py, 44.1 kHz). Settings: tempo -8, -3, +3, +8, +16 % and +2
semitones, each on a 48 and a 44.1 kHz device.

Players. ours: `veldmix-tool render` with key lock on (the unlocked deck at the same tempo is the
reference of where hits belong). plain: the two-grain scheme written out below (2048-frame sin^2
grains, one every 1024 output frames, each placed by the 256-sample overlap search), reading the
48 kHz material as the deck does. R2, R3 (`rubberband -2/-3`) and SS (`soundstretch`) read the
material at the device's rate; their reference is the material played faster by sox.

Measures (each cell of the summary is the worst over materials, settings and rates):
  chord outside      energy more than 5 Hz from every partial of the chord against the energy within,
                     dB, over 2 s from a quarter into the render (Blackman-Harris window)
  chord dip          the worst note's share of 5 ms steps whose level (its fundamental through a band
                     narrower than the gap to any other partial, over 20 ms) lies more than 3 dB
                     under the input's at the same place in the music, %
  chord cents        the largest error of a partial's peak frequency (one 2 s window, parabolic
                     peak) from the note's partial times the pitch, cents; partials within 15 Hz of
                     another note's left out
  hits twice         kicks and snares of the dense mix, the kicks over the pad and the drum loop
                     struck twice: a second attack at -12 dB or louder within 50 ms of the hit that
                     the reference lacks (key_lock_real_drums.doubled), the kicks between the snares
                     in the whole band, the snares (and the kicks over the pad, by their clicks)
                     over 3 kHz, each band scaled so that the reference peaks at 0.7
  hit timing         the worst |offset| of those hits from the reference's, ms: where the level
                     (key_lock_peers.envelope) first reaches half its peak within 30 ms, a quarter
                     over 3 kHz; a hit without one counts 30 ms. (The snares' first transient is
                     half as loud as the clap 4 ms behind it: at half the peak, a 1 dB change of
                     either timed one render by the snare and another by the clap.)
  vowel jitter       the vowel's pitch jitter around its vibrato (key_lock_peers.vibrato_jitter)
                     less the input's, cents
  vowel spikes       runs of 2 ms or more where that pitch lies 10 cents or more off the vibrato
  piano outside      as chord outside, for a decaying inharmonic note, over 2 s from 0.4 s
  tones outside      as chord outside, for each of 8 steady tones from 55 Hz to 8 kHz (the middle
                     half of each), the worst
  sweep outside      the worst 93 ms frame of a 20-100 Hz linear sweep: what is left after the best
                     chirp within +-5 Hz of the sweep's frequency there, against that chirp, dB
  top octave level   the level of bursts of 18-20 kHz noise, and of 14-16 kHz (two semitones up it
                     lies under 18 kHz, where 18-20 kHz lies over 20 kHz): output power in that
                     band (times the pitch, up to 0.47 of the device rate) against the input's in
                     the same part of the music, dB; the worst is the furthest from 0
  click pre-echo     the loudest sample from 20 to 2 ms before each click's onset (first sample at half
                     its peak) against the peak, dB
  click onset        the worst |offset| of a click's onset from the reference's, ms
  spurious attacks   speech and real music: attacks at -12 dB or louder within 50 ms of another that the
                     reference lacks (key_lock_real_drums.doubled, left and right), count
  CPU                CPU seconds per second of audio out (user + system); plain is not timed
  CPU of key lock    ours: less the same render unlocked (the tool's start, decoding and writing
                     are the same for both); peers: their whole run, as above

Peer, plain and reference renders do not depend on our build and are kept in the cache folder
(keyed by the material's samples, the setting and the rate), so a rerun renders only ours.

  bench/key_lock_range.py BUILD_DIR [-j N] [--quick] [--cache DIR] [--detail FILE] [--only NAMES]
    -j N      renders and measures N at a time (default 3)
    --quick   one rate (48 kHz), three settings (-3 %, +8 %, +2 semitones), no real music
    --cache   the peers' render cache (default /tmp/veldmix-key-lock-range)
    --detail  also writes every figure (material, setting, rate, player, measure, value) to FILE
    --only    just the materials whose names hold one of these comma-separated words
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import key_lock_peers as peers  # noqa: E402
import key_lock_real_drums as real_drums  # noqa: E402
import real_corpus as corpus  # noqa: E402

RATE = 48000
SETTINGS = [(-8, 0), (-3, 0), (3, 0), (8, 0), (16, 0), (0, 2)]
QUICK_SETTINGS = [(-3, 0), (8, 0), (0, 2)]
RATES = [48000, 44100]
PLAYERS = ["ours", "plain", "R2", "R3", "SS"]
PLAIN_VERSION = "1"  # part of the plain renders' cache key: raise it when the scheme below changes
REAL_PIECES = ["lmms-Alf42red_Mauiwowi", "rosegarden-Stormy_Riders-18", "demo-1"]
REAL_SECONDS = 12.0

# (row, label, how the worst is chosen: "max", "min" or "abs")
MEASURES = [
    ("chord_out", "chord: outside +-5 Hz (dB)", "max"),
    ("chord_dip", "chord: note >3 dB under (% of time)", "max"),
    ("chord_cents", "chord: partial error (cents)", "max"),
    ("hits_twice", "mix/drums: hits struck twice", "max"),
    ("hit_ms", "mix/drums: hit timing (|ms|)", "max"),
    ("vowel_jitter", "vowel: jitter beyond input (cents)", "max"),
    ("vowel_spikes", "vowel: pitch spikes", "max"),
    ("piano_out", "piano: outside +-5 Hz (dB)", "max"),
    ("tones_out", "tones 55-8k: outside +-5 Hz (dB)", "max"),
    ("sweep_out", "sweep 20-100: worst 93 ms frame (dB)", "max"),
    ("air_db", "top octave: level change (dB)", "abs"),
    ("click_pre", "clicks: pre-echo (dB)", "max"),
    ("click_ms", "clicks: onset (|ms|)", "max"),
    ("spurious", "speech/real: spurious attacks", "max"),
    ("cpu", "CPU s per s of audio", "max"),
    ("cpu_own", "CPU of key lock alone (s per s)", "max"),
]

# ---------------------------------------------------------------------------------------------
# Material


def note_hz(name):
    """Hz of a note name such as "C4", "Bb3" or "C#5" (A4 = 440)."""
    base = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}[name[0]]
    base += {"#": 1, "b": -1}.get(name[1], 0)
    return 440.0 * 2 ** ((base + 12 * (int(name[-1]) - 4)) / 12)


def times(seconds):
    return np.arange(int(seconds * RATE)) / RATE


def chord_partials(notes, partials):
    """[(note, [partial Hz], [amplitude])] of a chord of harmonic notes."""
    return [(n, [note_hz(n) * k for k in range(1, partials + 1)], [0.15 / k for k in range(1, partials + 1)])
            for n in notes]


def tonal(partials, seconds, envelope=None):
    t = times(seconds)
    x = sum(a * np.sin(2 * np.pi * hz * t + k) for _, his, amps in partials for k, (hz, a) in enumerate(zip(his, amps)))
    return 0.5 * x / np.max(np.abs(x)) * (envelope if envelope is not None else 1.0)


def band_noise(n, lo, hi, seed):
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    hz = np.fft.rfftfreq(n, 1 / RATE)
    spectrum[(hz < lo) | (hz > hi)] = 0
    x = np.fft.irfft(spectrum, n)
    return x / np.sqrt(np.mean(x ** 2))


def hit(x, at, sound):
    a = int(at * RATE)
    x[a:a + len(sound)] += sound[:len(x) - a]


def decay(seconds, tau):
    return np.exp(-times(seconds) / tau)


def snare_sound(seed):
    t = times(0.25)
    return 0.4 * np.random.default_rng(seed).uniform(-1, 1, t.size) * np.exp(-t / 0.05) + \
        0.2 * np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.04)


def clap_sound(seed):
    t = times(0.12)
    bursts = sum((t >= d) * np.exp(-np.maximum(t - d, 0) / 0.008) for d in (0.0, 0.011, 0.022))
    return 0.25 * band_noise(t.size, 900, 5000, seed) * (bursts + 0.3 * np.exp(-t / 0.04))


def speech():
    with tempfile.TemporaryDirectory() as work:
        said = os.path.join(work, "said.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", said,
                        "Put the next track on now, the crowd is waiting for the drop."], check=True)
        subprocess.run(["sox", "-D", said, "-r", str(RATE), "-t", "f32", "-c", "1", said + ".raw", "rate", "-v",
                        "gain", "-n", "-3"], check=True)
        return np.fromfile(said + ".raw", dtype=np.float32).astype(np.float64)


def materials(with_real, cache):
    """[(name, kind, samples at RATE (None for a file), file or None, facts)]."""
    out = []
    for name, notes, partials in (("triad", ["C4", "E4", "G4"], 1), ("a+c#", ["A4", "C#5"], 1),
                                  ("a-major 8", ["A3", "C#4", "E4"], 8),
                                  ("five notes 8", ["C3", "E3", "G3", "Bb3", "D4"], 8)):
        chord = chord_partials(notes, partials)
        out.append((name, "chord", tonal(chord, 6.0), None, {"chord": chord}))
    pad = chord_partials(["C3", "Eb3", "G3", "Bb3"], 6)
    t = times(7.0)
    swell = np.minimum(t / 1.5, 1.0) * 10 ** (np.sin(2 * np.pi * 0.25 * t) / 20)
    out.append(("pad", "chord", tonal(pad, 7.0, swell), None, {"chord": pad, "swell": True}))
    f0, inharmonic = note_hz("C4"), 0.0003
    piano = [f0 * k * np.sqrt(1 + inharmonic * k * k) for k in range(1, 11)]
    t = times(4.0)
    x = sum(0.25 / k * np.sin(2 * np.pi * hz * t) * np.exp(-t / (2.5 / k ** 0.7)) for k, hz in enumerate(piano, 1))
    out.append(("piano", "piano", 0.5 * x / np.max(np.abs(x)) * np.minimum(t / 0.002, 1), None, {"partials": piano}))
    out.append(("vowel", "vowel", vowel(6.0), None, {}))
    out.append(("speech", "speech", speech(), None, {}))
    out.append(drum_mix("mix", True))
    out.append(kicks_over_pad())
    out.append(drum_mix("drum loop", False))
    clicks = np.zeros(int(8.0 * RATE))
    at = [0.3 + 0.37 * i for i in range(20)]
    for s in at:
        clicks[int(s * RATE)] = 0.9
    out.append(("clicks", "clicks", clicks, None, {"at": at}))
    tones = [hz * (1 + 0.0037 * (i % 3)) for i, hz in enumerate([55, 110, 220, 440, 1000, 2000, 4000, 8000])]
    out.append(("tones", "tones", np.concatenate([0.5 * np.sin(2 * np.pi * hz * times(2.0)) for hz in tones]), None,
                {"tones": tones, "section": 2.0}))
    t = times(8.0)
    out.append(("sweep", "sweep", 0.5 * np.sin(2 * np.pi * (20 * t + 5.0 * t * t)), None, {"from": 20.0, "slope": 10.0}))
    # The top octave's drums: 18-20 kHz; and 14-16 kHz, which two semitones up lies under 18 kHz.
    for lo, hi, seed in ((18000, 20000, 5), (14000, 16000, 40)):
        air = 0.02 * band_noise(int(6.0 * RATE), lo, hi, seed)
        for i in range(24):
            burst = band_noise(int(0.2 * RATE), lo, hi, seed + 5 + i) * decay(0.2, 0.03)
            hit(air, 0.1 + 0.25 * i, 0.15 * burst)
        out.append((f"{lo // 1000}-{hi // 1000} kHz", "air", air, None, {"band": (lo, hi)}))
    if with_real:
        for piece, wav in real_pieces(cache):
            out.append((piece, "real", None, wav, {}))
    return out


def vowel(seconds):
    """An "ah" sung at 220 Hz with a 5.5 Hz vibrato of +-50 cents: harmonics to 4 kHz shaped by
    three formants."""
    t = times(seconds)
    cents = peers.VIBRATO_CENTS * np.sin(2 * np.pi * peers.VIBRATO_HZ * t)
    phase = 2 * np.pi * np.cumsum(peers.VOICE_HZ * 2 ** (cents / 1200)) / RATE
    x = 0
    for k in range(1, int(4000 / peers.VOICE_HZ) + 1):
        hz = k * peers.VOICE_HZ
        gain = sum(a / (1 + ((hz - f) / w) ** 2) for f, w, a in ((700, 120, 1.0), (1220, 150, 0.5), (2600, 250, 0.25)))
        x = x + (0.3 + gain) / k * np.sin(k * phase)
    return 0.25 * x / np.max(np.abs(x))


def drum_mix(name, dense):
    """A 120 BPM bar loop: a kick on every beat, a snare (with a clap in the dense mix) on two and
    four; the dense mix adds a pad and a bass line."""
    seconds = 10.0 if dense else 8.0
    x = np.zeros(int(seconds * RATE))
    kicks = [0.25 + 0.5 * i for i in range(int((seconds - 0.5) / 0.5))]
    snares = kicks[1::2]
    for s in kicks:
        hit(x, s, 0.9 * peers.kick(RATE // 2, RATE))
    for i, s in enumerate(snares):
        hit(x, s, snare_sound(i))
        if dense:
            hit(x, s + 0.004, clap_sound(50 + i))
    if dense:
        x += 0.3 * tonal(chord_partials(["A3", "C4", "E4"], 6), seconds)
        t = times(seconds)
        bass = np.repeat([note_hz(n) / 4 for n in ("A4", "A4", "F4", "G4")], int(2.0 * RATE))
        bass = np.resize(bass, t.size)
        x += 0.15 * np.sin(2 * np.pi * np.cumsum(bass) / RATE)
    else:
        for i in range(int(seconds / 0.125)):
            hit(x, 0.25 + 0.125 * i + 0.0625, 0.06 * band_noise(RATE // 40, 6000, 16000, 200 + i) * decay(1 / 40, 0.008))
    return name, "drums", 0.7 * x / np.max(np.abs(x)), None, {"kicks": kicks, "snares": snares}


def kicks_over_pad():
    """Kicks on every beat at 120 BPM over a held pad and bass that reach nearly as high as the
    kick's body: each kick stands out by its click, over 3 kHz, where its timing is measured."""
    seconds = 8.0
    t = times(seconds)
    x = 0.15 * np.sin(2 * np.pi * 110 * t) + sum(0.1 * np.sin(2 * np.pi * hz * t) for hz in (220, 261.63, 329.63))
    kicks = [0.25 + 0.5 * i for i in range(int((seconds - 0.5) / 0.5))]
    for s in kicks:
        hit(x, s, 0.9 * peers.kick(RATE // 2, RATE))
    facts = {"kicks": kicks, "snares": [], "by_click": True}
    return "kicks over pad", "drums", 0.7 * x / np.max(np.abs(x)), None, facts


def real_pieces(cache):
    """(piece, WAV) of a few excerpts of the real-music corpus, rendered once into its cache."""
    midi = os.path.join(cache, "midi")
    if not all(os.path.exists(os.path.join(midi, p + ".mid")) for p in REAL_PIECES):
        corpus.usable_pieces(cache, (False,))  # writes every piece's MIDI file
    out = []
    for piece in REAL_PIECES:
        mid = os.path.join(midi, piece + ".mid")
        if not os.path.exists(mid):
            print(f"key_lock_range: {piece} is not in the corpus, left out", file=sys.stderr)
            continue
        wav = os.path.join(cache, "range", f"{piece}.wav")
        if not os.path.exists(wav):
            os.makedirs(os.path.dirname(wav), exist_ok=True)
            corpus.render(mid, wav, corpus.SOUNDFONTS[0], 0.0, 1.0, REAL_SECONDS)
        out.append((piece, wav))
    return out


# ---------------------------------------------------------------------------------------------
# The plain two-grain scheme

GRAIN, HOP, REFERENCE = 2048, 1024, 256
WINDOW = np.sin(np.arange(GRAIN) * np.pi / GRAIN) ** 2


def read_cubic(track, positions):
    """Catmull-Rom reads of a stereo track at each position; 0 before it and from its last whole
    frame on, and frames outside it count as 0."""
    n = len(track)
    whole = np.floor(positions).astype(np.int64)
    t = (positions - whole)[:, None]
    padded = np.concatenate([np.zeros((2, 2)), track, np.zeros((3, 2))])
    idx = np.clip(whole, -2, n) + 2  # padded index of frame `whole`
    p0, p1, p2, p3 = (padded[idx - 1], padded[idx], padded[idx + 1], padded[idx + 2])
    a = (p1 - p2) * 1.5 + (p3 - p0) * 0.5
    b = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3
    c = (p2 - p0) * 0.5
    value = ((a * t + b) * t + c) * t + p1
    value[(positions < 0) | (whole >= n)] = 0
    return value


def best_overlap(mono, target, reference, step):
    """The start near target whose 256 samples best continue those at reference."""
    if abs(reference - target) < 0.5:
        return reference
    k = np.arange(REFERENCE) * step
    padded = np.concatenate([np.zeros(512), mono, np.zeros(512 + REFERENCE * int(np.ceil(step)) + 8)])

    def take(idx):
        ok = (idx >= 0) & (idx < len(mono))
        return np.where(ok, padded[np.clip(idx, -512, len(mono) + 8) + 512], 0.0)

    ref = take(np.floor(reference + k).astype(np.int64))
    base = np.floor(target + k).astype(np.int64)

    def scores(lags):
        cand = take(base[None, :] + lags[:, None])
        return (cand @ ref) / np.sqrt(1e-9 + (cand * cand).sum(axis=1))

    coarse = np.arange(-400, 401, 4)
    s = scores(coarse)
    best, score = coarse[np.argmax(s)], s.max()
    fine = np.array([lag for lag in range(best - 3, best + 4) if lag != best])
    f = scores(fine)
    if f.max() > score:
        best = fine[np.argmax(f)]
    return target + best


def plain(track, track_rate, device_rate, tempo, shift, frames):
    """`frames` output frames of a deck reading `track` (stereo float) at tempo % and shift
    semitones through the two-grain scheme: the position moves at the deck speed, each grain
    reads at the pitch."""
    ratio = track_rate / device_rate
    speed = (1 + tempo / 100) * ratio
    pitch = 2 ** (shift / 12) * ratio
    mono = track[:, 0] + track[:, 1]
    out = np.zeros((frames + GRAIN, 2))
    steps = np.arange(GRAIN) * pitch
    last = None  # the previous grain's start
    for start in range(0, frames, HOP):
        position = start * speed
        at = position if last is None else best_overlap(mono, position, last + HOP * pitch, pitch)
        out[start:start + GRAIN] += read_cubic(track, at + steps) * WINDOW[:, None]
        last = at
    return out[:frames]


# ---------------------------------------------------------------------------------------------
# Renders


def run_timed(command):
    """CPU seconds (user + system) of a command that must succeed."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {err.decode(errors='replace')[-400:]}")
    return usage.ru_utime + usage.ru_stime


def write_wav(path, x, rate):
    """A stereo float array as a 16-bit WAV (sox's repeatable dither), through a raw file."""
    raw = path + ".raw"
    x.astype(np.float32).tofile(raw)
    subprocess.run(["sox", "-R", "-t", "f32", "-r", str(rate), "-c", "2", raw, "-b", "16", path], check=True)
    os.remove(raw)


def read_wav(path):
    left, right = real_drums.as_sides(path)
    return np.stack([left, right], axis=1)


def file_rate(path):
    return int(subprocess.run(["soxi", "-r", path], check=True, capture_output=True, text=True).stdout)


def setting_name(tempo, shift):
    return f"{shift:+d}st" if shift else f"{tempo:+d}%"


def render(job):
    """Renders one player's file for (material, setting, device rate) unless it is cached; returns
    the job with its CPU figure."""
    player, source, device, tempo, shift, out, tool = job
    if os.path.exists(out) and os.path.exists(out + ".json"):
        return job, json.load(open(out + ".json"))["cpu"]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    speed = 1 + tempo / 100
    source_rate = file_rate(source)
    seconds = float(subprocess.run(["soxi", "-D", source], check=True, capture_output=True, text=True).stdout)
    out_seconds = seconds / speed
    part = out + ".part.wav"
    cpu = None
    if player in ("ours", "unlocked"):
        lock = player == "ours"
        out_seconds = round(seconds / speed - 0.2, 2)
        script = out + ".script"
        with open(script, "w") as f:
            f.write(f"rate {device}\nduration {out_seconds}\nat 0 load A {source}\nat 0 tempo A {tempo}\n"
                    f"at 0 keylock A {'on' if lock else 'off'}\nat 0 keyshift A {shift if lock else 0}\n"
                    "at 0 fader A 1\nat 0 xfassign A through\nat 0 play A\n")
        cpu = run_timed([tool, "render", script, part])
        os.remove(script)
    elif player == "plain":
        frames = int(out_seconds * device)
        write_wav(part, plain(read_wav(source), source_rate, device, tempo, shift, frames), device)
    else:
        at_rate = device_copy(source, device)
        if player == "reference":
            subprocess.run(["sox", "-D", at_rate, "-b", "16", part, "speed", str(speed), "rate", "-v", str(device)],
                           check=True)
        elif player in ("R2", "R3"):
            cpu = run_timed(["rubberband", "-" + player[1], "--tempo", str(speed), "--pitch", str(shift), at_rate, part])
        else:
            cpu = run_timed(["soundstretch", at_rate, part, f"-tempo={tempo}", f"-pitch={shift}"])
    if cpu is not None:
        cpu /= out_seconds
    os.replace(part, out)
    if player != "ours" and player != "unlocked":
        json.dump({"cpu": cpu}, open(out + ".json", "w"))
    return job, cpu


def device_copy(source, device):
    """The source at the device's rate, for the peers (they do not convert rates)."""
    if file_rate(source) == device:
        return source
    copy = f"{os.path.splitext(source)[0]}-{device}.wav"
    if not os.path.exists(copy):
        subprocess.run(["sox", "-D", source, "-b", "16", copy + ".part.wav", "rate", "-v", str(device)], check=True)
        os.replace(copy + ".part.wav", copy)
    return copy


# ---------------------------------------------------------------------------------------------
# Measures


def band(x, rate, lo, hi):
    """x through a zero-phase band lo..hi Hz."""
    spectrum = np.fft.rfft(x)
    hz = np.fft.rfftfreq(x.size, 1 / rate)
    spectrum[(hz < lo) | (hz > hi)] = 0
    return np.fft.irfft(spectrum, x.size)


def note_level(x, rate, hz, half):
    """(seconds, dB) every 5 ms of the level of x within a smooth band of +-half Hz around hz,
    over 20 ms."""
    bins = np.fft.fftfreq(x.size, 1 / rate)
    near = np.abs(bins - hz) / half
    mask = np.where(near < 1, np.cos(near * np.pi / 2) ** 2, 0.0)
    power = np.abs(peers.analytic(x, mask)) ** 2
    hop, win = rate // 200, rate // 50
    total = np.concatenate(([0.0], np.cumsum(power)))
    starts = np.arange(max((x.size - win) // hop, 0)) * hop
    level = 10 * np.log10((total[starts + win] - total[starts]) / win + 1e-20)
    return (starts + win / 2) / rate, level


def chord_figures(x, rate, source, speed, pitch, facts):
    chord = facts["chord"]
    every = [hz for _, his, _ in chord for hz in his]
    part = x[len(x) // 4:len(x) // 4 + 2 * rate]
    out = {"chord_out": peers.outside_tone(part, [h * pitch for h in every if h * pitch < 0.47 * rate], rate)}
    dips, cents = [], [0.0]
    a = np.linspace(0, 2 * np.pi, part.size, endpoint=False)
    window = 0.35875 - 0.48829 * np.cos(a) + 0.14128 * np.cos(2 * a) - 0.01168 * np.cos(3 * a)
    spectrum = np.log(np.abs(np.fft.rfft(part * window, 4 * part.size)) ** 2 + 1e-30)
    bin_hz = rate / (4 * part.size)
    for note, his, _ in chord:
        others = np.array([hz for n, hs, _ in chord if n != note for hz in hs])
        f0 = his[0]
        half = min(15.0, 0.45 * np.min(np.abs(others - f0)))
        t, level = note_level(x, rate, f0 * pitch, half * pitch)
        t_in, level_in = note_level(source, RATE, f0, half)
        held = (t > 0.4) & (t < len(x) / rate - 0.4) & (t * speed > 0.4) & (t * speed < t_in[-1] - 0.4)
        wanted = np.interp(t[held] * speed, t_in, level_in)
        loud = wanted > level_in.max() - 20
        dips.append(100.0 * np.mean(level[held][loud] < wanted[loud] - 3))
        for hz in his:
            gap = np.min(np.abs(others - hz))
            expected = hz * pitch
            if gap < 15 or expected > 0.45 * rate:
                continue
            reach = min(expected * (2 ** (40 / 1200) - 1), 0.45 * gap * pitch)
            lo, hi = int((expected - reach) / bin_hz), int((expected + reach) / bin_hz) + 1
            k = lo + int(np.argmax(spectrum[lo:hi]))
            y0, y1, y2 = spectrum[k - 1:k + 2]
            shift = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2) if y0 - 2 * y1 + y2 < 0 else 0.0
            cents.append(abs(1200 * np.log2((k + shift) * bin_hz / expected)))
    out["chord_dip"] = max(dips)
    out["chord_cents"] = max(cents)
    return out


def onset(level, hop, centre, rate, share=0.5):
    """Where the level first reaches `share` of its peak within 30 ms of centre (frames, between
    hops), or None (also where it starts there)."""
    a, b = max(int((centre - 0.03 * rate) / hop), 1), int((centre + 0.03 * rate) / hop)
    part = level[a:b]
    if part.size == 0 or part.max() <= 0:
        return None
    threshold = share * part.max()
    i = a + int(np.argmax(part >= threshold))
    if i == a:
        return None
    lo, hi = level[i - 1], level[i]
    return (i - 1 + (threshold - lo) / (hi - lo if hi > lo else 1.0)) * hop


def hit_figures(x, reference, rate, speed, facts):
    """Hits struck twice (the whole band and the band over 3 kHz) and the worst offset of a hit:
    the kicks between the snares in the whole band, the snares (and kicks measured by their
    clicks) over 3 kHz. Each band is scaled so
    that the reference peaks at 0.7: the attack floor lies as far under every band's hits."""
    twice, worst = 0, 0.0
    kicks = [h for h in facts["kicks"] if h not in facts["snares"]]
    if facts.get("by_click"):
        kicks, clicked = [], facts["snares"] + kicks
    else:
        clicked = facts["snares"]
    for lo, hi, hits, share in ((0, rate, kicks, 0.5), (3000, 20000, clicked, 0.25)):
        there = band(reference, rate, lo, hi)
        scale = 0.7 / np.max(np.abs(there))
        heard, there = scale * band(x, rate, lo, hi), scale * there
        spurious = [(a, a + after) for a, after, _, _ in real_drums.doubled(heard, there, rate)[3]]
        level, hop = peers.envelope(heard, rate)
        placed, _ = peers.envelope(there, rate)
        for h in hits:
            r = onset(placed, hop, h / speed * rate, rate, share)
            if r is None:
                continue
            o = onset(level, hop, r, rate, share)
            worst = max(worst, 30.0 if o is None else 1000 * abs(o - r) / rate)
            twice += any(abs(a - r / rate) < 0.015 or abs(b - r / rate) < 0.05 for a, b in spurious)
    return {"hits_twice": twice, "hit_ms": worst}


def vowel_figures(x, rate, source, speed, pitch):
    residual = peers.vibrato_residual(x, rate, speed, pitch)
    off = np.concatenate(([0], (np.abs(residual) >= 10).astype(int), [0]))
    starts, ends = np.flatnonzero(np.diff(off) == 1), np.flatnonzero(np.diff(off) == -1)
    return {"vowel_jitter": np.sqrt(np.mean(residual ** 2)) - peers.vibrato_jitter(source, RATE, 1.0, 1.0),
            "vowel_spikes": int(np.sum(ends - starts >= 2))}


def sweep_figure(x, rate, speed, pitch, facts):
    size = int(round(0.093 * rate))
    u = (np.arange(size) - size / 2) / rate
    slope = facts["slope"] * speed * pitch
    offsets = np.arange(-5.0, 5.01, 0.1)
    worst = -200.0
    for c in range(int(0.3 * rate), len(x) - size - int(0.3 * rate), size // 2):
        t = (c + size / 2) / rate
        if t * speed > 7.8:
            break
        y = x[c:c + size]
        hz = (facts["from"] + facts["slope"] * t * speed) * pitch + offsets
        phase = 2 * np.pi * (hz[:, None] * u[None, :] + 0.5 * slope * u * u)
        cs, sn = np.cos(phase), np.sin(phase)
        cc, ss, cx = (cs * cs).sum(1), (sn * sn).sum(1), (cs * sn).sum(1)
        cy, sy = cs @ y, sn @ y
        det = cc * ss - cx * cx
        a, b = (ss * cy - cx * sy) / det, (cc * sy - cx * cy) / det
        fitted = np.max(a * cy + b * sy)
        worst = max(worst, 10 * np.log10(max(y @ y - fitted, 1e-30) / fitted))
    return worst


def air_figure(x, rate, source, speed, pitch, band):
    def power(y, at_rate, lo, hi):
        spectrum = np.abs(np.fft.rfft(y)) ** 2
        hz = np.fft.rfftfreq(y.size, 1 / at_rate)
        return spectrum[(hz >= lo) & (hz < hi)].sum() / y.size ** 2 * 2

    lo, hi = band
    top = min(hi * pitch, 0.47 * rate)
    a, b = int(0.5 * rate), len(x) - int(0.5 * rate)
    heard = power(x[a:b], rate, lo * pitch, top)
    given = power(source[int(0.5 * speed * RATE):int(b / rate * speed * RATE)], RATE, lo, top / pitch)
    return 10 * np.log10(heard / given)


def click_figures(x, reference, rate, speed, facts):
    def onset(y, centre):
        a = max(int(centre - 0.01 * rate), 0)
        part = np.abs(y[a:int(centre + 0.01 * rate)])
        if part.size == 0 or part.max() <= 0:
            return None, 0.0
        return a + int(np.argmax(part >= 0.5 * part.max())), part.max()

    pre, worst = -200.0, 0.0
    for s in facts["at"]:
        r, _ = onset(reference, s / speed * rate)
        if r is None:
            continue
        o, peak = onset(x, r)
        if o is None:
            worst = max(worst, 10.0)
            continue
        worst = max(worst, 1000 * abs(o - r) / rate)
        before = np.abs(x[max(o - int(0.02 * rate), 0):o - int(0.002 * rate)])
        if before.size:
            pre = max(pre, 20 * np.log10(before.max() / peak + 1e-12))
    return {"click_pre": pre, "click_ms": worst}


def fast(x):
    """x cut to the longest length whose only factors are 2, 3 and 5: the measures' FFTs of a
    length with a large prime factor take seconds."""
    n = len(x)
    best = 1
    p2 = 1
    while p2 <= n:
        p3 = p2
        while p3 <= n:
            p5 = p3
            while p5 <= n:
                best = max(best, p5)
                p5 *= 5
            p3 *= 3
        p2 *= 2
    return x[:best]


def figures(job):
    """The measures of one render: (material, setting, rate, player, {measure: value})."""
    name, kind, facts, source, device, tempo, shift, player, out, reference, cpu, cpu_unlocked = job
    speed, pitch = 1 + tempo / 100, 2 ** (shift / 12)
    stereo = fast(read_wav(out))
    x = stereo[:, 0]
    ref = fast(read_wav(reference)) if reference else None
    src = fast(read_wav(source))[:, 0] if kind != "real" else None
    found = {} if cpu is None else {"cpu": cpu, "cpu_own": cpu - cpu_unlocked if cpu_unlocked is not None else cpu}
    if kind == "chord":
        found.update(chord_figures(x, device, src, speed, pitch, facts))
    elif kind == "piano":
        found["piano_out"] = peers.outside_tone(x[int(0.4 * device):int(2.4 * device)],
                                                [h * pitch for h in facts["partials"]], device)
    elif kind == "vowel":
        found.update(vowel_figures(x, device, src, speed, pitch))
    elif kind == "drums":
        found.update(hit_figures(x, ref[:, 0], device, speed, facts))
    elif kind == "clicks":
        found.update(click_figures(x, ref[:, 0], device, speed, facts))
    elif kind == "tones":
        section = facts["section"] * device / speed
        found["tones_out"] = max(peers.outside_tone(x[int((i + 0.25) * section):int((i + 0.75) * section)],
                                                    hz * pitch, device) for i, hz in enumerate(facts["tones"]))
    elif kind == "sweep":
        found["sweep_out"] = sweep_figure(x, device, speed, pitch, facts)
    elif kind == "air":
        found["air_db"] = air_figure(x, device, src, speed, pitch, facts["band"])
    elif kind in ("speech", "real"):
        n = min(len(stereo), len(ref))
        found["spurious"] = sum(real_drums.doubled(stereo[:n, side], ref[:n, side], device)[1] for side in (0, 1))
    return name, setting_name(tempo, shift), device, player, found


# ---------------------------------------------------------------------------------------------
# The run


option = real_drums.option  # the same flag reader as the drum bench


def worse(how, a, b, by=0.0):
    """Whether figure a is worse than b by more than `by`."""
    if how == "abs":
        return abs(a) > abs(b) + by
    return a > b + by if how == "max" else a < b - by


COUNTED = ("hits_twice", "vowel_spikes", "spurious")  # shown as whole numbers
FINE = ("hit_ms", "click_ms", "vowel_jitter")          # shown to two places


def shown(value, measure):
    if measure in COUNTED:
        return f"{value:.0f}"
    return f"{value:.3f}" if measure.startswith("cpu") else f"{value:.2f}" if measure in FINE else f"{value:.1f}"


def margin(measure):
    """How much worse than the plain scheme a cell of ours must be to count: five times the
    table's last shown digit, so rounding and run-to-run noise do not."""
    return 0.05 if measure in FINE else 0.5


def table(rows, header):
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"] + [line(r) for r in rows])


def main():
    args = sys.argv[1:]
    jobs_at_once = int(option(args, "-j", "3"))
    quick = "--quick" in args
    args = [a for a in args if a != "--quick"]
    cache = os.path.abspath(option(args, "--cache", "/tmp/veldmix-key-lock-range"))
    detail = option(args, "--detail")
    only = option(args, "--only")
    if len(args) != 1:
        sys.exit(__doc__)
    tool = os.path.join(os.path.abspath(args[0]), "veldmix-tool")
    for needed in ((tool,) if "ours" in PLAYERS else ()) + ("sox", "rubberband", "soundstretch", "espeak-ng"):
        if subprocess.run(["which", needed], capture_output=True).returncode != 0 and not os.path.exists(needed):
            sys.exit(f"key_lock_range: {needed} is missing (build veldmix-tool; rubberband-cli, soundstretch, sox, "
                     "espeak-ng)")
    settings, rates = (QUICK_SETTINGS, [48000]) if quick else (SETTINGS, RATES)
    corpus_cache = os.path.abspath(os.environ.get("VELDMIX_REAL_CORPUS") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "veldmix-real-corpus"))
    found = materials(not quick, corpus_cache)
    if only:
        found = [m for m in found if any(w in m[0] for w in only.split(","))]
    os.makedirs(os.path.join(cache, "source"), exist_ok=True)
    renders, measures = [], []
    sources = []
    for name, kind, samples, wav, facts in found:
        if samples is not None:
            key = hashlib.sha1(samples.astype(np.float32).tobytes()).hexdigest()[:12]
            wav = os.path.join(cache, "source", f"{key}.wav")
            if not os.path.exists(wav):
                write_wav(wav + ".part.wav", np.repeat(samples[:, None], 2, axis=1), RATE)
                os.replace(wav + ".part.wav", wav)
        else:
            key = hashlib.sha1(open(wav, "rb").read()).hexdigest()[:12]
        sources.append((wav, key))
    with tempfile.TemporaryDirectory(prefix="key-lock-range-") as work, Pool(jobs_at_once) as pool:
        pool.starmap(device_copy, [(wav, r) for wav, _ in sources for r in rates])
        for (name, kind, _, _, facts), (wav, key) in zip(found, sources):
            referenced = kind in ("drums", "clicks", "speech", "real")
            for tempo, shift in settings:
                for device in rates:
                    stem = f"{setting_name(tempo, shift)}-{device}"
                    at = lambda player, folder: os.path.join(folder, key, f"{stem}-{player}.wav")
                    players = {p: at(p + (PLAIN_VERSION if p == "plain" else ""), work if p == "ours" else cache)
                               for p in PLAYERS}
                    if "ours" in PLAYERS:
                        players["unlocked"] = at("unlocked", work)
                    if referenced:
                        players["reference"] = at("reference", cache)
                    for player, out in players.items():
                        renders.append((player, wav, device, tempo, shift, out, tool))
                    for player in PLAYERS + (["reference"] if referenced else []):
                        reference = players["unlocked" if player == "ours" else "reference"] if referenced else None
                        measures.append([name, kind, facts, wav, device, tempo, shift, player, players[player],
                                         reference, None, players.get("unlocked") if player == "ours" else None])
        cpu = {}
        for count, ((player, _, _, _, _, out, _), seconds) in enumerate(pool.imap_unordered(render, renders), 1):
            cpu[out] = seconds
            print(f"\rrendered {count} of {len(renders)}", end="", file=sys.stderr, flush=True)
        for m in measures:
            m[10] = cpu[m[8]]
            m[11] = cpu[m[11]] if m[11] else None
        results = []
        for count, result in enumerate(pool.imap_unordered(figures, [tuple(m) for m in measures]), 1):
            results.append(result)
            print(f"\rmeasured {count} of {len(measures)}", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    report(results, detail, [m[0] for m in found])


def report(results, detail, order):
    how = {m: h for m, _, h in MEASURES}
    summary, per_material = {}, {}
    cells = {}  # (measure, material, setting, device) -> {player: value}
    lines = []
    for name, setting, device, player, found in sorted(results, key=lambda r: r[:4]):
        for measure, value in found.items():
            lines.append(f"{name}\t{setting}\t{device}\t{player}\t{measure}\t{value:.4f}")
            cells.setdefault((measure, name, setting, device), {})[player] = value
            for table_key, where in (((measure, player), (name, setting, device)),
                                     ((name, measure, player), (setting, device))):
                store = summary if len(table_key) == 2 else per_material
                if table_key not in store or worse(how[measure], value, store[table_key][0]):
                    store[table_key] = (value, where)
    if detail:
        with open(detail, "w") as f:
            f.write("material\tsetting\trate\tplayer\tmeasure\tvalue\n" + "\n".join(lines) + "\n")
    rows = []
    for measure, label, _ in MEASURES:
        row = [label]
        for player in PLAYERS:
            if (measure, player) in summary:
                value, (name, setting, device) = summary[(measure, player)]
                row.append(f"{shown(value, measure)} ({name} {setting} {device // 1000 if device % 1000 == 0 else device / 1000})")
            else:
                row.append("-")
        # A refinement of ours has to hold against the plain scheme in every cell, not only the worst.
        pairs = [c for k, c in cells.items() if k[0] == measure and "ours" in c and "plain" in c]
        below = sum(worse(how[measure], c["ours"], c["plain"], margin(measure)) for c in pairs)
        row.append(f"{below} of {len(pairs)}" if pairs else "-")
        rows.append(row)
    print("Worst over every material, setting and device rate (where it happened), and in how many cells ours")
    print("is worse than the plain scheme by more than the noise (0.5 dB, %, cents or count; 0.05 ms or cent):\n")
    print(table(rows, ["measure"] + PLAYERS + ["ours worse than plain"]))
    rows = []
    for name in order:
        for measure, label, _ in MEASURES:
            if not any((name, measure, p) in per_material for p in PLAYERS):
                continue
            row = [name, label.split(": ", 1)[-1]]
            for player in PLAYERS + ["reference"]:
                if (name, measure, player) in per_material:
                    value, (setting, device) = per_material[(name, measure, player)]
                    row.append(f"{shown(value, measure)} ({setting} {device})")
                else:
                    row.append("-")
            rows.append(row)
    print("\nPer material, the worst over settings and rates (reference: the material sped up by sox):\n")
    print(table(rows, ["material", "measure"] + PLAYERS + ["reference"]))


if __name__ == "__main__":
    main()
