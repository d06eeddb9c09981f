#!/usr/bin/python3
"""An RFC 2217 server built on pyserial's PortManager (Debian package
python3-serial), in front of a serial device, for tests: another server
than ser2net, written the way pyserial's documentation shows.

    pyserial_rfc2217_server.py DEVICE

Listens on a free loopback port and prints "listening PORT" once ready, then
"connection N" per client; serves one client at a time, each until it closes.
Runs until killed.
"""
import socket
import sys
import threading

import serial
import serial.rfc2217


class PtySerial(serial.Serial):
    """A pseudo-terminal has no modem lines: PortManager reads them when a
    client arrives, and a pseudo-terminal refuses the ioctl."""

    cts = dsr = ri = cd = property(lambda self: False)

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass


class Connection:
    """What PortManager writes its Telnet replies through."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve(port, sock):
    connection = Connection(sock)
    manager = serial.rfc2217.PortManager(port, connection)
    done = threading.Event()

    def line_to_network():
        while not done.is_set():
            try:
                data = port.read(port.in_waiting or 1)
                if data:
                    connection.write(b"".join(manager.escape(data)))
            except (OSError, serial.SerialException):
                break

    reader = threading.Thread(target=line_to_network, daemon=True)
    reader.start()
    try:
        while True:
            data = sock.recv(1024)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    done.set()
    reader.join()
    sock.close()


def main():
    port = PtySerial()
    port.port = sys.argv[1]
    port.timeout = 0.05
    port.open()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("listening", listener.getsockname()[1], flush=True)
    count = 0
    while True:
        sock, _ = listener.accept()
        count += 1
        print("connection", count, flush=True)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(port, sock)


main()
