#!/usr/bin/python3
"""A document library server for tests: HTTP/1.1 PUT uploads on 127.0.0.1, plain or TLS, one Basic account.

  https_put.py certificates DIR
      Makes with openssl a test CA (ca.pem) and, in DIR: server.pem/.key for 127.0.0.1 signed by the CA,
      rogue.pem/.key for 127.0.0.1 signed by a second CA, self.pem/.key self-signed for 127.0.0.1,
      misnamed.pem/.key signed by the CA for another name, and server.pin ("sha256//<base64>" of the
      server key) and other.pin (of the rogue key).

  https_put.py serve --root DIR --port-file FILE --user U --password P [--cert PEM --key KEY]
                     [--log FILE] [--mode MODE]
      Serves DIR: a PUT of /<library>/<folder>/.../<name> stores the body as DIR/<library>/<folder>/.../<name>
      when the library (404 otherwise) and the folder (409 otherwise) exist; a stored document answers 201.
      A PUT with "If-None-Match: *" over a name that exists (a file or a folder) answers 412 and changes
      nothing; the name is claimed by a hard link, so two such PUTs never both take one name.
      The account is checked before "Expect: 100-continue" is answered (401 without the body). Each
      request adds "<method> <path> account=<ok|bad>" to the log. The port is written to FILE once the
      server listens. Modes misbehave in one way each: bad-status-line, huge-header, hostile-reason,
      endless-body, redirect (to a second listener; a connection there logs "SECOND"), ntlm-only,
      early-201, silence, drop-after-continue, die-midway (the process kills itself after 8 MiB).
"""
import argparse
import base64
import hashlib
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
        "-subj", f"/CN=Keyfold test {name}", "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem")


def make_leaf(d, name, ca, san):
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Keyfold test server",
        "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr")
    with open(f"{d}/{name}.ext", "w") as f:
        f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem", "-CAkey", f"{d}/{ca}.key",
        "-CAcreateserial", "-days", "3650", "-extfile", f"{d}/{name}.ext", "-out", f"{d}/{name}.pem")


def pin_of(d, name):
    pub = subprocess.run(["openssl", "pkey", "-in", f"{d}/{name}.key", "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(pub).digest()).decode()


def certificates(d):
    os.makedirs(d, exist_ok=True)
    make_ca(d, "ca")
    make_ca(d, "rogue-ca")
    make_leaf(d, "server", "ca", "IP:127.0.0.1")
    make_leaf(d, "rogue", "rogue-ca", "IP:127.0.0.1")
    make_leaf(d, "misnamed", "ca", "DNS:elsewhere.invalid")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", f"{d}/self.key", "-out", f"{d}/self.pem")
    for name, source in (("server", "server"), ("other", "rogue")):
        with open(f"{d}/{name}.pin", "w") as f:
            f.write(pin_of(d, source))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KeyfoldTestLibrary/1"

    def log_message(self, *args):
        pass

    def note(self, line):
        with self.server.log_lock, open(self.server.log_file, "a") as f:
            f.write(line + "\n")

    def account_ok(self):
        expected = "Basic " + base64.b64encode(f"{self.server.user}:{self.server.password}".encode()).decode()
        return self.headers.get("Authorization", "") == expected

    def refuse(self, code, reason, extra=()):
        self.send_response(code, reason)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_expect_100(self):
        mode = self.server.mode
        self.note(f"{self.command} {self.path} account={'ok' if self.account_ok() else 'bad'}")
        self.noted = True
        if mode == "silence":
            time.sleep(3600)
        if mode == "early-201":
            self.refuse(201, "Created")
            self.close_connection = True
            return False
        if mode == "ntlm-only":
            self.refuse(401, "Unauthorized", [("WWW-Authenticate", "NTLM")])
            self.close_connection = True
            return False
        if not self.account_ok():
            self.refuse(401, "Unauthorized", [("WWW-Authenticate", 'Basic realm="library"')])
            self.close_connection = True
            return False
        target = self.target()
        if self.only_if_absent() and target and os.path.lexists(target[2]):
            self.refuse(412, "Precondition Failed")
            self.close_connection = True
            return False
        self.send_response_only(100)
        self.end_headers()
        if mode == "drop-after-continue":
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
            return False
        return True

    def only_if_absent(self):
        return self.headers.get("If-None-Match", "").strip() == "*"

    def target(self):
        """(library, folder, file) of the request's path, or None when it names no document."""
        parts = [urllib.parse.unquote(p) for p in self.path.split("?")[0].split("/")[1:]]
        if len(parts) < 2 or any(p in ("", ".", "..") or "/" in p for p in parts):
            return None
        library = os.path.join(self.server.root, parts[0])
        folder = os.path.join(library, *parts[1:-1])
        return library, folder, os.path.join(folder, parts[-1])

    def do_PUT(self):
        if not getattr(self, "noted", False):
            self.note(f"{self.command} {self.path} account={'ok' if self.account_ok() else 'bad'}")
        self.noted = False
        mode = self.server.mode
        if mode == "silence":
            time.sleep(3600)
        if mode in ("ntlm-only", "early-201"):
            return self.handle_expect_100() and None
        if not self.account_ok():
            return self.refuse(401, "Unauthorized", [("WWW-Authenticate", 'Basic realm="library"')])
        length = int(self.headers.get("Content-Length", "0"))
        library, folder, target = self.target() or (None, None, None)
        body_to = None
        if target and os.path.isdir(library) and os.path.isdir(folder):
            body_to = target + ".part"
        received = 0
        out = open(body_to, "wb") if body_to else None
        try:
            while received < length:
                chunk = self.rfile.read(min(1 << 20, length - received))
                if not chunk:
                    break
                received += len(chunk)
                if out:
                    out.write(chunk)
                if mode == "die-midway" and received >= (8 << 20):
                    os.kill(os.getpid(), signal.SIGKILL)
        finally:
            if out:
                out.close()
        if received < length:
            if body_to:
                os.unlink(body_to)
            self.close_connection = True
            return
        if mode == "bad-status-line":
            self.wfile.write(b"NONSENSE\r\n\r\n")
            self.close_connection = True
            return
        if mode == "huge-header":
            self.wfile.write(b"HTTP/1.1 201 Created\r\nX-Filler: " + b"a" * (1 << 20) + b"\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
            return
        if mode == "hostile-reason":
            self.wfile.write(b"HTTP/1.1 500 Broken\r2026_01_01 00_00_00.000 True,9,0,forged \xff\xfe\xc3\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
            return
        if mode == "endless-body":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n")
            try:
                while True:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
            self.close_connection = True
            return
        if mode == "redirect":
            if body_to:
                os.unlink(body_to)
            return self.refuse(302, "Found", [("Location", f"http://127.0.0.1:{self.server.second_port}{self.path}")])
        if not target or not os.path.isdir(library):
            return self.refuse(404, "Not Found")
        if not os.path.isdir(folder):
            return self.refuse(409, "Conflict")
        if self.only_if_absent():
            try:
                os.link(body_to, target)
            except FileExistsError:
                return self.refuse(412, "Precondition Failed")
            finally:
                os.unlink(body_to)
        else:
            os.replace(body_to, target)
        self.refuse(201, "Created")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def second_listener(server):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    server.second_port = listener.getsockname()[1]

    def serve():
        while True:
            conn, _ = listener.accept()
            with server.log_lock, open(server.log_file, "a") as f:
                f.write("SECOND connection\n")
            conn.close()
    threading.Thread(target=serve, daemon=True).start()


def serve(args):
    server = Server(("127.0.0.1", 0), Handler)
    server.root, server.user, server.password, server.mode = args.root, args.user, args.password, args.mode
    server.log_file = args.log or os.devnull
    server.log_lock = threading.Lock()
    server.second_port = 0
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.tls = ctx
    if args.mode == "redirect":
        second_listener(server)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("certificates")
    c.add_argument("dir")
    s = sub.add_parser("serve")
    s.add_argument("--root", required=True)
    s.add_argument("--port-file", required=True)
    s.add_argument("--user", required=True)
    s.add_argument("--password", required=True)
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--log")
    s.add_argument("--mode", default="normal")
    args = parser.parse_args()
    if args.command == "certificates":
        certificates(args.dir)
    else:
        serve(args)


if __name__ == "__main__":
    sys.exit(main())
