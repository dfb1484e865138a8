#!/usr/bin/env python3
# Key-lock figures from rendered files (called by key_lock_peers.sh). Subcommands:
#   make DIR RATE                 writes the test material at RATE as raw float (sox turns it into WAV)
#   measure KIND SOURCE.raw OUT.raw SPEED PITCH SOURCE_RATE OUT_RATE   prints one figure line
import sys

import numpy as np

KICKS = [0.6 + 0.61 * i for i in range(12)]   # isolated kicks after silence (seconds)
SNARES = [0.4 + 0.5 * i + 0.013 * (i % 5) for i in range(16)]  # a loop: snares over kicks and hats
# The tone sweep: 20 tones from 55 Hz to 5 kHz, each off a whole number of frames per period.
SWEEP = [55.0 * (5000.0 / 55.0) ** (i / 19.0) * (1.0 + 0.0037 * (i % 3)) for i in range(20)]
SWEEP_SECONDS = 2.5
# A voice-like tone: 220 Hz and its harmonics to 4 kHz falling 6 dB an octave, with a 5.5 Hz
# vibrato of +-50 cents.
VOICE_HZ, VIBRATO_HZ, VIBRATO_CENTS = 220.0, 5.5, 50.0
HIGH = [15000.0, 18000.0, 20000.0]  # the top-octave response, one second each
HIGH_SECONDS = 1.5


def kick(n, rate):
    t = np.arange(n) / rate
    body = np.sin(2 * np.pi * (50 * t + 60 * 0.02 * (1 - np.exp(-t / 0.02)))) * np.exp(-t / 0.12)
    click = np.random.default_rng(1).uniform(-1, 1, n) * np.exp(-t / 0.004)
    return 0.6 * body + 0.15 * click


def snare(n, seed, rate):
    t = np.arange(n) / rate
    noise = np.random.default_rng(seed).uniform(-1, 1, n) * np.exp(-t / 0.05)
    return 0.45 * noise + 0.25 * np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.04)


def voice(seconds, rate):
    t = np.arange(int(seconds * rate)) / rate
    cents = VIBRATO_CENTS * np.sin(2 * np.pi * VIBRATO_HZ * t)
    phase = 2 * np.pi * np.cumsum(VOICE_HZ * 2 ** (cents / 1200)) / rate
    x = sum(np.sin(k * phase) / k for k in range(1, int(4000 / VOICE_HZ) + 1))
    return 0.3 * x


def make(folder, rate):
    kicks = np.zeros(int(8.2 * rate))
    for s in KICKS:
        a = int(s * rate)
        kicks[a:a + rate // 2] += kick(rate // 2, rate)
    drums = np.zeros(int(8.6 * rate))
    for i in range(32):  # kicks and hats between the snares
        a = int((0.15 + 0.25 * i) * rate)
        if i % 2 == 0:
            drums[a:a + rate // 4] += 0.5 * kick(rate // 4, rate)
        h = a + rate // 8
        drums[h:h + rate // 40] += 0.08 * np.random.default_rng(100 + i).uniform(-1, 1, rate // 40)
    for i, s in enumerate(SNARES):
        a = int(s * rate)
        drums[a:a + rate // 4] += snare(rate // 4, i, rate)
    t = np.arange(int(6 * rate)) / rate
    tone = 0.5 * np.sin(2 * np.pi * 1000 * t)
    noise = 0.2 * np.random.default_rng(7).standard_normal(int(6 * rate))
    s = np.arange(int(SWEEP_SECONDS * rate)) / rate
    sweep = np.concatenate([0.5 * np.sin(2 * np.pi * hz * s) for hz in SWEEP])
    h = np.arange(int(HIGH_SECONDS * rate)) / rate
    high = np.concatenate([0.5 * np.sin(2 * np.pi * hz * h) for hz in HIGH])
    for name, x in (("kicks", kicks), ("drums", drums), ("tone", tone), ("noise", noise), ("sweep", sweep),
                    ("vibrato", voice(8.0, rate)), ("high", high)):
        np.repeat(x.astype(np.float32), 2).tofile("%s/%s.raw" % (folder, name))


def envelope(x, rate):
    # The analytic signal's magnitude, then 2 ms RMS every 0.5 ms: a smooth level even for a kick.
    power = np.abs(analytic(x)) ** 2
    hop, win = rate // 2000, rate // 500
    starts = np.arange(max((len(power) - win) // hop, 0)) * hop
    total = np.concatenate(([0.0], np.cumsum(power)))
    return np.sqrt(np.maximum(total[starts + win] - total[starts], 0.0) / win), hop


def analytic(x, mask=None):
    n = len(x)
    h = np.zeros(n)
    h[0] = 1
    h[1:(n + 1) // 2] = 2
    if n % 2 == 0:
        h[n // 2] = 1
    if mask is not None:
        h *= mask
    return np.fft.ifft(np.fft.fft(x) * h)


def attacks(x, rate, rise=2.0, floor=0.05):
    # An attack: the level comes to rise 6 dB (rise) within 3 ms, to above -26 dBFS (floor) (the
    # start of such a rise, not every frame of it). Returns (frame, peak level over the next 10 ms)
    # of each.
    level, hop = envelope(x, rate)
    rising = [i >= 6 and level[i] >= floor and level[i] >= rise * level[i - 6] for i in range(len(level))]
    return [(i * hop, level[i:i + 20].max()) for i in range(1, len(level)) if rising[i] and not rising[i - 1]]


def sides(path):
    # Left and right of a raw stereo float file.
    x = np.fromfile(path, dtype=np.float32)
    x = x[:x.size // 2 * 2].reshape(-1, 2).astype(np.float64)
    return x[:, 0], x[:, 1]


def mono(path):
    return sides(path)[0]


def matched(found, expected, rate):
    # Each expected hit's nearest attack within 30 ms: (expected, frame, peak) or None.
    out = []
    for e in expected:
        near = [(a, p) for a, p in found if abs(a - e) < 0.03 * rate]
        out.append(min(near, key=lambda ap: abs(ap[0] - e)) if near else None)
    return out


def outside_tone(part, hz, rate):
    # Energy more than 5 Hz from hz (one frequency or several: a chord's partials) against the
    # energy within, in dB (Blackman-Harris window).
    n = part.size
    a = 2 * np.pi * np.arange(n) / n
    w = 0.35875 - 0.48829 * np.cos(a) + 0.14128 * np.cos(2 * a) - 0.01168 * np.cos(3 * a)
    power = np.abs(np.fft.rfft(part * w)) ** 2
    bins = np.fft.rfftfreq(n, 1 / rate)
    near = np.min(np.abs(bins[:, None] - np.atleast_1d(hz)[None, :]), axis=1)
    inside = power[near <= 5].sum()
    return 10 * np.log10((power.sum() - inside) / inside + 1e-30)


def vibrato_jitter(x, rate, speed, pitch):
    # Cents RMS of the fundamental's pitch around the best-fitting vibrato (vibrato_residual).
    return np.sqrt(np.mean(vibrato_residual(x, rate, speed, pitch) ** 2))


def vibrato_residual(x, rate, speed, pitch):
    # The fundamental's pitch in cents, every ms, less the best-fitting vibrato (a 5.5 Hz x speed
    # sinusoid in cents and two of its harmonics): the fundamental alone through a band of
    # +-15 %, its phase's slope averaged over 10 ms.
    centre = VOICE_HZ * pitch
    bins = np.fft.fftfreq(x.size, 1 / rate)
    mask = (np.abs(bins - centre) < 0.15 * centre).astype(float)
    phase = np.unwrap(np.angle(analytic(x, mask)))
    win = rate // 100
    hz = (phase[win:] - phase[:-win]) / (2 * np.pi) * rate / win
    at = np.arange(rate // 2, hz.size - rate // 2, rate // 1000)
    cents = 1200 * np.log2(hz[at] / centre)
    t = (at + win / 2) / rate
    best = None
    for f in np.linspace(VIBRATO_HZ * speed * 0.98, VIBRATO_HZ * speed * 1.02, 81):
        basis = [np.ones_like(t)]
        for k in (1, 2, 3):
            basis += [np.sin(2 * np.pi * k * f * t), np.cos(2 * np.pi * k * f * t)]
        a = np.array(basis).T
        residual = cents - a @ np.linalg.lstsq(a, cents, rcond=None)[0]
        if best is None or np.mean(residual ** 2) < np.mean(best ** 2):
            best = residual
    return best


def measure(kind, source, path, speed, pitch, source_rate, rate):
    x = mono(path)
    if kind in ("kicks", "drums"):
        hits = [s * source_rate for s in (KICKS if kind == "kicks" else SNARES)]
        # Where the source's own attacks are seen, at the tempo: the detector's lead cancels.
        seen = matched(attacks(mono(source), source_rate), hits, source_rate)
        reference = [(m[0] if m else h) / source_rate * rate / speed for m, h in zip(seen, hits)]
        found = attacks(x, rate)
        offsets, doubled, worst = [], 0, -99.0
        for e, m in zip(reference, matched(found, reference, rate)):
            if m is None:
                continue
            offsets.append((m[0] - e) / rate)
            after = [p for a, p in found if m[0] < a < m[0] + rate // 20]
            if after:
                worst = max(worst, 20 * np.log10(max(after) / m[1]))
            doubled += any(p > m[1] / 4 for p in after)
        shown = "%+.1f ms (worst %.1f)" % (1000 * np.mean(offsets), 1000 * np.max(np.abs(offsets))) if offsets else "none"
        second = "%.1f dB" % worst if worst > -99 else "none"
        print("%s: onset offset %s, %d of %d found, doubled %d (loudest second attack %s)"
              % (kind, shown, len(offsets), len(hits), doubled, second))
    elif kind == "tone":
        part = x[len(x) // 4:len(x) // 4 + rate * 2]
        print("tone: energy outside +-5 Hz %.1f dB" % outside_tone(part, 1000.0 * pitch, rate))
    elif kind == "sweep":
        section = SWEEP_SECONDS * rate / speed
        figures = []
        for i, hz in enumerate(SWEEP):
            a = int(i * section + 0.25 * section)
            figures.append(outside_tone(x[a:a + int(0.5 * section)], hz * pitch, rate))
        print("sweep: outside +-5 Hz worst %.1f dB (at %.0f Hz), median %.1f dB"
              % (max(figures), SWEEP[int(np.argmax(figures))], np.median(figures)))
    elif kind == "vibrato":
        print("vibrato: pitch jitter %.2f cents RMS (input %.2f)"
              % (vibrato_jitter(x, rate, speed, pitch), vibrato_jitter(mono(source), source_rate, 1.0, 1.0)))
    elif kind == "high":
        section = HIGH_SECONDS * rate / speed
        levels = []
        for i, hz in enumerate(HIGH):
            a = int(i * section + 0.3 * section)
            part = x[a:a + int(0.4 * section)]
            levels.append(10 * np.log10(2 * np.mean(part ** 2) / 0.25 + 1e-30))
        print("high: %s" % ", ".join("%.0f kHz %+.1f dB" % (hz / 1000, l) for hz, l in zip(HIGH, levels)))
    else:
        part = x[len(x) // 4:len(x) // 4 + rate * 2]
        power = np.abs(np.fft.rfft(part)) ** 2
        hz = np.fft.rfftfreq(part.size, 1 / rate)
        band = lambda lo, hi: power[(hz >= lo) & (hz < hi)].mean()
        print("noise: 14-18 kHz against 1-4 kHz %+.1f dB" % (10 * np.log10(band(14000, 18000) / band(1000, 4000))))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    else:
        measure(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7]),
                int(sys.argv[8]))
