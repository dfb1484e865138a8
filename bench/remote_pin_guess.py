#!/usr/bin/env python3
"""Guesses the phone remote's PIN from many loopback source addresses at once.

usage: remote_pin_guess.py PORT [ADDRESSES [GUESSES_EACH [SECONDS]]]

Each of ADDRESSES source addresses (127.1.x.y) asks /api/state with GUESSES_EACH PINs of its own,
all 9,000 four-digit PINs (1000..9999) spread over them, many connections at a time. A reply that
never came (a connection closed unanswered) is asked again. Prints when a PIN was let in (and
which), how many checks were answered 403, and how long the whole run took; ends after SECONDS.
"""
import socket
import sys
import threading
import time

port = int(sys.argv[1])
addresses = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
each = int(sys.argv[3]) if len(sys.argv) > 3 else 9
limit_s = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
workers = 64

pins = [str(1000 + i) for i in range(9000)]
jobs = []  # (source address, pin)
for a in range(addresses):
    source = "127.1.%d.%d" % (a // 250, a % 250 + 1)
    for g in range(each):
        index = a * each + g
        if index < len(pins):
            jobs.append((source, pins[index]))

lock = threading.Lock()
found = []
counts = {"200": 0, "403": 0, "none": 0}
next_job = [0]
started = time.monotonic()


def ask(source, pin):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET /api/state?pin=%s HTTP/1.1\r\nHost: x\r\n\r\n" % pin).encode())
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
        return reply
    except OSError:
        return b""
    finally:
        s.close()


def work():
    while time.monotonic() - started < limit_s:
        with lock:
            if found or next_job[0] >= len(jobs):
                return
            source, pin = jobs[next_job[0]]
            next_job[0] += 1
        for _ in range(20):
            reply = ask(source, pin)
            if reply:
                break
            with lock:
                counts["none"] += 1
            time.sleep(0.01)
        with lock:
            if reply.startswith(b"HTTP/1.1 200"):
                counts["200"] += 1
                found.append((pin, time.monotonic() - started))
            elif reply.startswith(b"HTTP/1.1 403"):
                counts["403"] += 1


threads = [threading.Thread(target=work) for _ in range(workers)]
for t in threads:
    t.start()
for t in threads:
    t.join()
elapsed = time.monotonic() - started
tried = next_job[0]
if found:
    print("PIN %s found after %.2f s, %d of %d guesses sent from %d addresses" % (found[0][0], found[0][1], tried, len(jobs), addresses))
else:
    print("no PIN found: %d of %d guesses sent in %.2f s" % (tried, len(jobs), elapsed))
print("answers: %d let in, %d refused (403), %d connections unanswered" % (counts["200"], counts["403"], counts["none"]))
sys.exit(0 if found else 1)
