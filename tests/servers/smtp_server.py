#!/usr/bin/python3
"""SMTP servers on 127.0.0.1 for the tests, one process per test, ended by its pid.

    smtp_server.py certificates DIR
        makes a test CA, a rogue CA, and server certificates for 127.0.0.1: "good" (test CA), "rogue"
        (rogue CA), "misnamed" (test CA, for another name); DIR/pin holds the good one's public key pin
    smtp_server.py serve DIR ENVFILE CAPTURE [--tls starttls|implicit|plain] [--cert good|rogue|misnamed]
                   [--auth both|LOGIN|PLAIN] [--after normal|drop-data|stall-data|silent-dot]
        an aiosmtpd server with one account; each accepted message is saved as CAPTURE/NNN.eml (and its
        envelope as NNN.env). "starttls" requires STARTTLS and takes AUTH only over TLS; "implicit" speaks
        TLS from the first byte; "plain" offers no TLS. "drop-data" closes the connection after 64 KiB of
        the message, "stall-data" stops reading there (and makes CAPTURE/stalled), "silent-dot" never answers
        the final dot. With "implicit" the server listens on port 465 of a loopback address 127.46.0.N when
        it may, else on a free port of 127.0.0.1. A recipient starting with "refused" is
        refused (550).
    smtp_server.py hostile MODE ENVFILE
        a standard-library server that misbehaves: "long-greeting" (a 1 MiB greeting line),
        "endless-ehlo" (250- lines without end), "code-2x0" (a reply code that is no number),
        "close-after-354" (DATA answered with 354, then the connection closed), "control-greeting" (a
        greeting that holds ESC, NUL, a CR and the byte 0xFF in mid-line)

    smtp_server.py compose OUT FROM TO SUBJECT TEXT FILE...
        writes the message of FILE... as the standard library's email package makes it (policy SMTP: CRLF
        line ends), for curl --upload-file
    smtp_server.py parse FILE
        reads a captured message with the standard library's email parser and prints one line a fact:
        "subject<TAB>text", "text<TAB>body with CR and LF as \\r and \\n", "from<TAB>...", "to<TAB>...",
        "header<TAB>name" for each header, and "attachment<TAB>name<TAB>sha256<TAB>content type" per attachment

ENVFILE gets KEY=VALUE lines (HOST, PORT, USER, PASSWORD, CA_FILE, ROGUE_CA_FILE, PIN) once the server listens.
"""
import asyncio
import logging
import os
import socket
import ssl
import subprocess
import sys
import time

# Implicit TLS is port 465's: such a server listens on 465 of one of these loopback addresses (free ones
# taken at random, so tests running at once do not meet), which the certificates name.
IMPLICIT_ADDRESSES = [f"127.46.0.{n}" for n in range(1, 49)]
USER = "relay-user"
PASSWORD = "Quill-Harbor-8812"


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def certificates(d):
    os.makedirs(d, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "rogue-ca"):
        run("openssl", "req", "-x509", *ec, "-days", "3650", "-subj", f"/CN=Keyfold mail {ca}",
            "-keyout", f"{d}/{ca}.key", "-out", f"{d}/{ca}.pem")
    implicit = ",".join(f"IP:{a}" for a in IMPLICIT_ADDRESSES)
    for name, ca, san in (("good", "ca", f"IP:127.0.0.1,DNS:localhost,{implicit}"),
                          ("rogue", "rogue-ca", f"IP:127.0.0.1,DNS:localhost,{implicit}"),
                          ("misnamed", "ca", "DNS:elsewhere.invalid")):
        run("openssl", "req", *ec, "-subj", f"/CN={name}", "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.csr")
        with open(f"{d}/{name}.ext", "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem", "-CAkey", f"{d}/{ca}.key",
            "-CAcreateserial", "-days", "3650", "-extfile", f"{d}/{name}.ext", "-out", f"{d}/{name}.pem")
    pub = subprocess.run(["openssl", "x509", "-in", f"{d}/good.pem", "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pub,
                         check=True, capture_output=True).stdout
    import base64
    import hashlib
    with open(f"{d}/pin", "w") as f:
        f.write("sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode() + "\n")


def write_env(path, port, d=None, host="127.0.0.1"):
    values = {"HOST": host, "PORT": port, "USER": USER, "PASSWORD": PASSWORD}
    if d:
        values.update(CA_FILE=f"{d}/ca.pem", ROGUE_CA_FILE=f"{d}/rogue-ca.pem",
                      PIN=open(f"{d}/pin").read().strip())
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join(f"{k}={v}\n" for k, v in values.items()))
    os.rename(tmp, path)


def serve(d, env, capture, tls, cert, auth, after):
    import warnings
    warnings.simplefilter("ignore")  # "AUTH without TLS" is what the plain and implicit modes are for
    logging.disable(logging.CRITICAL)
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    os.makedirs(capture, exist_ok=True)
    context = None
    if tls != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(f"{d}/{cert}.pem", f"{d}/{cert}.key")

    class Handler:
        count = 0

        async def handle_RCPT(self, server, session, envelope, address, options):
            if address.startswith("refused"):
                return "550 5.1.1 No such user here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if after == "silent-dot":
                await asyncio.sleep(3600)
            Handler.count += 1
            base = os.path.join(capture, "%03d" % Handler.count)
            with open(base + ".tmp", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".env", "w") as f:
                f.write("FROM=%s\n" % envelope.mail_from + "".join("TO=%s\n" % r for r in envelope.rcpt_tos))
            os.rename(base + ".tmp", base + ".eml")
            return "250 Message accepted for delivery"

    def authenticator(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == USER.encode() and data.password == PASSWORD.encode()
        return AuthResult(success=ok, handled=False)  # handled=False: the server answers 535 itself

    class Protocol(SMTP):
        received = 0
        stalled = False

        def data_received(self, data):
            if after in ("drop-data", "stall-data"):
                self.received += len(data)
                if self.received > 64 * 1024 and after == "drop-data":
                    self.transport.close()
                    return
                if self.received > 64 * 1024 and not self.stalled:
                    self.stalled = True
                    self.transport.pause_reading()
                    open(os.path.join(capture, "stalled"), "w").close()
            super().data_received(data)

    excluded = {"both": [], "LOGIN": ["PLAIN"], "PLAIN": ["LOGIN"]}[auth]

    def factory():
        return Protocol(Handler(), hostname="mail.test", authenticator=authenticator, auth_required=True,
                        auth_require_tls=(tls == "starttls"), require_starttls=(tls == "starttls"),
                        tls_context=context if tls == "starttls" else None,
                        auth_exclude_mechanism=excluded, data_size_limit=64 * 1024 * 1024)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server, host = None, "127.0.0.1"
    if tls == "implicit":
        import random
        for address in random.sample(IMPLICIT_ADDRESSES, len(IMPLICIT_ADDRESSES)):
            try:
                server = loop.run_until_complete(loop.create_server(factory, host=address, port=465, ssl=context))
                host = address
                break
            except PermissionError:
                break  # port 465 needs privileges: listen where the tests can still use implicit TLS directly
            except OSError:
                continue
    if server is None:
        server = loop.run_until_complete(loop.create_server(
            factory, host="127.0.0.1", port=0, ssl=context if tls == "implicit" else None))
    write_env(env, server.sockets[0].getsockname()[1], d, host)
    loop.run_forever()


def hostile(mode, env):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    write_env(env, listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        try:
            talk(conn, mode)
        except OSError:
            pass
        conn.close()


def talk(conn, mode):
    reader = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode() + b"\r\n")

    if mode == "long-greeting":
        conn.sendall(b"220 " + b"x" * (1 << 20) + b"\r\n")
    elif mode == "code-2x0":
        send("2x0 mail.test ready")
    elif mode == "control-greeting":
        conn.sendall(b"220 mail.test \x1b[31mred\x1b[0m \x00nul\rcr \xff ready\r\n")
    else:
        send("220 mail.test ready")
    while True:
        line = reader.readline()
        if not line:
            return
        command = line.decode(errors="replace").strip().upper()
        if command.startswith(("EHLO", "HELO")):
            if mode == "endless-ehlo":
                while True:
                    send("250-mail.test keeps talking")
                    time.sleep(0.001)
            send("250-mail.test")
            send("250 AUTH PLAIN LOGIN")
        elif command.startswith("AUTH"):
            send("235 2.7.0 Authentication successful")
        elif command.startswith(("MAIL", "RCPT")):
            send("250 OK")
        elif command.startswith("DATA"):
            send("354 End data with <CR><LF>.<CR><LF>")
            if mode == "close-after-354":
                return
        elif command.startswith("QUIT"):
            send("221 Bye")
            return
        else:
            send("250 OK")


def parse(path):
    import email
    import email.policy
    import hashlib
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    out = [f"subject\t{message['subject']}", f"from\t{message['from']}", f"to\t{message['to']}"]
    out += [f"header\t{name}" for name in message.keys()]
    body = message.get_body(preferencelist=("plain",))
    if body is not None:
        text = body.get_content()
        out.append("text\t" + text.replace("\r", "\\r").replace("\n", "\\n"))
    for part in message.iter_attachments():
        data = part.get_payload(decode=True) or b""
        out.append(f"attachment\t{part.get_filename()}\t{hashlib.sha256(data).hexdigest()}\t{part.get_content_type()}")
    sys.stdout.write("".join(line + "\n" for line in out))


def compose(out, sender, to, subject, text, files):
    import email.message
    import email.policy
    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"], message["To"], message["Subject"] = sender, to, subject
    message.set_content(text)
    for path in files:
        with open(path, "rb") as f:
            message.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                                   filename=os.path.basename(path))
    with open(out, "wb") as f:
        f.write(message.as_bytes())


def main(argv):
    if len(argv) >= 3 and argv[1] == "certificates":
        certificates(argv[2])
    elif len(argv) >= 5 and argv[1] == "serve":
        options = {"--tls": "starttls", "--cert": "good", "--auth": "both", "--after": "normal"}
        rest = argv[5:]
        for i in range(0, len(rest) - 1, 2):
            options[rest[i]] = rest[i + 1]
        serve(argv[2], argv[3], argv[4], options["--tls"], options["--cert"], options["--auth"], options["--after"])
    elif len(argv) >= 7 and argv[1] == "compose":
        compose(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7:])
    elif len(argv) == 3 and argv[1] == "parse":
        parse(argv[2])
    elif len(argv) == 4 and argv[1] == "hostile":
        hostile(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
