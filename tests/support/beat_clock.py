"""What the MIDI beat-clock checks measure: the clock's rate as a peer timed it, and the beats heard
in a recording of the sink. Imported by the end-to-end scripts' Python."""
import numpy


def clock_span(kinds, other=()):
    """(start, stop): the index of the first start in `kinds` and of the stop after it. A start or
    stop JACK dropped on the way to this reader counts when `other` (the kinds another reader wired
    to the same output got) holds it: the start then lies just before the first clock, the stop
    just after the last. None without either."""
    if "fa" in kinds:
        a = kinds.index("fa")
    elif "fa" in other and "f8" in kinds:
        a = kinds.index("f8") - 1
    else:
        return None
    if "fc" in kinds[a + 1:]:
        return a, kinds.index("fc", a + 1)
    return (a, len(kinds)) if "fc" in other else None


def peer_clock(log_path, sent=()):
    """The peer log's clock from its first start to the stop after it (clock_span, `sent` being
    the other reader's kinds): (clock times, kinds after the stop). Raises AssertionError without
    a start, a clock with it, or a stop."""
    events = [line.split() for line in open(log_path)]
    events = [(float(w[0]), w[1]) for w in events if len(w) == 2 and w[1] in ("fa", "f8", "fc")]
    kinds = [k for _, k in events]
    span = clock_span(kinds, sent)
    assert span, "the peer got no start or no stop: %s" % kinds[:5]
    a, b = span
    assert kinds[a + 1:a + 2] == ["f8"], "no clock with the start"
    return [t for t, k in events[a + 1:b] if k == "f8"], kinds[b + 1:]


def clock_rate(times):
    """Clocks a second. MIDI over JACK arrives once a period and a loaded machine delays some
    arrivals, for a moment or for seconds, but never makes one early. The least delayed clock of
    each half second (24 clocks) is taken, and the rate is the slope of the line that lies under
    all of them and closest to them on average (the lower hull's edge over their mean): stretches
    of late arrivals lie above it and do not tilt it."""
    assert len(times) >= 96, "only %d clocks" % len(times)
    envelope = []
    for block in range(0, len(times) - 23, 24):
        k = min(range(block, block + 24), key=lambda c: times[c] - c / 48.0)
        envelope.append((float(k), times[k] - k / 48.0))
    hull = []
    for p in envelope:
        while len(hull) >= 2 and ((hull[-1][0] - hull[-2][0]) * (p[1] - hull[-2][1])
                                  - (hull[-1][1] - hull[-2][1]) * (p[0] - hull[-2][0])) <= 0:
            hull.pop()
        hull.append(p)
    mean = sum(k for k, _ in envelope) / len(envelope)
    (k0, t0), (k1, t1) = next((a, b) for a, b in zip(hull, hull[1:]) if b[0] >= mean)
    return 1.0 / ((t1 - t0) / (k1 - k0) + 1.0 / 48.0)


def beats_heard(raw_path, rate=48000):
    """Beats a second of the 10 ms 1 kHz clicks in a float32 stereo recording of the sink, which
    runs on the system clock (a starved output makes the deck itself fall behind). A click's
    strength in 10 ms windows every 2.5 ms (a gap the starved output leaves is a step, whose energy
    is spread over every frequency)."""
    x = numpy.fromfile(raw_path, dtype=numpy.float32)[0::2].astype(numpy.float64)
    n = numpy.arange(rate // 100)
    probe = numpy.exp(-2j * numpy.pi * 1000.0 * n / rate)
    starts = numpy.arange(0, len(x) - len(n), len(n) // 4)
    strength = numpy.array([abs(numpy.dot(x[s:s + len(n)], probe)) for s in starts])
    loud = strength > 0.5 * strength.max()
    onsets, last = [], -rate
    for i in starts[loud]:
        if i - last > 0.2 * rate:
            onsets.append(i)
        last = i
    assert len(onsets) >= 6, "only %d beats heard" % len(onsets)
    return (len(onsets) - 1) * float(rate) / (onsets[-1] - onsets[0])


def dump_events(dump_path):
    """jack_midi_dump's lines as (JACK frame, first byte in hex)."""
    events = []
    for line in open(dump_path):
        head, _, rest = line.partition(":")
        if head.strip().isdigit():
            events.append((int(head), rest.split()[0] if rest.split() else ""))
    return events


def framed_clock(events, span, rate=48000):
    """The clocks jack_midi_dump got between span's start and stop (clock_span over its kinds), in
    seconds of JACK's frames, which are stamped as the program hands each clock to JACK: while JACK
    keeps pace with the wall clock they time the program's clock itself, where a starved peer
    process gets the clocks later and later and reads a slower clock."""
    return [t / float(rate) for t, k in events[span[0] + 1:span[1]] if k == "f8"]


def jack_lag(events, log_path, rate=48000):
    """How far the JACK server's frame clock fell behind the peer's wall clock from the start to
    the stop (0.05: 5 %); None when JACK dropped the start or the stop on the way to either, which
    a starved server does with whole cycles. When the machine starves the server every arrival is
    late by a growing amount, so no peer can time the clock through it."""
    kinds = [k for _, k in events]
    peer = [line.split() for line in open(log_path)]
    peer = [(float(w[0]), w[1]) for w in peer if len(w) == 2 and w[1] in ("fa", "fc")]
    pk = [k for _, k in peer]
    if "fa" not in kinds or "fc" not in kinds[kinds.index("fa"):]:
        return None
    if "fa" not in pk or "fc" not in pk[pk.index("fa"):]:
        return None
    start = kinds.index("fa")
    stop = kinds.index("fc", start)
    a = pk.index("fa")
    jack_seconds = (events[stop][0] - events[start][0]) / float(rate)
    return 1.0 - jack_seconds / (peer[pk.index("fc", a)][0] - peer[a][0])
