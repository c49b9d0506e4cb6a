#!/usr/bin/env python3
"""What a paused pipelining connection costs quorvel-host in resident memory.

Opens N connections to a running quorvel-host on loopback; each pipelines FC3 x 125 requests
until its own socket takes no more, and never reads a reply. The server then holds, for each,
the replies its socket cannot take (up to --max-output) and the requests it read before it
paused. Prints the server's resident set idle, with the N connections paused, and after they
close, and the cost per connection. The kernel's socket buffers are not in the resident set.

Usage: bench/paused_pipelines.py --port PORT --server-pid PID [--connections N] [--settle S]
"""
import argparse
import socket
import struct
import time


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


def settled_kb(pid, settle):
    """The resident set once it has not changed for `settle` seconds (at most 20 tries)."""
    last = resident_kb(pid)
    for _ in range(20):
        time.sleep(settle)
        now = resident_kb(pid)
        if now == last:
            break
        last = now
    return last


def fc3_request(transaction, unit):
    # MBAP header (transaction, protocol 0, length 6, unit), then FC3 from 0, 125 registers.
    return struct.pack(">HHHBBHH", transaction & 0xFFFF, 0, 6, unit, 3, 0, 125)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--server-pid", type=int, required=True)
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--settle", type=float, default=0.5)
    options = parser.parse_args()

    burst = b"".join(fc3_request(t, options.unit) for t in range(1000))
    idle = settled_kb(options.server_pid, options.settle)
    connections = []
    sent_total = 0
    for _ in range(options.connections):
        s = socket.create_connection((options.host, options.port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        connections.append(s)
    # Each connection writes until its socket has taken nothing for a while: the server has
    # stopped reading it.
    deadline = time.monotonic() + 30
    pending = list(connections)
    quiet = {id(s): 0 for s in connections}
    while pending and time.monotonic() < deadline:
        still = []
        for s in pending:
            try:
                sent_total += s.send(burst)
                quiet[id(s)] = 0
            except BlockingIOError:
                quiet[id(s)] += 1
            if quiet[id(s)] < 20:
                still.append(s)
        pending = still
        time.sleep(0.01)
    paused = settled_kb(options.server_pid, options.settle)
    for s in connections:
        s.close()
    closed = settled_kb(options.server_pid, options.settle)
    n = options.connections
    print(f"paused pipelines: {n} connections, {sent_total / n / 1024:.0f} KiB of requests "
          f"written by each, none of the replies read")
    print(f"resident: {idle} kB idle, {paused} kB with them paused, {closed} kB once closed: "
          f"{(paused - idle) / n:.1f} KiB per paused connection")


if __name__ == "__main__":
    main()
