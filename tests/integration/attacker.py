#!/usr/bin/env python3
"""Misbehaving clients for the devserver's attack tests.

Each mode runs against HOST:PORT for a bounded time and then exits; the test
that starts it also ends it by PID. Traffic goes to the given loopback address
only.
"""
import os
import socket
import sys
import time


def upgrade_request(path):
    """The opening handshake of a WebSocket on `path`."""
    return (b"GET " + path.encode() + b" HTTP/1.1\r\n"
            b"Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            b"Sec-WebSocket-Version: 13\r\n\r\n")


def keep_sending(conns, data, seconds, reopen, drain=False):
    """Sends `data` round and round on every [socket, offset] of `conns`
    (non-blocking) until the time is up; a socket that fails is replaced by
    reopen() (or dropped if that fails too). With `drain`, whatever the
    server answers is read and thrown away."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for c in conns:
            try:
                c[1] = (c[1] + c[0].send(data[c[1]:])) % len(data)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                c[0].close()
                try:
                    c[0], c[1] = reopen(), 0
                except OSError:
                    pass
            if drain:
                try:
                    c[0].recv(1 << 20)
                except (BlockingIOError, InterruptedError, OSError):
                    pass
        time.sleep(0.001)


def slowloris(host, port, count, seconds):
    """Holds `count` connections that trickle a request head in, one byte at
    a time, and opens a new one whenever the server closes one."""
    head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"a" * 4000
    conns = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while len(conns) < count:
            try:
                s = socket.create_connection((host, port), timeout=1)
                s.setblocking(False)
                conns.append([s, 0])
            except OSError:
                break
        alive = []
        for s, sent in conns:
            try:
                s.send(head[sent:sent + 1])
                alive.append([s, (sent + 1) % len(head)])
            except (BlockingIOError, InterruptedError):
                alive.append([s, sent])
            except OSError:
                s.close()
        conns = alive
        time.sleep(0.1)
    for s, _ in conns:
        s.close()


def pipeline(host, port, path, megabytes, seconds):
    """Sends `megabytes` of pipelined GETs of `path` on one connection and
    never reads an answer; holds the connection until the time is up."""
    request = b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    chunk = request * (65536 // len(request))
    s = socket.create_connection((host, port), timeout=1)
    s.setblocking(False)
    left = int(megabytes * 1024 * 1024)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if left > 0:
            try:
                left -= s.send(chunk[:left])
                continue
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                break
        time.sleep(0.01)
    s.close()


def silent_upgrades(host, port, path, count, seconds):
    """Holds `count` WebSocket upgrades of `path` that never say anything
    (Engine.IO sockets that never CONNECT, Realtime sockets that never join),
    opening new ones as the server closes them."""
    upgrade = upgrade_request(path)
    conns = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        opened = 0
        while len(conns) < count and opened < 200:
            try:
                s = socket.create_connection((host, port), timeout=1)
                s.sendall(upgrade)
                s.setblocking(False)
                conns.append(s)
                opened += 1
            except OSError:
                break
        alive = []
        for s in conns:
            try:
                if s.recv(65536) == b"":
                    s.close()
                    continue
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                s.close()
                continue
            alive.append(s)
        conns = alive
        time.sleep(0.05)
    for s in conns:
        s.close()


def masked_frame(payload, opcode=0x1):
    """A masked WebSocket frame of any length (clients must mask)."""
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, 0x80 | n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 0x80 | 127]) + n.to_bytes(8, "big")
    # Masking a large payload byte by byte is slow in Python: a repeated
    # mask XORed as one big integer does it at once.
    reps = (n + 3) // 4
    key = int.from_bytes(mask * reps, "big") >> (8 * (4 * reps - n)) if n else 0
    body = (int.from_bytes(payload, "big") ^ key).to_bytes(n, "big") if n else b""
    return head + mask + body


def sio_socket(host, port, path="/socket.io/?EIO=4&transport=websocket"):
    """A WebSocket on `path` (the Engine.IO endpoint unless told), its 101
    and first message read."""
    s = socket.create_connection((host, port), timeout=5)
    s.sendall(upgrade_request(path))
    got = b""
    while b"\r\n\r\n" not in got or not got.split(b"\r\n\r\n", 1)[1]:
        chunk = s.recv(4096)
        if not chunk:
            raise OSError("closed during the handshake")
        got += chunk
    return s


def sio_flood(host, port, kind, token, sockets, seconds):
    """Floods from `sockets` Engine.IO sockets of one user: "events" (small
    groups:refresh events), "big" (1 MB presence updates) or "bad-connect"
    (CONNECTs with a made-up token, again and again, new sockets as the
    server closes them). Never reads after the handshake."""
    connect = masked_frame(('40{"token":"%s"}' % token).encode())
    if kind == "events":
        frame = masked_frame(b'42["groups:refresh"]') * 50
    elif kind == "big":
        status = b'{"message":"' + b"x" * 1000000 + b'"}'
        frame = masked_frame(b'42["presence:update",{"state":"online","status":' + status + b'}]')
    else:
        frame = masked_frame(b'40{"token":"made.up.token"}') * 50

    def opened():
        s = sio_socket(host, port)
        if kind != "bad-connect":
            s.sendall(connect)
        s.setblocking(False)
        return s

    keep_sending([[opened(), 0] for _ in range(sockets)], frame, seconds, opened)


def realtime_joins(host, port, apikey, token, sockets, seconds):
    """Floods phx_join frames with a user's token from `sockets` Realtime
    sockets, never reading an answer."""
    path = "/realtime/v1/websocket?apikey=%s&vsn=1.0.0" % apikey
    join = ('{"topic":"realtime:flood%%d","event":"phx_join","ref":"%%d","payload":'
            '{"access_token":"%s","config":{"postgres_changes":[{"event":"*",'
            '"schema":"public","table":"status"}]}}}' % token)
    frames = b"".join(masked_frame((join % (i, i)).encode()) for i in range(20))

    def opened():
        s = socket.create_connection((host, port), timeout=5)
        s.sendall(upgrade_request(path))
        s.setblocking(False)
        return s

    keep_sending([[opened(), 0] for _ in range(sockets)], frames, seconds, opened)


def post_flood(host, port, token, connections, seconds):
    """Pipelines POST /status on `connections` connections, reading the
    answers as they come (so nothing backs up but the server's work)."""
    body = b'{"message":"flood","mood":"neutral"}'
    request = (b"POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
               token.encode() + b"\r\nContent-Type: application/json\r\nContent-Length: " +
               str(len(body)).encode() + b"\r\n\r\n" + body) * 20

    def opened():
        s = socket.create_connection((host, port), timeout=5)
        s.setblocking(False)
        return s

    keep_sending([[opened(), 0] for _ in range(connections)], request, seconds, opened,
                 drain=True)


def blind_pong(host, port, token, seconds):
    """Joins with `token`, then never reads a byte, and sends an Engine.IO
    pong every half second. Prints how long the server kept it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((host, port))
    s.sendall(upgrade_request("/socket.io/?EIO=4&transport=websocket"))
    s.sendall(masked_frame(('40{"token":"%s"}' % token).encode()))
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        try:
            s.sendall(masked_frame(b"3"))
        except OSError:
            print("closed after %.1f s" % (time.monotonic() - start), flush=True)
            return
        time.sleep(0.5)
    print("still connected", flush=True)


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    args = sys.argv[4:]
    print("ready", flush=True)
    if mode == "slowloris":
        slowloris(host, port, int(args[0]), float(args[1]))
    elif mode == "pipeline":
        pipeline(host, port, args[0], float(args[1]), float(args[2]))
    elif mode == "silent-upgrades":
        silent_upgrades(host, port, args[0], int(args[1]), float(args[2]))
    elif mode == "sio-flood":
        sio_flood(host, port, args[0], args[1], int(args[2]), float(args[3]))
    elif mode == "realtime-joins":
        realtime_joins(host, port, args[0], args[1], int(args[2]), float(args[3]))
    elif mode == "post-flood":
        post_flood(host, port, args[0], int(args[1]), float(args[2]))
    elif mode == "blind-pong":
        blind_pong(host, port, args[0], float(args[1]))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
