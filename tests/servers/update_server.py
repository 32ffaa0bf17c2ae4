#!/usr/bin/python3
"""An update server for tests: HTTPS GET of a folder on 127.0.0.1, with ways to misbehave.

  update_server.py setup DIR
      Makes with openssl, in DIR: a test CA (ca.pem), server.pem/.key for 127.0.0.1 signed by it,
      rogue.pem/.key for 127.0.0.1 signed by a second CA, misnamed.pem/.key signed by the CA for another
      name, and two throwaway Ed25519 keys (updates.key/.pub and other.key/.pub).

  update_server.py package OUT NAME VERSION BYTES
      Builds with dpkg-deb a Debian package OUT of NAME and VERSION carrying BYTES of payload (stored
      uncompressed, so the package's size follows BYTES).

  update_server.py sign KEY FILE
      Writes FILE.sig, the Ed25519 signature of FILE's bytes (openssl pkeyutl -sign -rawin).

  update_server.py serve --root DIR --port-file FILE --cert PEM --key KEY [--log FILE] [--mode MODE]
      Serves DIR over TLS; the query of a request is ignored. Each request adds "GET <path>" to the log.
      The port is written to FILE once the server listens. Modes change how ".deb" files are sent: slow
      (64 KiB every 20 ms), drop (the connection closes halfway through the body), redirect-http (a 302
      to the same path over http://), beyond-size (4096 bytes more than the file, announced as such);
      drip sends every file, the list and its signature too, one byte every half second; drip-signature
      drips only signatures (".sig"), drip-package only packages.
"""
import argparse
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
        "-subj", f"/CN=Keyfold update test {name}", "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem")


def make_leaf(d, name, ca, san):
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Keyfold update test server",
        "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr")
    with open(f"{d}/{name}.ext", "w") as f:
        f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem", "-CAkey", f"{d}/{ca}.key",
        "-CAcreateserial", "-days", "3650", "-extfile", f"{d}/{name}.ext", "-out", f"{d}/{name}.pem")


def setup(d):
    os.makedirs(d, exist_ok=True)
    make_ca(d, "ca")
    make_ca(d, "rogue-ca")
    make_leaf(d, "server", "ca", "IP:127.0.0.1")
    make_leaf(d, "rogue", "rogue-ca", "IP:127.0.0.1")
    make_leaf(d, "misnamed", "ca", "DNS:elsewhere.invalid")
    for name in ("updates", "other"):
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", f"{d}/{name}.key")
        run("openssl", "pkey", "-in", f"{d}/{name}.key", "-pubout", "-out", f"{d}/{name}.pub")


def package(out, name, version, size):
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(f"{tree}/DEBIAN")
        with open(f"{tree}/DEBIAN/control", "w") as f:
            f.write(f"Package: {name}\nVersion: {version}\nArchitecture: all\nMaintainer: Keyfold tests <tests@keyfold.invalid>\n"
                    f"Description: Keyfold update test package\n")
        os.makedirs(f"{tree}/usr/share/{name}")
        with open(f"{tree}/usr/share/{name}/payload", "wb") as f:
            f.truncate(int(size))
        run("dpkg-deb", "-Znone", "--root-owner-group", "--build", tree, out)


def sign(key, file):
    run("openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file, "-out", file + ".sig")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KeyfoldTestUpdates/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with self.server.log_lock, open(self.server.log_file, "a") as f:
            f.write(f"GET {path}\n")
        target = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not target.startswith(os.path.realpath(self.server.root) + "/") or not os.path.isfile(target):
            return self.reply(404, b"not found")
        mode = self.server.mode if target.endswith(".deb") else "normal"
        if mode == "drip-package" or self.server.mode == "drip" or (self.server.mode == "drip-signature" and target.endswith(".sig")):
            mode = "drip"
        if mode == "redirect-http":
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{self.server.server_address[1]}{self.path}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(target)
        extra = 4096 if mode == "beyond-size" else 0
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size + extra))
        self.end_headers()
        sent = 0
        with open(target, "rb") as f:
            while True:
                chunk = f.read(1 if mode == "drip" else 65536)
                if not chunk:
                    break
                if mode == "drop" and sent + len(chunk) > size // 2:
                    self.wfile.write(chunk[: size // 2 - sent])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                self.wfile.write(chunk)
                sent += len(chunk)
                if mode == "slow":
                    time.sleep(0.02)
                if mode == "drip":
                    self.wfile.flush()
                    time.sleep(0.5)
        if extra:
            self.wfile.write(b"\0" * extra)

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def serve(args):
    server = Server(("127.0.0.1", 0), Handler)
    server.root, server.mode = args.root, args.mode
    server.log_file = args.log or os.devnull
    server.log_lock = threading.Lock()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.tls = ctx
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("setup").add_argument("dir")
    p = sub.add_parser("package")
    for name in ("out", "name", "version", "bytes"):
        p.add_argument(name)
    g = sub.add_parser("sign")
    g.add_argument("key")
    g.add_argument("file")
    s = sub.add_parser("serve")
    s.add_argument("--root", required=True)
    s.add_argument("--port-file", required=True)
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--log")
    s.add_argument("--mode", default="normal")
    args = parser.parse_args()
    if args.command == "setup":
        setup(args.dir)
    elif args.command == "package":
        package(args.out, args.name, args.version, args.bytes)
    elif args.command == "sign":
        sign(args.key, args.file)
    else:
        serve(args)


if __name__ == "__main__":
    sys.exit(main())
