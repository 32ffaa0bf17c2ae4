#!/usr/bin/python3
"""The test that walks every road: real presses of the demo's virtual scanner in the demo's world (device
service, tray, scan process, broker, links, agents: all real programs), one row per road, each checked on
the side of the road's real peer (the folder, the FTP, FTPS and SFTP servers of the transfer_servers
fixture, an SMTP test server, the HTTPS document library, the PDF printer and fax queues of the cups_server
fixture, the mail tool's stand-in, a recording image application, viewer and program of the user's, the
desktop link's stand-in), and after each row the world's temporary folder, which must hold nothing of the
job: no page, no document, no job folder and no job file. A document handed to a program of the desktop
(a viewer, an image application, the program of "Send To Application" with its job file) is that program's
from then on: it stays where it was handed over for the program to read.

Rows run one after another in a world; several worlds (each with its own bus, root and home) run side by
side, each taking the table's next row when it is free. The rows where a user answers a window of the
programs (the fax number typed into "Send Fax") run in a world of their own on an X server of the table's own.

Usage: road_table_e2e.py SOURCE_DIR BUILD_DIR STORE_PASSWORD TRANSFER_SERVERS_DIR SMTP_SERVER MAIL_CERTIFICATES
                         PUT_SERVER PUT_CERTIFICATES [ROW...]   (only the rows named; all when none)
KF_ROAD_WORLDS sets how many worlds run at once (6 when unset). CUPS_SERVER names the private print server's
socket. Needs python3-pil (Debian's /usr/bin/python3), poppler-utils, cups-client and cups-ipp-utils, and for
the rows on a display xvfb, xauth, x11-utils and xdotool.
"""
import concurrent.futures
import io
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_world import PROGRAM_WAIT, DemoWorld, check, failures, processes_of, wait_until  # noqa: E402
from x_display import XDisplay  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"
PRODUCT = r"HKEY_CURRENT_USER\Software\Trevalon\Keyfold 4.0"
EVENT = PRODUCT + r"\Keyfold Virtual Scanner\EventProfiles\Scan"
CONFIGS = PRODUCT + r"\Keyfold Virtual Scanner\ScanProfiles" + "\\"
COLOUR = "*9F3BA56E-7623-4E30-9C58-74C2931C200D*"   # the demo's colour 300 dpi A4 configuration
MONO = "*6AE65E56-92AB-4177-939D-6AC25BC0EEFD*"     # black and white 300 dpi A4
STORAGE = PRODUCT + r"\LinkBroker 4.0\Storage\Storage"
PROFILE = "Road"
PROFILE_KEY = PRODUCT + r"\LinkProfiles" + "\\" + PROFILE
BROKER = "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}"
LINKS = {
    "folder": BROKER + "{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}",
    "ftp": BROKER + "{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}",
    "ftps": BROKER + "{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}",
    "sftp": BROKER + "{57CC9CAC-13B8-4776-A1A2-F2FF75FCBDD6}{FTP Transfer}",
    "smtp": BROKER + "{DFE8BA6C-574D-492D-A780-12CEFAD96505}{SMTP}",
    "sharepoint": BROKER + "{0700F8A5-D0C6-45FE-B88D-4132FE165874}{SharePoint}",
    "open": BROKER + "{A8618ADF-3479-40BD-89F8-BC0AD54A03AE}{Open Scanned Document(s)}",
    "email": BROKER + "{EF68DFC3-9805-4BDA-B55E-25D286BC1ED7}{Road Mail}",
    "picture": BROKER + "{E23F42FF-F9AD-4E18-B055-1CE57681F592}{GIMP}",
    "handoff": BROKER + "{4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB}{Send To Application}",
    "desklink": BROKER + "{95FF5FFB-9EAD-428B-9141-DBDD44D817B6}{Ridedi RarevEzov}",
}
# The printer and fax links, by the queue of the private print server they print on. Each printing row has
# a queue of its own, so that rows of worlds side by side never count each other's print jobs.
A4_300_DPI = (2480, 3507)
# The server's PDF printer makes each printed page of an image one image of the queue's whole page at 300 dpi.
LETTER_300_DPI = (2550, 3300)
PRINT_LINKS = {
    "printer": (BROKER + "{CD180244-936A-4A35-9192-4A6737EC9E16}{%s}", "KF-PDF", LETTER_300_DPI),
    "printer-mono": (BROKER + "{CD180244-936A-4A35-9192-4A6737EC9E16}{%s}", "KF-Mono300", A4_300_DPI),
    "printer-letter": (BROKER + "{CD180244-936A-4A35-9192-4A6737EC9E16}{%s}", "KF-Bench", LETTER_300_DPI),
    "fax": (BROKER + "{B6FA9859-A50C-4BAA-B8B0-238029ED144D}{%s}", "Office-Fax", LETTER_300_DPI),
}
# The printing row that counts its jobs on each queue. Jobs are told apart by queue only (every job of the
# link has the same title and user), so a second row on a queue would count the first one's jobs as its own.
QUEUE_ROWS = {}
QUEUE_ROWS_LOCK = threading.Lock()
# The bound of the wait for the print server's PDFs (see Road.delivery).
PRINT_WAIT = 900
# The fax rows count the jobs of the one fax queue: a row that sends a fax holds the queue from its press until
# the server has its job, and a row that must send nothing holds it for the whole row, so that neither counts
# the other's job. The bound of the wait for the queue is far above the longest such hold.
FAX_QUEUE_LOCK = threading.Lock()
FAX_QUEUE_WAIT = 900
# The number the user types into "Send Fax": digits, blanks and a dash, as a number is written.
FAX_NUMBER = "0049 30 555-0142"
# The print server's answer of a job's attributes (ipptool; $uri and $user are ipptool's own variables).
JOB_ATTRIBUTES_TEST = """{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri job-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes all
}
"""
INSTANT_DELIVERY = 0x10000
FEEDER = 0x40
# The event as the user set it up: the tray's update of the default events after a change of the links
# (it runs after some jobs) leaves it as it is.
USER_EDIT = 0x20000000
# Output kinds: the event's format, its flags, the configuration it scans with.
OUTPUTS = {
    "pdf": (0x110008, FEEDER, COLOUR),               # one PDF of every page
    "tiff": (0x130004, FEEDER, MONO),                # one multi-page TIFF, Group 4
    "jpeg": (0x20002, FEEDER | INSTANT_DELIVERY, COLOUR),   # a JPEG a page, each delivered at once
    "spdf": (0x500400, FEEDER, MONO),                # one searchable PDF: page images over the recognised text
}
EXTENSIONS = {"pdf": ".pdf", "tiff": ".tif", "jpeg": ".jpg", "spdf": ".pdf"}
SHEETS = 3
A4_INCHES = (8.268, 11.693)
# The resolution of the page images in the events' PDF documents.
PDF_PPI = 150
# A page image made at a lower resolution than the scan may lose one row or column to rounding.
PIXEL_TOLERANCE = 1
FORBIDDEN = ["\\", "/", ":", "*", "?", '"', "<", ">", "|", "\t"]
# Pages are told apart by a coarse digest: the page in grey, shrunk to this size, against each sheet of the
# press drawn again by the virtual scanner. A page must be nearest to its own sheet (the sheets' digests
# differ by 1.4 to 3.1 grey levels on average, their text and colour block being what differs), and near it:
# the bound allows for JPEG, Group 4 and the PDF's 150 ppi images, not for a page of something else.
DIGEST_SIZE = (128, 180)
DIGEST_TOLERANCE = 24
# Names of this run's documents at the shared servers: another run's files there never count.
RUN = f"{os.getpid():x}{int(time.time()) & 0xFFFF:x}"


# The xdg-email of the worlds: "--utf8 --subject S --attach FILE..." is recorded in a folder of the world's
# own; two seconds after answering (a mail program composes its message later) each attachment is copied into
# that folder's "read" folder.
MAIL_TOOL = r"""#!/bin/sh
out="$KEYFOLD_ROOT/road-mail/$$"
mkdir -p "$out/read"
printf '%s\n' "$@" > "$out/argv"
(
    sleep 2
    take=0
    for a; do
        if [ $take = 1 ]; then cp -- "$a" "$out/read/"; take=0; fi
        [ "$a" = --attach ] && take=1
    done
) </dev/null >/dev/null 2>&1 &
exit 0
"""


def run_folder(base):
    """The folder of this ctest run's servers of a fixture, by the rule of the transfer-servers and cups-fixture
    scripts: "run-<pid>" of the nearest ctest ancestor below base, or base outside ctest."""
    if os.path.basename(base).startswith("run-"):
        return base
    pid = os.getppid()
    while pid > 1:
        try:
            if open(f"/proc/{pid}/comm").read().strip() == "ctest":
                return os.path.join(base, f"run-{pid}")
            pid = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return base


def open_image(path):
    """Opens a delivered picture from its bytes in memory. Pillow's TIFF decoder hands libtiff a duplicate of
    the file's descriptor, which libtiff closes; in this table's threads a row met "Bad file descriptor" there.
    From memory no descriptor is involved."""
    with open(path, "rb") as file:
        return Image.open(io.BytesIO(file.read()))


class Peers:
    """The servers the rows deliver to: the transfer_servers fixture's, and one SMTP server of this run."""

    def __init__(self, transfer_dir, smtp_script, certificates, put_script, put_certificates, work):
        self.transfer = {}
        with open(os.path.join(run_folder(transfer_dir), "servers.env")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                self.transfer[name] = value
        self.smtp_script = smtp_script
        self.capture = os.path.join(work, "smtp-capture")
        os.makedirs(self.capture)
        env_file = os.path.join(work, "smtp.env")
        self.smtp = subprocess.Popen(["/usr/bin/python3", smtp_script, "serve", certificates, env_file, self.capture,
                                      "--tls", "starttls", "--cert", "good"], stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(work, "smtp.err"), "w"))
        self.smtp_env = {}
        wait_until("the SMTP test server listens", 30, lambda: os.path.exists(env_file) and "PORT=" in open(env_file).read())
        for line in open(env_file):
            name, _, value = line.strip().partition("=")
            self.smtp_env[name] = value
        # The document library: one folder a row below "Shared Documents".
        self.library = os.path.join(work, "library")
        os.makedirs(os.path.join(self.library, "Shared Documents"))
        self.put_certificates = put_certificates
        self.put_user, self.put_password = "scanner", "Maple-Comet-3381"
        port_file = os.path.join(work, "put.port")
        self.put = subprocess.Popen(["/usr/bin/python3", put_script, "serve", "--root", self.library, "--port-file", port_file,
                                     "--user", self.put_user, "--password", self.put_password,
                                     "--cert", os.path.join(put_certificates, "server.pem"),
                                     "--key", os.path.join(put_certificates, "server.key")],
                                    stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "put.err"), "w"))
        wait_until("the document library server listens", 30, lambda: os.path.exists(port_file) and open(port_file).read().strip())
        self.put_port = open(port_file).read().strip()
        # The private print server of the cups_server fixture: CUPS_SERVER names the fixture's socket, and this
        # run's server listens in the run's folder below it. The worlds' programs and the print tools of the
        # rows get that server's socket.
        self.cups_folder = ""
        if os.environ.get("CUPS_SERVER"):
            self.cups_folder = run_folder(os.path.dirname(os.environ["CUPS_SERVER"]))
            os.environ["CUPS_SERVER"] = os.path.join(self.cups_folder, "cups.sock")
        # The desktop's mail tool for the worlds: it records what it was handed and, as the mail program it
        # would start does, reads each attachment after it has answered.
        self.bin = os.path.join(work, "bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.bin, "xdg-email"), "w") as f:
            f.write(MAIL_TOOL)
        os.chmod(os.path.join(self.bin, "xdg-email"), 0o755)

    def stop(self):
        for server in (self.smtp, self.put):
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()


class Road:
    """One world's part of the table: the rows it runs, with what they share."""

    def __init__(self, world, peers, store_password, display=None):
        """display: the X server the world's programs show their windows on (None: they have no display)."""
        self.world, self.peers, self.store_password, self.display = world, peers, store_password, display
        self.temp = os.path.join(world.root, "tmp", "keyfold4")
        self.tray_log = os.path.join(world.root, "home", ".local", "state", "keyfold4", "TrayWatch.log")
        self.row = ""
        self.handed_over = set()   # documents given to a program that keeps them, of this world's rows
        # DeskLink is installed before any row chooses it, as on a user's desktop. Registered by the row that
        # chooses it, it could be missing from the links the broker lists when the tray next updates the
        # events, and the tray moves an event whose destination is not listed to another one.
        registered = world.tool("DeskLinkStandIn", "-RegServer")
        check(registered.returncode == 0, f"DeskLink's stand-in registers: {registered.stderr}")

    # ---- helpers --------------------------------------------------------------------------------------
    def check(self, condition, what):
        return check(condition, f"[{self.row}] {what}")

    def tool(self, *args):
        result = self.world.tool(*args)
        self.check(result.returncode == 0, f"{' '.join(args[:3])} succeeds: {result.stderr.strip()}")
        return result

    def reg(self, key, name, kind, data):
        self.tool("kfreg", "set", key, name, kind, str(data))

    def tray_text(self):
        return open(self.tray_log, errors="replace").read() if os.path.exists(self.tray_log) else ""

    def job_leftovers(self):
        """What a job may have left in the scan process's temporary folder: anything but the programs' markers
        and locks and the bus layer's records, which are no job's."""
        left = []
        for name in sorted(os.listdir(self.temp)) if os.path.isdir(self.temp) else []:
            if name.endswith(".running") or name.endswith(".lock") or name.startswith("launched-servers"):
                continue   # the programs' own markers and locks, kept from one run of a program to the next
            if name in self.handed_over:
                continue   # a document a program was given stays that program's
            left.append(name)
        return left

    def configure(self, link, output, template, location=None):
        transfer, flags, config = OUTPUTS[output]
        if link in PRINT_LINKS:
            signature, queue, _ = PRINT_LINKS[link]
            self.reg(EVENT, "Link", "REG_SZ", signature % queue)
        else:
            self.reg(EVENT, "Link", "REG_SZ", LINKS[link])
        self.reg(EVENT, "Transfer", "REG_DWORD", transfer)
        self.reg(EVENT, "Flags", "REG_DWORD", flags | USER_EDIT)
        self.reg(EVENT, "ScanConfig", "REG_SZ", config)
        self.reg(EVENT, "ButtonTokenFileName", "REG_SZ", template)
        networked = link not in ("folder", "email", "picture", "desklink", "open") and link not in PRINT_LINKS
        self.reg(CONFIGS + config, "LinkConfig", "REG_DWORD", 1 if networked else 0)
        self.reg(CONFIGS + config, "LinkInfo", "REG_SZ", PROFILE if networked else "")
        if location:
            os.makedirs(location, exist_ok=True)
            self.reg(STORAGE, "kfStorage_Location", "REG_SZ", location)
        t = self.peers.transfer
        if link in ("ftp", "sftp", "ftps"):
            accounts = {
                "ftp": (1, "127.0.0.1", t["FTP_PORT"], t["ACCOUNT_USER"], t["ACCOUNT_PASSWORD"], "/upload"),
                "sftp": (2, "127.0.0.1", t["SFTP_PORT"], t["ACCOUNT_USER"], t["ACCOUNT_PASSWORD"], "/upload"),
                "ftps": (3, "localhost", t["VSFTPD_PORT"], "anonymous", "Moth-Lamp-5521", t["VSFTPD_ROOT"] + "/incoming"),
            }
            protocol, host, port, user, password, folder = accounts[link]
            self.reg(PROFILE_KEY, "ftpProtocol", "REG_DWORD", protocol)
            self.reg(PROFILE_KEY, "ftpHost", "REG_SZ", host)
            self.reg(PROFILE_KEY, "ftpPort", "REG_SZ", port)
            self.reg(PROFILE_KEY, "ftpUser", "REG_SZ", user)
            self.reg(PROFILE_KEY, "ftpPassword", "REG_SZ", self.stored(password))
            self.reg(PROFILE_KEY, "ftpFolder", "REG_SZ", folder)
            self.reg(PROFILE_KEY, "ftpPassive", "REG_DWORD", 1)
            self.reg(PROFILE_KEY, "ftpCAFile", "REG_SZ", t["CA_FILE"])
            self.reg(PROFILE_KEY, "ftpHostKey", "REG_SZ", "256 " + t["SFTP_FINGERPRINT"] + " road (ED25519)")
        if link == "sharepoint":
            p = self.peers
            os.makedirs(os.path.join(p.library, "Shared Documents", self.row), exist_ok=True)
            self.reg(PROFILE_KEY, "sp_URL", "REG_SZ", "https://127.0.0.1:" + p.put_port)
            self.reg(PROFILE_KEY, "sp_User", "REG_SZ", p.put_user)
            self.reg(PROFILE_KEY, "sp_Password", "REG_SZ", self.stored(p.put_password))
            self.reg(PROFILE_KEY, "sp_Folder", "REG_SZ", "Shared Documents/" + self.row)
            self.reg(PROFILE_KEY, "sp_FPrefix", "REG_SZ", "Scan")
            self.reg(PROFILE_KEY, "sp_FCount", "REG_SZ", "1")
            self.reg(PROFILE_KEY, "sp_FType", "REG_DWORD", 3)
            self.reg(PROFILE_KEY, "sp_Secure", "REG_DWORD", 1)
            self.reg(PROFILE_KEY, "sp_UseWia", "REG_DWORD", 0)
            self.reg(PROFILE_KEY, "sp_CAFile", "REG_SZ", os.path.join(p.put_certificates, "ca.pem"))
        if link == "open":
            self.viewer_desktop()
        if link == "picture":
            # The desktop's image application, found by its desktop entry as the link finds GIMP.
            program = self.recording_program()
            self.desktop_entry("gimp.desktop", f"Name=GNU Image Manipulation Program\nExec={program} %F\n"
                                               "MimeType=image/jpeg;image/tiff;application/pdf;\n")
        if link == "handoff":
            # The program of the user's choice, handed a job file that lists the documents.
            self.reg(PROFILE_KEY, "sta_appPath", "REG_SZ", self.recording_program())
            self.reg(PROFILE_KEY, "sta_appArgs", "REG_SZ", "")
            self.reg(PROFILE_KEY, "sta_useJobFile", "REG_DWORD", 1)
            self.reg(PROFILE_KEY, "sta_enableAdvancedUI", "REG_DWORD", 0)
            self.reg(PROFILE_KEY, "sta_launchEveryImage", "REG_DWORD", 0)
        if link == "email":
            # The desktop's mail program is "Road Mail"; the xdg-email on the world's search path stands in
            # for the desktop's tool and the program it starts.
            os.makedirs(os.path.join(self.world.root, "home", "Documents"), exist_ok=True)
            self.desktop_entry("road-mail.desktop", "Name=Road Mail\nExec=/bin/true %u\n")
        if link == "smtp":
            s = self.peers.smtp_env
            self.reg(PROFILE_KEY, "smtpSMTPS", "REG_DWORD", 1)
            self.reg(PROFILE_KEY, "smtpHost", "REG_SZ", s["HOST"])
            self.reg(PROFILE_KEY, "smtpPort", "REG_SZ", s["PORT"])
            self.reg(PROFILE_KEY, "smtpUser", "REG_SZ", s["USER"])
            self.reg(PROFILE_KEY, "smtpPassword", "REG_SZ", self.stored(s["PASSWORD"]))
            self.reg(PROFILE_KEY, "smtpWIA", "REG_DWORD", 0)
            self.reg(PROFILE_KEY, "smtpEmailTo", "REG_SZ", f"Road <{self.row}@x.test>")
            self.reg(PROFILE_KEY, "smtpEmailFrom", "REG_SZ", "scanner@x.test")
            self.reg(PROFILE_KEY, "smtpEmailLimit", "REG_SZ", "50")
            self.reg(PROFILE_KEY, "smtpCAFile", "REG_SZ", s["CA_FILE"])

    def desktop_entry(self, name, lines):
        applications = os.path.join(self.world.tool_env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, name), "w") as f:
            f.write("[Desktop Entry]\nType=Application\n" + lines)
        self.default_applications()

    def default_applications(self):
        """The world's default programs: the road viewer for documents, Road Mail for mail."""
        env = self.world.tool_env
        os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/pdf=road-viewer.desktop\nimage/tiff=road-viewer.desktop\n"
                    "image/jpeg=road-viewer.desktop\nx-scheme-handler/mailto=road-mail.desktop\n")

    def recording_program(self):
        """A program of the world's own that, like an application, reads its files after the link has
        answered: after a pause it copies each file it was given (a job file: each file the job file lists)
        into the row's folder and notes its name."""
        self.viewed = os.path.join(self.world.work, "viewed-" + self.row)
        os.makedirs(self.viewed, exist_ok=True)
        program = os.path.join(self.world.work, "road-app-" + self.row)
        with open(program, "w") as f:
            f.write("#!/bin/sh\n"
                    f"out='{self.viewed}'\n"
                    "sleep 2\n"
                    "for file; do\n"
                    "  case $(basename \"$file\") in\n"
                    "  kf_*) echo \"$file\" >> \"$out/jobs\"; while IFS= read -r listed; do\n"
                    "      [ -n \"$listed\" ] && cp -- \"$listed\" \"$out/\" && echo \"$listed\" >> \"$out/opened\"; done < \"$file\" ;;\n"
                    "  *) cp -- \"$file\" \"$out/\" && echo \"$file\" >> \"$out/opened\" ;;\n"
                    "  esac\n"
                    "done\n")
        os.chmod(program, 0o755)
        return program

    def job_files(self):
        """The job files the program was given."""
        record = os.path.join(self.viewed, "jobs")
        return sorted(set(open(record).read().split("\n")) - {""}) if os.path.exists(record) else []

    def viewer_desktop(self):
        """The desktop's default program for PDF, TIFF and JPEG: the row's recording program."""
        program = self.recording_program()
        self.desktop_entry("road-viewer.desktop", f"Name=Road viewer\nExec={program} %f\n"
                                                  "MimeType=application/pdf;image/tiff;image/jpeg;\n")

    def opened(self):
        """The files the desktop's program was given, each once."""
        record = os.path.join(self.viewed, "opened")
        return sorted(set(open(record).read().split("\n")) - {""}) if os.path.exists(record) else []

    def stored(self, password):
        result = subprocess.run([self.store_password, password], env=self.world.tool_env, capture_output=True, text=True)
        self.check(result.returncode == 0, f"the password is stored: {result.stderr}")
        return result.stdout.strip()

    def press(self, sheets):
        """Loads the feeder and presses "Scan"; answers where the tray's log stood before the press."""
        start = len(self.tray_text())
        self.first_side = self.sides_delivered()
        self.tool("kfscanner", "load", DEVICE, str(sheets))
        self.tool("kfscanner", "press", DEVICE, "Scan")
        return start

    def sides_delivered(self):
        for line in self.world.tool("kfscanner", "state", DEVICE).stdout.splitlines():
            if line.startswith("delivered "):
                return int(line.split()[1])
        return -1

    def sheets_left(self):
        for line in self.world.tool("kfscanner", "state", DEVICE).stdout.splitlines():
            if line.startswith("sheets "):
                return int(line.split()[1])
        return -1

    def job_ends(self, start):
        """Waits until the tray has the scan process's answer for the press and that process has ended."""
        wait_until(f"[{self.row}] the scan process answers the press", 180, lambda: "CScanEngine::Run Scan " in self.tray_text()[start:])
        return wait_until(f"[{self.row}] the job's scan process ends", 60, self.world.job_over)

    def nothing_left(self, seconds=90):
        """An agent removes its files once the peer has them: wait (bounded) until nothing of the job stays."""
        return wait_until(f"[{self.row}] the temporary folder keeps nothing of the job ({self.job_leftovers()})", seconds,
                          lambda: not self.job_leftovers(), 0.25)

    # ---- what arrived ---------------------------------------------------------------------------------
    def check_pdf(self, path):
        info = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
        pages = [line for line in info.stdout.splitlines() if line.startswith("Pages:")]
        self.check(pages and pages[0].split()[1] == str(SHEETS), f"{os.path.basename(path)} has {SHEETS} pages: {pages}")
        # One image a page, A4 at the image's own resolution (the event's PDF quality decides it).
        listed = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout.splitlines()[2:]
        images = [(int(f[0]), int(f[3]), int(f[4]), int(f[12])) for f in (line.split() for line in listed) if len(f) > 12]
        self.check([page for page, *_ in images] == list(range(1, SHEETS + 1)), f"{os.path.basename(path)}: an image on each page: {images}")
        for page, width, height, ppi in images:
            expected = (round(A4_INCHES[0] * ppi), round(A4_INCHES[1] * ppi))
            self.check(all(abs(a - b) <= PIXEL_TOLERANCE for a, b in zip((width, height), expected)),
                       f"page {page} of {os.path.basename(path)} is A4 at {ppi} ppi: {width} x {height}, not {expected}")

    def check_tiff(self, path):
        with open_image(path) as picture:
            frames = getattr(picture, "n_frames", 1)
            self.check(frames == SHEETS, f"{os.path.basename(path)} has {SHEETS} pages: {frames}")
            for frame in range(frames):
                picture.seek(frame)
                self.check(picture.size == A4_300_DPI and picture.info.get("compression") == "group4",
                           f"page {frame + 1} of {os.path.basename(path)} is A4 at 300 dpi in Group 4: "
                           f"{picture.size} {picture.info.get('compression')}")

    def check_jpeg(self, path):
        with open_image(path) as picture:
            picture.load()
            self.check(picture.format == "JPEG" and picture.size == A4_300_DPI,
                       f"{os.path.basename(path)} is a whole A4 JPEG at 300 dpi: {picture.format} {picture.size}")

    def check_text(self, path):
        """A searchable PDF: besides its page images, a text layer on every page that holds the text the
        virtual scanner printed on that sheet, whose first line names the sheet."""
        self.check_pdf(path)
        for page in range(1, SHEETS + 1):
            text = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], capture_output=True,
                                  text=True).stdout
            words = [word for word in text.split() if len(word) > 2 and word.isalpha()]
            self.check(f"Sheet {page} front" in text and len(words) >= 10,
                       f"page {page} of {os.path.basename(path)} has the sheet's text: {text[:200]!r}")

    def check_documents(self, output, paths, presses=1, ordered=True):
        expected = (1 if output in ("pdf", "tiff", "spdf") else SHEETS) * presses
        self.check(len(paths) == expected, f"{expected} document(s) arrived: {paths}")
        pages = []
        for path in paths:
            {"pdf": self.check_pdf, "tiff": self.check_tiff, "jpeg": self.check_jpeg, "spdf": self.check_text}[output](path)
            pages += self.page_pictures(path)
        self.check_sheets(pages, presses, ordered)

    def page_pictures(self, path):
        """Every page of a delivered document as (name, picture), in the document's order: a JPEG's one
        picture, each TIFF frame decoded whole, each PDF page's image."""
        name = os.path.basename(path)
        if path.endswith(".pdf"):
            listed = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout.splitlines()[2:]
            kinds = [f[2] for f in (line.split() for line in listed) if len(f) > 12]
            with tempfile.TemporaryDirectory() as folder:
                subprocess.run(["pdfimages", "-png", path, os.path.join(folder, "p")], check=True)
                files = sorted(os.listdir(folder))
                self.check(len(files) == len(kinds), f"{name}: every image of the PDF was extracted: {files} {kinds}")
                pictures = []
                for index, (file, kind) in enumerate(zip(files, kinds)):
                    if kind == "image":
                        with Image.open(os.path.join(folder, file)) as picture:
                            picture.load()
                            pictures.append((f"{name} image {index + 1}", picture.copy()))
                return pictures
        pictures = []
        with open_image(path) as picture:
            for frame in range(getattr(picture, "n_frames", 1)):
                picture.seek(frame)
                try:
                    picture.load()   # every byte of the frame decoded: a cut frame fails here
                except (OSError, ValueError) as error:
                    self.check(False, f"page {frame + 1} of {name} decodes whole: {error}")
                    continue
                pictures.append((f"{name} page {frame + 1}", picture.copy()))
        return pictures

    @staticmethod
    def digest(picture):
        return list(picture.convert("L").resize(DIGEST_SIZE, Image.BILINEAR).getdata())

    def check_sheets(self, pages, presses=1, ordered=True):
        """The pages are the sheets of the presses as the virtual scanner drew them: page i is sheet i (in
        order), or, where the order is not the link's to keep, each sheet once a press (the feeder's sheets are
        drawn alike at every press)."""
        count = SHEETS * presses
        if not self.check(len(pages) == count, f"{count} pages arrived: {[name for name, _ in pages]}"):
            return
        sheets = []
        with tempfile.TemporaryDirectory() as folder:
            for index in range(SHEETS):
                drawn = os.path.join(folder, f"sheet{index + 1}.pnm")
                result = self.world.tool("kfscanner", "render", DEVICE, str(self.first_side + index + 1), drawn)
                if not self.check(result.returncode == 0, f"the scanner draws sheet {index + 1} again: {result.stderr}"):
                    return
                with Image.open(drawn) as picture:
                    sheets.append(self.digest(picture))
        matched = []
        for name, picture in pages:
            digest = self.digest(picture)
            distances = [sum(abs(a - b) for a, b in zip(digest, sheet)) / len(digest) for sheet in sheets]
            nearest = distances.index(min(distances))
            matched.append(nearest)
            self.check(distances[nearest] <= DIGEST_TOLERANCE,
                       f"{name} is a sheet of the press: nearest sheet {nearest + 1} at {distances[nearest]:.1f}")
        wanted = sorted(list(range(SHEETS)) * presses) if not ordered else list(range(SHEETS)) * presses
        self.check((matched if ordered else sorted(matched)) == wanted,
                   f"the pages are the sheets{' in order' if ordered else ', each once'}: sheets {[m + 1 for m in matched]}")

    def check_printed(self, link, output, pdfs):
        """What the print server made of the row's print jobs: every page once, each showing the scanned sheet
        in one image: an image file's page is rendered as the queue's whole page at 300 dpi, a PDF document's
        page keeps the document's own A4 image at the event's 150 ppi."""
        images = []
        for pdf in pdfs:
            listed = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True).stdout.splitlines()[2:]
            fields = [line.split() for line in listed]
            images += [(pdf, int(f[0]), int(f[3]), int(f[4])) for f in fields if len(f) > 12 and f[2] != "smask"]
        pages = sum(self.pdf_pages(pdf) for pdf in pdfs)
        self.check(pages == SHEETS, f"{SHEETS} pages were printed: {pages} in {[os.path.basename(p) for p in pdfs]}")
        self.check(len(images) == SHEETS, f"an image on each printed page: {images}")
        page_size = PRINT_LINKS[link][2]
        if output in ("pdf", "spdf"):
            page_size = (round(A4_INCHES[0] * PDF_PPI), round(A4_INCHES[1] * PDF_PPI))
        renders = set()
        for pdf, page, width, height in images:
            name = os.path.basename(pdf)
            self.check(all(abs(a - b) <= PIXEL_TOLERANCE for a, b in zip((width, height), page_size)),
                       f"page {page} of {name} is {page_size}: {width} x {height}")
            # The sheet's text and colour block: a printed page of the scan is far from blank paper, and
            # each sheet's text differs from the others'.
            render = subprocess.run(["pdftoppm", "-r", "20", "-gray", "-f", str(page), "-l", str(page), pdf],
                                    capture_output=True).stdout
            with Image.open(io.BytesIO(render)) as picture:
                darkest = min(picture.getdata()) if render else 255
            self.check(darkest < 128, f"page {page} of {name} shows the scanned sheet (darkest grey {darkest})")
            renders.add(render)
        self.check(len(renders) == SHEETS, f"the {SHEETS} printed pages show {SHEETS} different sheets: {len(renders)}")

    @staticmethod
    def pdf_pages(path):
        info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
        pages = [line.split()[1] for line in info.splitlines() if line.startswith("Pages:")]
        return int(pages[0]) if pages else 0

    # ---- rows -----------------------------------------------------------------------------------------
    def delivery(self, link, output):
        """A press of three sheets delivered by the link in the output; the peer gets every page whole."""
        tag = f"road-{self.row}-{RUN}-"
        location = os.path.join(self.world.root, "Road", self.row)
        if link in PRINT_LINKS and not self.claim_queue(link):
            return
        self.configure(link, output, tag + "{#03b}", location)
        printed_before = self.print_jobs(link)
        # DeskLink's folder is the world's: it still holds the items of the world's earlier rows.
        desk = os.path.join(self.world.root, "home", "Documents", "Keyfold Docs")
        filed_before = set(os.listdir(desk)) if os.path.isdir(desk) else set()
        start = self.press(SHEETS)
        self.job_ends(start)
        self.check("scanning done" in self.tray_text()[start:], f"the job completes: {self.tray_text()[start:][-300:]}")
        extension = EXTENSIONS[output]
        expected = 1 if output in ("pdf", "tiff", "spdf") else SHEETS
        if link in PRINT_LINKS:
            # The page files are the link's until the print server has the job; then the link removes them.
            self.nothing_left()
            jobs = lambda: sorted(set(self.print_jobs(link)) - set(printed_before))
            wait_until(f"[{self.row}] the print server has the job(s)", 60, lambda: len(jobs()) >= 1)
            # The queue makes its jobs' PDFs one after another, each through two Ghostscript runs: at a load
            # of 45 on 8 cores a page of 300 dpi colour took the server 100 s, so three pages took almost 5
            # minutes. The bound only decides when the server counts as stuck.
            if not wait_until(f"[{self.row}] the print server made a PDF of each job", PRINT_WAIT,
                              lambda: all(self.printed_pdf(job) for job in jobs()), 0.5):
                print(f"[{self.row}] the jobs as the print server sees them:\n" + self.print_job_states(link), flush=True)
            self.check_printed(link, output, [self.printed_pdf(job) for job in jobs() if self.printed_pdf(job)])
            return
        if link == "folder":
            folder = os.path.join(location, extension[1:].upper() + " Documents")
            arrived = lambda: sorted(os.path.join(folder, n) for n in os.listdir(folder)) if os.path.isdir(folder) else []
        elif link == "sharepoint":
            library = os.path.join(self.peers.library, "Shared Documents", self.row)
            arrived = lambda: sorted(os.path.join(library, n) for n in os.listdir(library))
        elif link in ("open", "picture", "handoff"):
            # The documents (and a job file) belong to the program that was given them: they stay where they
            # were handed over, for that program to read after the link has answered.
            wait_until(f"[{self.row}] the program read {expected} document(s)", 60, lambda: len(self.opened()) >= expected)
            self.handed_over |= {os.path.basename(path) for path in self.opened() + self.job_files()}
            arrived = lambda: sorted(os.path.join(self.viewed, n) for n in os.listdir(self.viewed) if n not in ("opened", "jobs"))
        elif link == "email":
            arrived = lambda: self.mail_read(tag)
        elif link == "desklink":
            # DeskLink files each document as an item of the day in its folder; the names are DeskLink's own.
            arrived = lambda: (sorted(os.path.join(desk, n) for n in set(os.listdir(desk)) - filed_before)
                               if os.path.isdir(desk) else [])
        elif link == "smtp":
            arrived = lambda: self.mailed(tag, extension)
        else:
            t = self.peers.transfer
            remote = {"ftp": t["FTP_ROOT"] + "/upload", "sftp": t["SFTP_ROOT"] + "/upload",
                      "ftps": t["VSFTPD_ROOT"] + "/incoming"}[link]
            arrived = lambda: sorted(os.path.join(remote, n) for n in os.listdir(remote) if n.startswith(tag))
        self.nothing_left()
        # Generous: on a loaded machine a searchable PDF's recognition alone can take a minute.
        wait_until(f"[{self.row}] {expected} document(s) at the peer", 300, lambda: len(arrived()) >= expected)
        # DeskLink names its items itself: their names say nothing of the pages' order.
        self.check_documents(output, arrived(), ordered=link != "desklink" or output != "jpeg")

    # ---- the print server -----------------------------------------------------------------------------
    def claim_queue(self, link):
        """Makes the link's queue this row's for the run; fails the row when another row counts jobs there."""
        queue = PRINT_LINKS[link][1]
        with QUEUE_ROWS_LOCK:
            owner = QUEUE_ROWS.setdefault(queue, self.row)
        return self.check(owner == self.row, f"the print queue {queue} is this row's alone (row {owner} prints there)")

    def print_jobs(self, link):
        """The ids of every job the row's queue of the private print server has had: a job counts for the
        queue its id names exactly, never for a queue whose name begins the same."""
        if link not in PRINT_LINKS:
            return []
        queue = PRINT_LINKS[link][1]
        listed = subprocess.run(["lpstat", "-W", "all", "-o"], capture_output=True, text=True,
                                env=self.world.tool_env).stdout
        jobs = []
        for line in listed.splitlines():
            owner, _, number = (line.split() or [""])[0].rpartition("-")
            if owner == queue and number.isdigit():
                jobs.append(int(number))
        return jobs

    def print_job_states(self, link):
        """Every job of the row's queue with its state and the server's reasons, for a failure's message."""
        queue = PRINT_LINKS[link][1]
        listed = subprocess.run(["lpstat", "-W", "all", "-l", "-o", queue], capture_output=True, text=True,
                                env=self.world.tool_env)
        return listed.stdout + listed.stderr

    def printed_pdf(self, job):
        """The PDF the server's PDF printer wrote for the job, once the job is completed; None before."""
        state = subprocess.run(["lpstat", "-W", "completed", "-o"], capture_output=True, text=True,
                               env=self.world.tool_env).stdout
        if not any(line.split()[0].endswith(f"-{job}") for line in state.splitlines() if line.split()):
            return None
        folder = os.path.join(self.peers.cups_folder, "pdf")
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if name.endswith(f"-job_{job}.pdf"):
                return os.path.join(folder, name)
        return None

    def mail_read(self, tag):
        """What the mail program read of the attachments it was handed (the xdg-email stand-in's copies)."""
        out = os.path.join(self.world.root, "road-mail")
        found = []
        for folder, _, names in os.walk(out):
            found += [os.path.join(folder, n) for n in names if n.startswith(tag) and os.path.basename(folder) == "read"]
        return sorted(found)

    def mailed(self, tag, extension):
        """The attachments of the messages this row's recipient got, decoded into the row's folder."""
        out = os.path.join(self.world.work, "mailed-" + self.row)
        os.makedirs(out, exist_ok=True)
        found = []
        for name in sorted(os.listdir(self.peers.capture)):
            if not name.endswith(".eml"):
                continue
            path = os.path.join(self.peers.capture, name)
            envelope = path[:-4] + ".env"
            if not os.path.exists(envelope) or f"{self.row}@x.test" not in open(envelope, errors="replace").read():
                continue
            import email
            import email.policy
            with open(path, "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            for part in message.iter_attachments():
                filename = part.get_filename() or ""
                if filename.startswith(tag) and filename.endswith(extension):
                    target = os.path.join(out, filename)
                    with open(target, "wb") as f:
                        f.write(part.get_content())
                    found.append(target)
        return sorted(found)

    def fixed_twice(self):
        """A template without a counter, three sheets pressed twice: every page arrives, under the next free
        name where the name is taken, and nothing stays behind."""
        location = os.path.join(self.world.root, "Road", self.row)
        self.configure("folder", "jpeg", "Fixed", location)
        self.reg(EVENT, "Flags", "REG_DWORD", FEEDER | USER_EDIT)
        folder = os.path.join(location, "JPG Documents")
        for press in (1, 2):
            start = self.press(SHEETS)
            self.job_ends(start)
            self.check("scanning done" in self.tray_text()[start:], f"press {press} completes: {self.tray_text()[start:][-300:]}")
            self.nothing_left(30)
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        self.check(len(names) == 2 * SHEETS and all(n.startswith("FixedF") for n in names), f"six pages arrived: {names}")
        for name in names:
            self.check_jpeg(os.path.join(folder, name))

    def taken_name(self):
        """Unique names not checked and the template "Fixed": the name taken at the destination (by an earlier
        page, and by a link to another file) stays as it is, and every page arrives under the next free name."""
        location = os.path.join(self.world.root, "Road", self.row)
        self.configure("folder", "jpeg", "Fixed", location)
        self.reg(PRODUCT, "NoCheckForUniqueFileName", "REG_DWORD", 1)
        folder = os.path.join(location, "JPG Documents")
        os.makedirs(folder, exist_ok=True)
        elsewhere = os.path.join(self.world.root, "elsewhere.jpg")
        with open(elsewhere, "w") as f:
            f.write("someone else's")
        os.symlink(elsewhere, os.path.join(folder, "Fixed.jpg"))
        try:
            for press in (1, 2):
                start = self.press(2)
                self.job_ends(start)
                self.check("scanning done" in self.tray_text()[start:], f"press {press} completes: {self.tray_text()[start:][-300:]}")
                self.nothing_left(30)
        finally:
            self.reg(PRODUCT, "NoCheckForUniqueFileName", "REG_DWORD", 0)
        names = sorted(n for n in os.listdir(folder) if n != "Fixed.jpg")
        self.check(names == ["Fixed_2.jpg", "Fixed_3.jpg", "Fixed_4.jpg", "Fixed_5.jpg"], f"four pages arrived: {names}")
        for name in names:
            self.check_jpeg(os.path.join(folder, name))
        self.check(os.path.islink(os.path.join(folder, "Fixed.jpg")) and open(elsewhere).read() == "someone else's",
                   "the link at the taken name and its file stay as they were")

    def remote_folder(self, link):
        t = self.peers.transfer
        return {"ftp": t["FTP_ROOT"] + "/upload", "sftp": t["SFTP_ROOT"] + "/upload", "ftps": t["VSFTPD_ROOT"] + "/incoming"}[link]

    def names_at_server(self, link):
        """A template without a counter, pressed twice, where documents of its names are already at the server:
        every page arrives under a free name of its own, the older documents stay as they were, and the link's
        log names each name used in place of a taken one."""
        tag = f"road-{self.row}-{RUN}-"
        remote = self.remote_folder(link)
        self.configure(link, "jpeg", tag + "Fixed", os.path.join(self.world.root, "Road", self.row))
        older = {}
        # The name of the document with and without the side letter unique names add.
        for name in (tag + "Fixed.jpg", tag + "FixedF.jpg"):
            older[name] = f"the document {name} already at the server".encode()
            with open(os.path.join(remote, name), "wb") as f:
                f.write(older[name])
        logs_before = set(self.transfer_logs())
        first = None
        for press in (1, 2):
            start = self.press(SHEETS)
            first = self.first_side if first is None else first
            self.job_ends(start)
            self.check("scanning done" in self.tray_text()[start:], f"press {press} completes: {self.tray_text()[start:][-300:]}")
            self.nothing_left()
        self.first_side = first
        arrived = lambda: sorted(os.path.join(remote, n) for n in os.listdir(remote) if n.startswith(tag) and n not in older)
        wait_until(f"[{self.row}] {2 * SHEETS} documents at the peer", 60, lambda: len(arrived()) >= 2 * SHEETS)
        for name, data in older.items():
            self.check(open(os.path.join(remote, name), "rb").read() == data, f"the older {name} is unchanged")
        # Pages of one press go up side by side (a delivery a page), so the free names fall in any order.
        self.check_documents("jpeg", arrived(), presses=2, ordered=False)
        logs = "".join(self.transfer_log_text(log) for log in set(self.transfer_logs()) - logs_before)
        for path in arrived():
            name = os.path.basename(path)
            if name != tag + "FixedF.jpg" and name != tag + "Fixed.jpg":
                self.check(f'was stored as "{name}"' in logs, f"the link's log names {name}")

    def failed_upload(self):
        """An upload the server refuses (a wrong password): nothing arrives, the job's log says it failed, and
        the document stays whole where that log (or the tray's failure line) says it is."""
        tag = f"road-{self.row}-{RUN}-"
        remote = self.remote_folder("ftp")
        self.configure("ftp", "pdf", tag + "{#03b}", os.path.join(self.world.root, "Road", self.row))
        self.reg(PROFILE_KEY, "ftpPassword", "REG_SZ", self.stored("Not-The-Password-0"))
        logs_before = set(self.transfer_logs())
        start = self.press(SHEETS)
        self.job_ends(start)
        new_logs = lambda: sorted(set(self.transfer_logs()) - logs_before)
        failed = lambda: any(line.startswith("False,") for log in new_logs() for line in self.transfer_log_text(log).splitlines())
        if not wait_until(f"[{self.row}] the link's log ends in a failure", 90, failed):
            return
        text = "".join(self.transfer_log_text(log) for log in new_logs()) + self.tray_text()[start:]
        kept = sorted(set(self.named_documents(text, tag)))
        self.check(kept, f"a log line names where the document is kept: {text[-600:]}")
        if kept:
            self.check_documents("pdf", kept)
        self.check(not [n for n in os.listdir(remote) if n.startswith(tag)], "nothing arrived at the server")
        # The user takes the kept document (and the job file that lists it) away.
        for path in kept + self.named_job_files(text):
            if os.path.isfile(path):
                os.remove(path)
        self.nothing_left(30)

    def named_paths(self, text):
        """The world's files and folders that lines of text name, with or without quotes around them, blanks
        and all."""
        found = []
        for line in text.splitlines():
            for begin in (i for i, c in enumerate(line) if c == "/"):
                for end in range(len(line), begin, -1):
                    candidate = line[begin:end].rstrip(" .,;:'\"")
                    if candidate.startswith(self.world.root + "/") and os.path.exists(candidate):
                        found.append(candidate)
                        break
        return found

    def named_job_files(self, text):
        return [p for p in self.named_paths(text) if os.path.isfile(p) and not os.path.basename(p).startswith(("road-", "~KF"))
                and p.endswith(".tmp")]

    def named_documents(self, text, tag):
        """The row's documents at the places the text names: a document itself, a folder that holds it, or a
        job file that lists it."""
        documents = []
        for path in self.named_paths(text):
            if os.path.isdir(path):
                documents += [os.path.join(path, n) for n in os.listdir(path) if n.startswith(tag)]
            elif path.endswith(".pdf"):
                documents.append(path)
            elif os.path.isfile(path) and os.path.getsize(path) < 65536:
                listed = open(path, errors="replace").read().splitlines()
                documents += [line.strip() for line in listed if line.strip().endswith(".pdf") and os.path.isfile(line.strip())]
        return [d for d in documents if os.path.isfile(d)]

    def transfer_logs(self):
        folder = os.path.join(self.world.root, "home", ".local", "share", "Trevalon", "Keyfold 4", "Logs", "FTP Transfer")
        return [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".log")] if os.path.isdir(folder) else []

    @staticmethod
    def transfer_log_text(path):
        data = open(path, "rb").read()
        return data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8", "replace")

    def fax_without_display(self, output):
        """The fax link asks for the number in a window when the job is sent. The worlds' programs have no
        display, so no number can be asked for: nothing goes to the fax queue, and every page stays whole
        where the tray's failure line says."""
        tag = f"road-{self.row}-{RUN}-"
        self.configure("fax", output, tag + "{#03b}", os.path.join(self.world.root, "Road", self.row))
        if not self.hold_fax_queue():
            return
        try:
            printed_before = self.print_jobs("fax")
            start = self.press(SHEETS)
            self.job_ends(start)
            sent = sorted(self.print_jobs("fax"))
        finally:
            FAX_QUEUE_LOCK.release()
        text = self.tray_text()[start:]
        kept = []
        for folder, _, names in os.walk(self.world.root):
            kept += [os.path.join(folder, name) for name in names if name.startswith(tag)]
        for path in sorted(kept):
            self.check(path in text, f"the tray's failure line names the kept document {path}: {text[-300:]}")
        self.check_documents(output, sorted(kept))
        self.check(sent == sorted(printed_before), "nothing was sent to the fax queue")
        # The user takes the kept pages away; the world's next rows find its temporary folder empty again.
        for path in kept:
            os.remove(path)

    def hold_fax_queue(self):
        """Takes the fax queue for the row (release FAX_QUEUE_LOCK after); fails the row when it stays held."""
        return self.check(FAX_QUEUE_LOCK.acquire(timeout=FAX_QUEUE_WAIT),
                          f"the fax queue is free within {FAX_QUEUE_WAIT} s (another fax row holds it)")

    def fax_number(self, output):
        """The fax link asks for the number in its "Send Fax" window on the world's display; the user types the
        number and presses Return. The fax queue gets one job whose "phone" is the number typed, carrying every
        page of the press in order (its document as the print server holds it); the queue then prints them all."""
        display = self.display
        if not self.check(display is not None, "the row runs in a world on an X server"):
            return
        tag = f"road-{self.row}-{RUN}-"
        self.configure("fax", output, tag + "{#03b}", os.path.join(self.world.root, "Road", self.row))
        if not self.hold_fax_queue():
            return
        try:
            printed_before = self.print_jobs("fax")
            start = self.press(SHEETS)
            # The window comes once the pages are scanned and handed to the link: as slow as a job on a loaded
            # machine.
            window = display.wait_window("Send Fax", PROGRAM_WAIT)
            if window is None:
                return
            display.type_into(window, FAX_NUMBER)
            display.key(window, "Return")
            wait_until(f"[{self.row}] the Send Fax window closes on Return", 60, lambda: not display.shown(window))
            self.job_ends(start)
            self.check("scanning done" in self.tray_text()[start:], f"the job completes: {self.tray_text()[start:][-300:]}")
            # The page files are the link's until the print server has the job; then the link removes them.
            self.nothing_left()
            jobs = lambda: sorted(set(self.print_jobs("fax")) - set(printed_before))
            wait_until(f"[{self.row}] the fax queue has the job", 60, lambda: len(jobs()) >= 1)
            sent = jobs()
        finally:
            FAX_QUEUE_LOCK.release()
        if not self.check(len(sent) == 1, f"one job was sent to the fax queue: {sent}"):
            return
        job = sent[0]
        phone = self.job_attribute(job, "phone")
        self.check(phone == FAX_NUMBER, f"job {job} is sent to the number typed: phone {phone!r}, typed {FAX_NUMBER!r}")
        documents = self.spooled_documents(job)
        if self.check(documents, f"the print server holds job {job}'s document(s)"):
            pages = []
            for document in documents:
                pages += self.page_pictures(document)
            self.check_sheets(pages)
        if not os.path.exists(os.path.join(self.peers.cups_folder, "pdf-output")):
            print(f"[{self.row}] the print server writes no PDFs (not root): the fax queue's printing is not checked", flush=True)
            return
        if not wait_until(f"[{self.row}] the fax queue printed job {job}", PRINT_WAIT, lambda: self.printed_pdf(job), 0.5):
            print(f"[{self.row}] the jobs as the print server sees them:\n" + self.print_job_states("fax"), flush=True)
            return
        self.check_printed("fax", output, [self.printed_pdf(job)])

    def job_attribute(self, job, name):
        """A job's attribute as the print server answers it to the job's owner (ipptool on the server's socket);
        None when it has none."""
        test = os.path.join(self.world.work, "get-job-attributes.test")
        with open(test, "w") as f:
            f.write(JOB_ATTRIBUTES_TEST)
        socket = os.path.join(self.peers.cups_folder, "cups.sock").replace("/", "%2F")
        answer = subprocess.run(["ipptool", "-tv", f"ipp://{socket}/jobs/{job}", test], capture_output=True, text=True,
                                timeout=60)
        for line in answer.stdout.splitlines():
            attribute, _, value = line.strip().partition(" = ")
            if attribute.split(" ")[0] == name:
                return value
        print(f"[{self.row}] job {job} has no {name}: {answer.stdout[-1500:]}{answer.stderr[-500:]}", flush=True)
        return None

    def spooled_documents(self, job):
        """Copies of the documents the print server holds for the job ("d<job, 5 digits>-<n, 3 digits>" in its
        spool), in order, named as PDF files (the link sends every job as PDF)."""
        spool = os.path.join(self.peers.cups_folder, "spool")
        prefix = f"d{job:05d}-"
        names = sorted(n for n in os.listdir(spool) if n.startswith(prefix)) if os.path.isdir(spool) else []
        out = os.path.join(self.world.work, "spooled-" + self.row)
        os.makedirs(out, exist_ok=True)
        copies = []
        for name in names:
            copies.append(shutil.copy(os.path.join(spool, name), os.path.join(out, name + ".pdf")))
        return copies

    def forbidden(self):
        """A template with a character no file name may hold: the press is refused before anything is scanned,
        and the tray says why."""
        location = os.path.join(self.world.root, "Road", self.row)
        for character in FORBIDDEN:
            self.configure("folder", "jpeg", "bs" + character + "{#03b}", location)
            start = self.press(1)
            self.job_ends(start)
            shown = repr(character)
            self.check("which no file name may hold" in self.tray_text()[start:], f"{shown} is refused and the tray says why")
            self.check(self.sheets_left() == 1, f"{shown}: nothing was scanned (the sheet is still in the feeder)")
            self.check(not os.path.exists(os.path.join(location, "JPG Documents")), f"{shown}: nothing was delivered")
            self.nothing_left(30)
        self.tool("kfscanner", "load", DEVICE, "0")


# The table: one row per road, taken by the worlds in this order, the slowest first, so that no world is
# left with a long row while the others are done: the printer row of a print job a page and the forbidden
# characters' ten presses, then the searchable PDFs (recognition of every page), the rows of two presses or
# of the print server's PDF writer, the JPEG rows (a delivery a page), and the PDF and TIFF rows.
ROWS = {
    "printer-jpeg": lambda r: r.delivery("printer", "jpeg"),
    "forbidden": lambda r: r.forbidden(),
    "sftp-spdf": lambda r: r.delivery("sftp", "spdf"),
    "ftp-spdf": lambda r: r.delivery("ftp", "spdf"),
    "ftps-spdf": lambda r: r.delivery("ftps", "spdf"),
    "smtp-spdf": lambda r: r.delivery("smtp", "spdf"),
    "sharepoint-spdf": lambda r: r.delivery("sharepoint", "spdf"),
    "email-spdf": lambda r: r.delivery("email", "spdf"),
    "folder-spdf": lambda r: r.delivery("folder", "spdf"),
    "open-spdf": lambda r: r.delivery("open", "spdf"),
    "handoff-spdf": lambda r: r.delivery("handoff", "spdf"),
    "desklink-spdf": lambda r: r.delivery("desklink", "spdf"),
    "fixed-twice": lambda r: r.fixed_twice(),
    "ftp-names": lambda r: r.names_at_server("ftp"),
    "sftp-names": lambda r: r.names_at_server("sftp"),
    "ftp-refused": lambda r: r.failed_upload(),
    "taken-name": lambda r: r.taken_name(),
    "printer-tiff": lambda r: r.delivery("printer-mono", "tiff"),
    "printer-pdf": lambda r: r.delivery("printer-letter", "pdf"),
    "fax-without-display": lambda r: r.fax_without_display("jpeg"),
    "fax-number-pdf": lambda r: r.fax_number("pdf"),
    "ftps-jpeg": lambda r: r.delivery("ftps", "jpeg"),
    "sftp-jpeg": lambda r: r.delivery("sftp", "jpeg"),
    "ftp-jpeg": lambda r: r.delivery("ftp", "jpeg"),
    "smtp-jpeg": lambda r: r.delivery("smtp", "jpeg"),
    "email-jpeg": lambda r: r.delivery("email", "jpeg"),
    "sharepoint-jpeg": lambda r: r.delivery("sharepoint", "jpeg"),
    "handoff-jpeg": lambda r: r.delivery("handoff", "jpeg"),
    "open-jpeg": lambda r: r.delivery("open", "jpeg"),
    "desklink-jpeg": lambda r: r.delivery("desklink", "jpeg"),
    "picture-jpeg": lambda r: r.delivery("picture", "jpeg"),
    "folder-jpeg": lambda r: r.delivery("folder", "jpeg"),
    "sharepoint-pdf": lambda r: r.delivery("sharepoint", "pdf"),
    "handoff-pdf": lambda r: r.delivery("handoff", "pdf"),
    "smtp-pdf": lambda r: r.delivery("smtp", "pdf"),
    "sftp-pdf": lambda r: r.delivery("sftp", "pdf"),
    "ftp-pdf": lambda r: r.delivery("ftp", "pdf"),
    "ftps-pdf": lambda r: r.delivery("ftps", "pdf"),
    "email-pdf": lambda r: r.delivery("email", "pdf"),
    "open-pdf": lambda r: r.delivery("open", "pdf"),
    "desklink-pdf": lambda r: r.delivery("desklink", "pdf"),
    "picture-pdf": lambda r: r.delivery("picture", "pdf"),
    "folder-pdf": lambda r: r.delivery("folder", "pdf"),
    "fax-pdf": lambda r: r.fax_without_display("pdf"),
    "sftp-tiff": lambda r: r.delivery("sftp", "tiff"),
    "smtp-tiff": lambda r: r.delivery("smtp", "tiff"),
    "sharepoint-tiff": lambda r: r.delivery("sharepoint", "tiff"),
    "ftps-tiff": lambda r: r.delivery("ftps", "tiff"),
    "ftp-tiff": lambda r: r.delivery("ftp", "tiff"),
    "email-tiff": lambda r: r.delivery("email", "tiff"),
    "open-tiff": lambda r: r.delivery("open", "tiff"),
    "desklink-tiff": lambda r: r.delivery("desklink", "tiff"),
    "picture-tiff": lambda r: r.delivery("picture", "tiff"),
    "handoff-tiff": lambda r: r.delivery("handoff", "tiff"),
    "folder-tiff": lambda r: r.delivery("folder", "tiff"),
    "fax-tiff": lambda r: r.fax_without_display("tiff"),
}


# ---- scan processes killed mid-job -------------------------------------------------------------------
# A press of ten sheets whose scan process is killed when the first sheet, half of them or the last one has
# left the feeder. Every sheet taken is delivered, kept for the user under its template name in the folder
# the tray names, or counted in the tray's "sheets to scan again"; only the sheet being scanned may be
# counted there where each page is a document of its own (JPEG): a page scanned whole, even one the process
# held only in its memory, is delivered or kept. Nothing of the job stays in the temporary folder.
KILLED_SHEETS = 10
KILLED_STATUS = re.compile(r"A scan did not end: (\d+) pages saved in (.+?), (\d+) sheets to scan again")
KILLED_NOTHING = re.compile(r"A scan did not end: no page saved, (\d+) sheets to scan again")
# On a loaded machine the last page's job may finish between the tray showing the page and the kill: the scan
# process then answers the press as done, and every sheet taken must have been delivered.
KILLED_TOO_LATE = re.compile(r"CScanEngine::Run Scan answered error 0x00000000,")


def kept_pages_folder(road):
    return os.path.join(road.world.root, "home", "Documents", "My Keyfold Archive", "Not Delivered")


def pages_in(paths):
    """Pages the files hold: a PDF its pages, an image file one."""
    return sum(Road.pdf_pages(path) if path.lower().endswith(".pdf") else 1 for path in paths)


def in_memory_file_system(path):
    """Whether path lies on a tmpfs or ramfs."""
    best, kind = "", ""
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) > len(best):
                best, kind = point, fields[2]
    return kind in ("tmpfs", "ramfs")


def killed_row(road, output, when):
    tag = f"road-{road.row}-{RUN}-"
    location = os.path.join(road.world.root, "Road", road.row)
    road.configure("folder", output, tag + "{#03b}", location)   # JPEG: each page delivered at once
    start = road.press(KILLED_SHEETS)
    # Killed as the tray shows the page begun: the first, the middle one or the last.
    page = {"first": 1, "mid": KILLED_SHEETS // 2, "last": KILLED_SHEETS}[when]
    if not wait_until(f"[{road.row}] page {page} is being scanned", 120,
                      lambda: f"Scanning Page {page} ..." in road.tray_text()[start:], 0.005):
        return
    runners = processes_of(road.world.root, "JobRunner")
    if not road.check(len(runners) == 1, f"one scan process runs: {runners}"):
        return
    os.kill(runners[0], signal.SIGKILL)
    taken = KILLED_SHEETS - road.sheets_left()
    road.tool("kfscanner", "load", DEVICE, "0")

    def told():
        text = road.tray_text()[start:]
        return KILLED_STATUS.search(text) or KILLED_NOTHING.search(text) or (when == "last" and KILLED_TOO_LATE.search(text))
    if not wait_until(f"[{road.row}] the tray says how many pages were saved where", 60, told):
        return
    found = told()
    if found.re is KILLED_TOO_LATE:
        print(f"[{road.row}] the job ended before the kill: every sheet taken is to be delivered", flush=True)
        saved, folder, again = 0, "", 0
    elif found.re is KILLED_STATUS:
        saved, folder, again = int(found.group(1)), found.group(2), int(found.group(3))
    else:
        saved, folder, again = 0, "", int(found.group(1))
    kept = sorted(os.path.join(folder, name) for name in os.listdir(folder)) if folder else []
    if folder:
        road.check(os.path.dirname(folder) == kept_pages_folder(road), f"the pages are kept in the user's folder: {folder}")
    for path in kept:
        road.check(os.path.basename(path).startswith(tag), f"{path} has its template name")
        if path.lower().endswith(".pdf"):
            road.check(road.pdf_pages(path) > 0, f"{path} is a whole PDF")
        else:
            with open_image(path) as picture:
                picture.load()   # a page cut short fails to decode
                road.check(picture.size == A4_300_DPI, f"{path} is a whole A4 page: {picture.size}")
    kept_pages = pages_in(kept)
    road.check(kept_pages == saved, f"the tray's {saved} saved pages are the {kept_pages} in {folder}")
    delivered_folder = os.path.join(location, {"jpeg": "JPG Documents", "pdf": "PDF Documents"}[output])

    def delivered_now():
        return pages_in(sorted(os.path.join(delivered_folder, name) for name in os.listdir(delivered_folder))
                        if os.path.isdir(delivered_folder) else [])
    # A page handed to the link before the kill may still be on its way into the folder (the broker is a
    # process of its own): the count is read once every sheet is accounted for, or after the wait.
    wait_until(f"[{road.row}] every sheet taken is accounted for", 60,
               lambda: delivered_now() + kept_pages + again == taken)
    delivered_pages = delivered_now()
    road.check(delivered_pages + kept_pages + again == taken,
               f"{taken} sheets taken: {delivered_pages} delivered, {kept_pages} kept, {again} to scan again")
    # Held pages outlast the process in files of the job's folder where that folder lives in memory (a
    # tmpfs, as the user's runtime folder is); on a disk they go with the process and count to scan again.
    if output == "jpeg" and in_memory_file_system(road.temp):
        road.check(again <= 1, f"only the sheet being scanned is to scan again, not {again}: every page scanned whole is "
                               f"delivered or kept, those held in memory included")
    road.nothing_left(30)
    # The user takes the kept pages away; the world's next rows start from an empty folder.
    if folder:
        shutil.rmtree(folder)


KILLED_ROWS = {f"killed-{output}-{when}": (lambda output, when: lambda r: killed_row(r, output, when))(output, when)
               for output in ("jpeg", "pdf") for when in ("first", "mid", "last")}
ROWS.update(KILLED_ROWS)
# The rows that need a display: they run in the world on the table's X server.
DISPLAY_ROWS = {"fax-number-pdf"}


def run_world(index, rows, source_dir, build_dir, peers, store_password, timings, display=None):
    """A world that runs rows of the queue until it is empty; its programs show their windows on display
    (an XDisplay), or have none."""
    env = {"PATH": peers.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
    if display:
        env.update(display.env)
    world = DemoWorld(source_dir, build_dir, f"kf-road-{index}.", env)
    with world:
        if world.up():
            road = Road(world, peers, store_password, display)
            while True:
                try:
                    name = rows.get_nowait()
                except queue.Empty:
                    break
                road.row = name
                began = time.monotonic()
                try:
                    ROWS[name](road)
                except Exception as error:  # a row that raises is a failed row; the others still run
                    check(False, f"[{name}] raised {error!r}")
                passed = not any(f"[{name}]" in failure for failure in failures)
                timings.append((name, time.monotonic() - began, passed))
                print(f"row {name}: {'passed' if passed else 'FAILED'} in {time.monotonic() - began:.0f} s", flush=True)
        # DeskLink stays up after a transfer, as the outside program does; it is closed as that program is.
        for pid in processes_of(world.root, "DeskLinkStandIn"):
            os.kill(pid, signal.SIGTERM)
        wait_until("DeskLink's stand-in ends on SIGTERM", 30, lambda: not processes_of(world.root, "DeskLinkStandIn"))
    return world


def main():
    source_dir, build_dir, store_password, transfer_dir, smtp_script, certificates, put_script, put_certificates = sys.argv[1:9]
    chosen = sys.argv[9:] or list(ROWS)
    unknown = [name for name in chosen if name not in ROWS]
    if unknown:
        sys.exit(f"unknown rows: {unknown}")
    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="kf-road.")
    peers = Peers(transfer_dir, smtp_script, certificates, put_script, put_certificates, work)
    plain = [name for name in chosen if name not in DISPLAY_ROWS]
    shown = [name for name in chosen if name in DISPLAY_ROWS]
    count = min(int(os.environ.get("KF_ROAD_WORLDS", "6")), len(plain))
    count = max(1, count) if plain else 0
    # Each world takes the next row of the table when it is free, so the slow rows at the top overlap with
    # the quick ones and no world waits on a share of its own.
    rows, display_rows = queue.Queue(), queue.Queue()
    for name in plain:
        rows.put(name)
    for name in shown:
        display_rows.put(name)
    timings = []
    worlds = []
    display = XDisplay() if shown else None
    try:
        if display:
            display.__enter__()
        with concurrent.futures.ThreadPoolExecutor(count + (1 if shown else 0)) as pool:
            futures = [pool.submit(run_world, i, rows, source_dir, build_dir, peers, store_password, timings)
                       for i in range(count)]
            if shown:
                futures.append(pool.submit(run_world, "x", display_rows, source_dir, build_dir, peers, store_password,
                                           timings, display))
            for future in futures:
                worlds.append(future.result())
    finally:
        if display:
            display.__exit__()
        peers.stop()
    for world in worlds:
        stray = [os.path.join(d, f) for d, dirs, files in os.walk(world.sentinel) for f in files + dirs]
        check(not stray, f"nothing was written to the user's folders: {stray}")
    ran = {name for name, _, _ in timings}
    check(ran == set(chosen), f"every row ran: {sorted(set(chosen) - ran)} did not")
    print(f"road table: {len(timings)} rows in {len(worlds)} worlds side by side, {time.monotonic() - began:.0f} s", flush=True)
    if failures:
        for world in worlds:
            print(f"---- demo output of {world.work}", flush=True)
            print(open(world.output_path).read()[-4000:], flush=True)
        print(f"{len(failures)} check(s) failed; the runs' files stay in {[w.work for w in worlds]} and {work}", flush=True)
        sys.exit(1)
    for world in worlds:
        shutil.rmtree(world.work, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    print("road table: every row passed", flush=True)


if __name__ == "__main__":
    main()
