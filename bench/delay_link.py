#!/usr/bin/python3
"""A wide-area link made in user space, for kernels that have no netem.

Usage: delay_link.py DEVICE_A DEVICE_B DELAY_MS
Creates two TUN devices and writes every IP packet read from one to the other DELAY_MS
later, in order. bench/compare.sh moves DEVICE_B into the server's network namespace and
addresses both ends. Prints "ready" once both devices exist; runs until it is ended.
"""
import fcntl
import heapq
import os
import select
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    os.set_blocking(fd, False)
    return fd


def main():
    a, b = open_tun(sys.argv[1]), open_tun(sys.argv[2])
    delay = float(sys.argv[3]) / 1000.0
    other_end = {a: b, b: a}
    due = []  # (when, order, device, packet): one delay for all keeps each direction in order
    order = 0
    print("ready", flush=True)
    while True:
        timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
        readable, _, _ = select.select([a, b], [], [], timeout)
        arrived = time.monotonic()
        for fd in readable:
            while True:
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                order += 1
                heapq.heappush(due, (arrived + delay, order, other_end[fd], packet))
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, fd, packet = heapq.heappop(due)
            try:
                os.write(fd, packet)
            except OSError:
                pass  # a device that cannot take it drops the packet, as a congested link does


if __name__ == "__main__":
    main()
