#!/usr/bin/python3
"""A TCP relay that holds every byte DELAY_MS in each direction: the plant
network between a device server and the office, for tests (this kernel has
no netem).

    delay_relay.py TARGET_HOST TARGET_PORT DELAY_MS
    delay_relay.py TARGET_HOST TARGET_PORT MIN_MS-MAX_MS

With a range, each chunk received is held a random time within it (never
overtaking the chunk before it, as on a TCP connection).

Listens on a free loopback port and prints "listening PORT" once ready, then
"connection N" as it accepts each client; relays each client to the target
until either end closes. Runs until killed.
"""
import collections
import random
import socket
import sys
import threading
import time


def pipe(src, dst, delay):
    queue = collections.deque()
    last_due = 0.0
    ready = threading.Condition()

    def deliver():
        while True:
            with ready:
                while not queue:
                    ready.wait()
                due, data = queue.popleft()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                if data is None:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
            except OSError:
                return

    threading.Thread(target=deliver, daemon=True).start()
    while True:
        try:
            data = src.recv(65536)
        except OSError:
            data = b""
        with ready:
            last_due = max(last_due, time.monotonic() + random.uniform(*delay))
            queue.append((last_due, data or None))
            ready.notify()
        if not data:
            return


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    delay = tuple(int(ms) / 1000.0 for ms in (sys.argv[3].split("-") * 2)[:2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("listening", listener.getsockname()[1], flush=True)
    count = 0
    while True:
        client, _ = listener.accept()
        count += 1
        print("connection", count, flush=True)
        server = socket.create_connection((host, port))
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=pipe, args=(client, server, delay), daemon=True).start()
        threading.Thread(target=pipe, args=(server, client, delay), daemon=True).start()


main()
