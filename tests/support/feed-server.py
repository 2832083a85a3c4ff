#!/usr/bin/env python3
"""Mirrors on the loopback for the feed's end-to-end tests, some of them misbehaving.

feed-server.py ROOT: makes a throwaway CA and certificates in ROOT/tls (openssl),
serves the files of ROOT/files on 127.0.0.1 and writes ROOT/ports.json once it
listens: {"https": P, "wrongname": P, "http": P, "ca": PATH}. The first path
part is the mirror's way of serving, the rest a file of ROOT/files:

  ok        as a server should, ranges included
  norange   the whole file, 200, whatever Range asks
  truncate  Content-Length of the whole file, half of it, then the connection closed
  lie       Content-Length 1000 bytes more than it sends, then closed
  drip      a byte every half second
  endless   the file, then zeros for ever
  redirect  302 to the same file on the plain http port
  tampered  the file with one byte changed

"wrongname" presents a certificate for other.example instead of 127.0.0.1.
With tinyproxy installed, "proxy" is the port of a proxy in front of them
that logs to ROOT/tinyproxy.log.
Ends when its parent does, or after two minutes whatever happens.
"""

import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

root = sys.argv[1]
files = os.path.join(root, "files")
tls = os.path.join(root, "tls")
os.makedirs(tls, exist_ok=True)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=tls, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# Elliptic-curve keys: made in milliseconds, where RSA keys take a second.
EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
openssl("req", "-x509", *EC, "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=talvo test CA")
for name, alt in (("good", "IP:127.0.0.1"), ("wrong", "DNS:other.example")):
    openssl("req", *EC, "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + alt.split(":")[1])
    with open(os.path.join(tls, name + ".ext"), "w") as f:
        f.write("subjectAltName=" + alt + "\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.lstrip("/").split("/", 1)
        mode, name = (parts + [""])[:2]
        path = os.path.join(files, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        # The feed comes whole and sound from every mirror but the endless one:
        # the misbehaviour is in the updates.
        if name.startswith("feed.txt") and mode != "endless":
            mode = "ok"
        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/ok/%s" % (self.server.http_port, name))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "tampered":
            body = body[:300] + bytes([body[300] ^ 1]) + body[301:]
        start = 0
        ranged = self.headers.get("Range", "")
        if mode == "ok" and ranged.startswith("bytes=") and ranged.endswith("-"):
            start = int(ranged[6:-1])
        if start:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
        else:
            self.send_response(200)
        rest = body[start:]
        length = {"lie": len(rest) + 1000}.get(mode, len(rest))
        if mode != "endless":
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if mode == "truncate":
                self.wfile.write(rest[: len(rest) // 2])
            elif mode == "drip":
                for i in range(len(rest)):
                    self.wfile.write(rest[i : i + 1])
                    self.wfile.flush()
                    time.sleep(0.5)
            elif mode == "endless":
                self.wfile.write(rest)
                while True:
                    self.wfile.write(bytes(65536))
            else:
                self.wfile.write(rest)
        except OSError:
            pass  # the client hung up, as it should
        self.close_connection = True


def serve(certificate):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(tls, certificate + ".pem"), os.path.join(tls, certificate + ".key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


plain = serve(None)
servers = {"https": serve("good"), "wrongname": serve("wrong"), "http": plain}
for s in servers.values():
    s.http_port = plain.server_address[1]
ports = {k: s.server_address[1] for k, s in servers.items()}
ports["ca"] = os.path.join(tls, "ca.pem")

# A real proxy in front of them, when Debian's tinyproxy is there: it tunnels
# https with CONNECT (to these ports only) and logs each request.
proxy = None
if shutil.which("tinyproxy"):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        proxy_port = probe.getsockname()[1]
    with open(os.path.join(root, "tinyproxy.conf"), "w") as f:
        f.write("Port %d\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\nMaxClients 8\n" % proxy_port)
        f.write("LogFile \"%s\"\nLogLevel Connect\n" % os.path.join(root, "tinyproxy.log"))
        f.write("ConnectPort %d\n" % ports["https"])
    proxy = subprocess.Popen(["tinyproxy", "-d", "-c", os.path.join(root, "tinyproxy.conf")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", proxy_port), timeout=1).close()
            ports["proxy"] = proxy_port
            break
        except OSError:
            time.sleep(0.05)
with open(os.path.join(root, "ports.json.tmp"), "w") as f:
    json.dump(ports, f)
os.rename(os.path.join(root, "ports.json.tmp"), os.path.join(root, "ports.json"))

def stop(*_):
    if proxy:
        proxy.terminate()
        proxy.wait(5)
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
parent = os.getppid()
deadline = time.time() + 120
while time.time() < deadline and os.getppid() == parent:
    time.sleep(0.2)
stop()
