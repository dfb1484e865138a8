#!/usr/bin/python3
# A MIDI controller stand-in on JACK for the end-to-end checks: a client named after the controller
# with one output and one input port. Commands come one a line on stdin: "send 90 0b 7f",
# "sleep SECONDS", "quit". Every message received is written to the log with the peer's own
# clock: "SECONDS hex hex hex". Usage: midi_peer.py NAME LOG [alsa] (JACK unless alsa is given)
import sys
import threading
import time

import rtmidi

name, log_path = sys.argv[1], sys.argv[2]
api = rtmidi.API_LINUX_ALSA if sys.argv[3:] == ["alsa"] else rtmidi.API_UNIX_JACK
log = open(log_path, "a", buffering=1)
out = rtmidi.MidiOut(rtapi=api, name=name)
out.open_virtual_port(name)
# Messages wait in the library's queue and a thread of ours logs them: a Python callback would run
# in JACK's process thread, which on a busy machine then overran its cycle with a burst (a clock's
# start) and lost the burst or the whole client. Each message keeps the time it arrived, summed
# from the library's gaps between arrivals and set by the first message's.
inp = rtmidi.MidiIn(rtapi=api, name=name, queue_size_limit=65536)
inp.ignore_types(sysex=True, timing=False, active_sense=True)
inp.open_virtual_port(name)


def receive():
    arrived = None
    while True:
        event = inp.get_message()
        if event is None:
            time.sleep(0.001)
            continue
        message, delta = event
        arrived = time.monotonic() if arrived is None else arrived + delta
        log.write("%.6f %s\n" % (arrived, " ".join("%02x" % b for b in message)))


threading.Thread(target=receive, daemon=True).start()
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "send":
        out.send_message([int(w, 16) for w in words[1:]])
    elif words[0] == "sleep":
        time.sleep(float(words[1]))
    elif words[0] == "quit":
        break
inp.close_port()
out.close_port()
