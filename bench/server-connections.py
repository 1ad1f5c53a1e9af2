#!/usr/bin/env python3
"""How the reference server copes with clients that hold connections without using them.

  bench/server-connections.py SERVER_BINARY LOAD_BINARY [extra server flags...]

Prints: a check's latency after 14 and after 64 silent TCP connections; how long one client
sending its request head at 1 byte/s keeps its connection (capped at 40 s); and the upload p99
of 40 kept-alive clients (vistrel-load). Loopback only, every wait bounded.
"""
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time


def start(binary, data, extra):
    out = open(os.path.join(data, "out"), "w+")
    proc = subprocess.Popen([binary, "--data-dir", os.path.join(data, "d"), "--port", "0"] + extra,
                            stdout=out, stderr=open(os.path.join(data, "log"), "w"))
    for _ in range(100):
        out.seek(0)
        text = out.read()
        if "listening on" in text:
            return proc, int(text.strip().rsplit(":", 1)[1])
        time.sleep(0.1)
    raise SystemExit("server did not start")


def check_latency(port, ca, timeout=90):
    context = ssl.create_default_context(cafile=ca)
    start = time.monotonic()
    try:
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=timeout)
        conn.request("POST", "/rec/check/mobile", json.dumps({"key": "bench-key-000000"}),
                     {"Content-Type": "application/json"})
        conn.getresponse().read()
        conn.close()
    except Exception as e:  # a time-out is the figure
        return f">{timeout} s ({type(e).__name__})"
    return f"{(time.monotonic() - start) * 1000:.0f} ms"


def silent(port, count):
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        sockets.append(s)
    return sockets


def slow_header(port, ca, cap=40):
    context = ssl.create_default_context(cafile=ca)
    raw = socket.create_connection(("127.0.0.1", port))
    s = context.wrap_socket(raw, server_hostname="127.0.0.1")
    request = b"POST /rec/check/mobile HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"p" * 1000 + b"\r\n\r\n"
    start = time.monotonic()
    s.settimeout(1)
    for byte in request:
        try:
            s.send(bytes([byte]))
            data = s.recv(1)
            if data == b"":
                break
        except socket.timeout:
            pass
        except (ssl.SSLError, OSError):
            break
        if time.monotonic() - start > cap:
            return f">{cap} s (still open)"
    return f"{time.monotonic() - start:.1f} s"


def main():
    binary, load = sys.argv[1], sys.argv[2]
    extra = sys.argv[3:]
    with tempfile.TemporaryDirectory() as data:
        proc, port = start(binary, data, extra)
        ca = os.path.join(data, "d", "ca.pem")
        try:
            print("check, no other connections:", check_latency(port, ca))
            for n in (14, 64):
                held = silent(port, n)
                time.sleep(0.2)
                print(f"check after {n} silent connections:", check_latency(port, ca))
                for s in held:
                    s.close()
                time.sleep(1)
            print("one header sent at 1 byte/s kept its connection for:", slow_header(port, ca))
            out = subprocess.run([load, "--server", f"127.0.0.1:{port}", "--ca", ca, "--clients", "40",
                                  "--segments", "10", "--segment-bytes", "204800", "--events", "1",
                                  "--seconds", "120", "--json"], capture_output=True, text=True, timeout=200)
            figures = json.loads(out.stdout)
            upload = figures["requests"].get("upload", {})
            print(f"40 kept-alive clients: uploads/s {upload.get('perSecond', 0):.1f}, "
                  f"p50 {upload.get('p50ms', 0):.0f} ms, p99 {upload.get('p99ms', 0):.0f} ms, "
                  f"max {upload.get('maxms', 0):.0f} ms, errors {upload.get('errors', 0)}")
        finally:
            proc.terminate()
            proc.wait(timeout=30)


if __name__ == "__main__":
    main()
