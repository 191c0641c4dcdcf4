#!/usr/bin/env python3
"""Times connections to a reference server up to its greeting: plain, or inside TLS (the TLS
handshake included). Prints the median and mean milliseconds per connection.

Usage: greet_time.py PORT COUNT [CA_FILE]
"""
import socket
import ssl
import statistics
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
ctx = None
if len(sys.argv) > 3:
    ctx = ssl.create_default_context(cafile=sys.argv[3])
    ctx.check_hostname = False  # the certificate names the address; the CA check stays
times = []
for _ in range(count):
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    if ctx:
        s = ctx.wrap_socket(s)
    got = b""
    while len(got) < 22:
        b = s.recv(22 - len(got))
        if not b:
            break
        got += b
    times.append((time.perf_counter() - t0) * 1000)
    s.close()
    if len(got) != 22:
        sys.exit("no greeting")
print("%s: median %.2f ms, mean %.2f ms per connection up to the greeting (%d connections)"
      % ("tls" if ctx else "plain", statistics.median(times), statistics.mean(times), count))
