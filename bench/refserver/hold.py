#!/usr/bin/env python3
"""Holds connections to a reference server from other loopback addresses, as strangers would:
half of them trickle (a byte of the answer every few seconds, never a whole answer), half answer
the greeting with a site constant and then stay idle. A connection the server drops is opened
again at once, so the count stays up.

Usage: hold.py PORT KEY_HEX COUNT ADDRESSES SECONDS   (prints how many were held, once a second)
"""
import hashlib
import selectors
import socket
import sys
import time

port, key, count, addresses, seconds = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
sel = selectors.DefaultSelector()
TRICKLE_EVERY = 3.0


class Conn:
    def __init__(self, n):
        self.n, self.trickle = n, n % 2 == 0
        self.site = 1 + n % addresses
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.%d" % (2 + n % addresses), 0))
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", port))
        self.greeting, self.state, self.next = b"", "greeting", 0.0
        sel.register(self.sock, selectors.EVENT_READ, self)

    def readable(self):
        try:
            data = self.sock.recv(64)
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        if not data:
            return False
        if self.state == "greeting":
            self.greeting += data
            if len(self.greeting) >= 22:
                if self.trickle:
                    self.state, self.next = "trickle", time.monotonic() + TRICKLE_EVERY
                else:
                    answer = ("OSTRELAPI_001_%04d_" % self.site).encode() + hashlib.md5(key + self.greeting[:22]).digest()
                    self.sock.send(answer)
                    self.state = "idle"
        return True

    def tick(self, now):
        if self.state == "trickle" and now >= self.next:
            try:
                self.sock.send(b"O")
            except OSError:
                return False
            self.next = now + TRICKLE_EVERY
        return True

    def close(self):
        sel.unregister(self.sock)
        self.sock.close()


conns = {}
serial = 0
for i in range(count):
    conns[i] = Conn(i)
end = time.monotonic() + seconds
last = 0.0
while time.monotonic() < end:
    for key_, _ in sel.select(timeout=0.2):
        c = key_.data
        if not c.readable():
            c.close()
            conns[c.n] = Conn(c.n)
    now = time.monotonic()
    for n, c in list(conns.items()):
        if not c.tick(now):
            c.close()
            conns[n] = Conn(n)
    if now - last >= 1.0:
        held = sum(1 for c in conns.values() if c.state != "greeting")
        print("held %d (%d trickling, %d idle)" % (held, sum(1 for c in conns.values() if c.state == "trickle"),
                                                   sum(1 for c in conns.values() if c.state == "idle")), flush=True)
        last = now
