#!/usr/bin/env python3
"""Runs the command lines of README.md and docs/ as an operator would type
them, on an installation `korvinit create` made, and names why each one it
does not run cannot run here.

    doccommands.py <source folder> <bin folder>
    doccommands.py --self-test

A command line is a line of a code block (not of a "Usage" or "Forms" section) whose
first word, after VAR=value words and sudo, is a program of the build, a
script of the tree or a command of this machine; the other lines of code
blocks are what programs print. Every command line is matched by one rule of
RULES below: a rule runs its lines, or names why they are not run here. A
line no rule matches fails, and so does a rule that matches no line.

The lines run in a mount and network namespace of their own (as root): the
installation's paths stand for var/sysroot, var/Korvane, /var/lib/korvane and
/var/lib/korvane/Korvane, the build's bin folder for build/bin, a private
systemd-journald takes the programs' journal lines, and 127.0.0.1:2525 (the
demo's mail sink) is this run's own.
"""
import fcntl
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SHELL_WORDS = {"cd", "printf", "echo", "command", "export", "sudo", "env"}
BUILTIN_OK = {"cd", "printf", "echo", "command"}


# ---- the command lines of the pages -----------------------------------------

def code_lines(path):
    """(line number, text) of every line of a code block but those of a
    section named Usage or Forms (a command's forms, with their <places>)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out, fenced, section, indented = [], False, "", False
    for i, line in enumerate(lines):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced and line.startswith("#"):
            section = line
        if fenced:
            code = True
        elif line.startswith("    ") and line.strip():
            # An indented block starts after a blank line (or goes on).
            code = indented or (i > 0 and not lines[i - 1].strip())
            # A list item's continuation is text, not code.
            if code and not indented and re.match(r"^\s*[-*|]", line):
                code = False
        else:
            code = False
        indented = code and not fenced
        if code and line.strip() and not any(w in section.lower() for w in ("usage", "forms")):
            out.append((i + 1, line.strip()))
    return out


def first_word(line):
    try:
        words = shlex.split(line, comments=False)
    except ValueError:
        words = line.split()
    i = 0
    while i < len(words) and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[i]):
        i += 1
    if i < len(words) and words[i] == "sudo":
        i += 1
    return words[i] if i < len(words) else ""


def is_command(word, src, programs):
    if not word or not re.match(r"^[A-Za-z0-9_./+-]+$", word):
        return False
    if word in SHELL_WORDS:
        return True
    base = os.path.basename(word)
    if word.startswith("build/bin/") or word.startswith("/opt/korvane/bin/"):
        return True
    if word.startswith("scripts/") and os.path.exists(os.path.join(src, word)):
        return True
    if base in programs and "/" not in word:
        return True
    if "/" in word:
        return os.access(word, os.X_OK)
    return shutil.which(word) is not None


def command_lines(src, programs):
    found = []
    pages = [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "**", "*.md"), recursive=True))
    for page in pages:
        rel = os.path.relpath(page, src)
        for no, text in code_lines(page):
            # A comment at the end is the page's note on the line.
            line = re.sub(r"\s+#\s.*$", "", text)
            if is_command(first_word(line), src, programs):
                found.append((rel, no, line))
    return found


# ---- what each line needs ----------------------------------------------------

HELP = r"^(\w+) --help$"
SUBHELP = r"^(lineworkscmd room post|slackcmd channel post|phonecallcmd tel) -h$"

# (pattern, how): how is "run:<step>" (a step of Run below) or the reason
# the line is not run here.
RULES = [
    (HELP, "run:help"),
    (SUBHELP, "run:help"),
    (r"^/usr/bin/python3 -m aiosmtpd -n -l 127\.0\.0\.1:2525( &)?$", "run:sink"),
    (r"^printf 'Subject: Korvane test\\n\\ndisk C: low\\n' > \S+/temp/msg\.txt$", "run:message"),
    (r"^(KORVANE_SYSROOT=\S+ )?(build/bin/)?dialcmd -ni 001/0001 -fm \S+/temp/msg\.txt\"?$", "run:request"),
    (r"^iconv -f CP932 -t UTF-8 \S*Message\.log \| less$", "run:read"),
    (r"^iconv -f CP932 -t UTF-8 \S*Message\.log \| grep 失敗$", "run:read"),
    (r"^LESSOPEN='\|iconv -f CP932 -t UTF-8 %s' less Message\.log$", "run:read"),
    # Any way of following the log: it must show the lines written meanwhile.
    (r"^tail -f \S*Message\.log \| ", "run:follow"),
    (r"^journalctl -f ", "run:journalfollow"),
    (r"^journalctl ", "run:journal"),
    (r"^KORVANE_SYSROOT=\S+ korvinit show$", "run:show"),
    (r"^cancelcmd -c -admin$", "run:plain"),
    (r"^talkstop$", "run:plain"),
    (r"^filedelcmd -c 30$", "run:plain"),
    (r"^backupkit -m backup -ef /srv/backup/korvane\.exp$", "run:backup"),
    (r"^KORVANE_SYSROOT=var/sysroot build/bin/mainwin$", "run:window"),
    # Not here, and why.
    (r"^scripts/run$",
     "installs packages, builds the tree and runs the service until Ctrl+C: the RunScript tests "
     "(tests/integration/run_script_test.cpp) run it; this test runs what it starts (korvinit create and link, "
     "korvanesvc)"),
    (r"^(sudo )?scripts/test$", "the whole suite, this test among it"),
    (r"^CC=clang-14 CXX=clang\+\+-14 cmake -S \. -B build-fuzz -G Ninja -DKORV_FUZZ=ON$",
     "the fuzz build: .ci/run configures and builds it"),
    (r"^ninja -C build-fuzz$", "the fuzz build: .ci/run configures and builds it"),
    (r"^cd build && cpack -G DEB$", "makes the package of the whole build: the package tests (tests/package) make it"),
    (r"^sudo apt (install ./korvane_\S+\.deb|remove korvane|purge korvane)$",
     "installs or removes the package on this machine: the package tests install, remove and purge it in a "
     "system of their own"),
    # The package's pages and programs, as the build makes them for it.
    (r"^man dialcmd$", "run:man"),
    (r"^command -v dialcmd$", "run:plain"),
    # In the namespace's own copy of /etc, for the site's person alice.
    (r"^sudo usermod -aG korvane alice$", "run:account"),
    (r"^sudo systemctl (status|restart|stop) korvane$", "lacks a running systemd with the package's unit"),
    (r"^KORVANE_SYSROOT=var/sysroot build/bin/dialcmd 0002$",
     "the test call of net 0002, which the page's earlier steps make in the windows"),
    # The voice unit voice01 is the suite's simulator, on the port the
    # installation names.
    (r"^aivoice_run -i voice01 ", "run:aivoice"),
    (r"^boardcmd ", "lacks a message board unit on the network (board01) and the site's port name korvanebord "
                    "(its services file); its driver's tests play one (boardsim)"),
    (r"^cabtool -fci -c /tmp/logs\.cab -l /tmp/files\.txt$", "run:cabtool"),
    (r"^echo secret \| isarelaycmd ", "lacks a relay unit on the network (relay01) and its password; its driver's tests play one (relaysim)"),
    (r"^printf \"server01\\nops\\nuptime\\n\" \| korvrsh ", "lacks an rsh server on the host server01 with the account ops; korvrsh's tests start one"),
    (r"^lampmancmd ", "lacks a patrol lamp on a serial line; its driver's tests play one on a pseudo-terminal"),
    (r"^lampsend ", "lacks a sound card and the site's /usr/share/sounds/alarm.wav"),
    (r"^logcollect -l /tmp/logs\.txt -c /tmp/logs\.cab$", "run:logcollect"),
    (r"^envresolve -file /tmp/notice\.txt -var HOST=server01$", "run:envresolve"),
    (r"^mailsendcmd -t ops@example\.org ", "run:mailsend"),
    (r"^modemsender ", "lacks a modem on /dev/ttyUSB0; its tests play one on a pseudo-terminal (korv_modemsim)"),
    (r"^msgboxcmd -b outbox ", "run:msgbox"),
    (r"^netlampcmd ", "lacks a network patrol lamp (lamp01) behind a relay converter and the site's port name "
                      "netlampdrv (its services file); its driver's tests play one (relaysim)"),
    (r"^netmsgcmd ", "lacks the desktop agent of the PC pc01"),
    (r"^nhlampdrv ", "lacks a network patrol lamp (lamp01) and the site's port name netlampdrv (its services "
                     "file); its driver's tests play one (nhlampsim)"),
    (r"^pingcmd ", "lacks the site's power list naming server01 and its rack2"),
    (r"^regtool ", "lacks the site's regtool.ini naming the account ops"),
    (r"^sendnotify ", "lacks the desktop agent of the PC pc01"),
    (r"^speechcmd ", "lacks a sound card"),
    (r"^speechtalk ", "lacks a sound card"),
    (r"^echo 1234 \| suspendcmd ", "lacks the site's operator ops and PIN 1234"),
    (r"^syslogcmd .*-to loghost", "run:syslog"),
    (r"^trapimport ", "lacks the site's node manager and its trap configuration (/etc/snmp/trap.conf), a file "
                      "of that product's own form"),
]


def rule_of(line):
    for i, (pattern, how) in enumerate(RULES):
        if re.search(pattern, line):
            return i, how
    return None, None


# ---- running them ------------------------------------------------------------

class Run:
    def __init__(self, src, bindir):
        self.src, self.bin = src, bindir
        self.base = tempfile.mkdtemp(prefix="korvdocs-", dir=os.environ.get("TMPDIR") or "/tmp")
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, "sysroot")
        self.inst = os.path.join(self.base, "Korvane")
        self.env = dict(os.environ)
        self.env["KORVANE_SYSROOT"] = self.root
        self.env["PATH"] = self.bin + ":" + self.env.get("PATH", "")
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(k, None)
        self.faults = []
        self.background = []

    # The page's paths as this run's.
    def local(self, line):
        # The run is root already: what sudo gives.
        line = re.sub(r"^sudo ", "", line)
        # The pages' files in /tmp are the run's (first: the paths put in
        # below lie in /tmp themselves).
        line = re.sub(r"(?<![\w/.])/tmp/", self.base + "/", line)
        for a, b in (('"$PWD/var/Korvane', '"' + self.inst), ("/var/lib/korvane/Korvane", self.inst),
                     ("/var/lib/korvane", self.root), ("var/sysroot", self.root), ("var/Korvane", self.inst),
                     ("build/bin/", self.bin + "/"), ("/srv/backup", os.path.join(self.base, "backup"))):
            line = line.replace(a, b)
        return line

    def sh(self, line, cwd=None, timeout=60, stdin=subprocess.DEVNULL):
        p = subprocess.run(["bash", "-c", line], cwd=cwd or self.base, env=self.env, stdin=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def start(self, line, cwd=None, out=None):
        f = open(out, "wb") if out else subprocess.DEVNULL
        p = subprocess.Popen(["bash", "-c", line], cwd=cwd or self.base, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=f if out else subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.background.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM):
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass
        try:
            return p.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            return p.wait()

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def message_log(self):
        try:
            with open(os.path.join(self.inst, "log", "Message.log"), "rb") as f:
                return f.read().decode("cp932", "replace")
        except OSError:
            return ""

    def wait_for(self, what, seconds):
        end = time.time() + seconds
        while time.time() < end:
            if what():
                return True
            time.sleep(0.2)
        return False


def read_some(p, want, seconds):
    """What a running line printed, until want is in it or the time is up."""
    fd = p.stdout.fileno()
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
    got = b""
    end = time.time() + seconds
    while time.time() < end and want not in got.decode("utf-8", "replace"):
        try:
            chunk = os.read(fd, 65536)
            if not chunk and p.poll() is not None:
                break
            got += chunk
        except BlockingIOError:
            time.sleep(0.1)
    return got.decode("utf-8", "replace")


# The hosts the pages' examples name, which this run's loopback stands for.
SITE_HOSTS = ("loghost", "server01", "pc01", "voice01")


def gcab_names(cab):
    """The file names a cabinet holds, as gcab (an independent reader) lists them."""
    p = subprocess.run(["gcab", "-t", cab], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        return None
    return [l.strip() for l in p.stdout.decode("utf-8", "replace").splitlines() if l.strip()]


def private_world():
    """This process's own mounts of /run (and the journal's folder) and its
    own loopback network, with a journald of its own."""
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "korvdocs-run", "/run"], check=True)
    if os.path.isdir("/var/log/journal"):
        subprocess.run(["mount", "-t", "tmpfs", "korvdocs-journal", "/var/log/journal"], check=True)
    os.makedirs("/run/systemd/journal", exist_ok=True)
    os.makedirs("/run/log/journal", exist_ok=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # A copy of /etc of this namespace's own: the pages' account changes
    # (usermod) change it, not the machine's.
    etc = os.path.join("/run", "korvdocs-etc")
    os.makedirs(etc)
    subprocess.run(["cp", "-a", "/etc/.", etc], check=True)
    subprocess.run(["mount", "--bind", etc, "/etc"], check=True)
    # The pages' host names are this namespace's loopback, and so is the
    # machine's own name, as a machine's hosts file names it (syslogcmd
    # sends it as the message's host).
    with open("/etc/hosts", "w", encoding="utf-8") as f:
        f.write("127.0.0.1 localhost " + " ".join(SITE_HOSTS + (socket.gethostname(),)) + "\n::1 localhost\n")
    journald = None
    for path in ("/lib/systemd/systemd-journald", "/usr/lib/systemd/systemd-journald"):
        if os.access(path, os.X_OK):
            journald = subprocess.Popen([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            break
    end = time.time() + 10
    while journald and not os.path.exists("/run/systemd/journal/socket") and time.time() < end:
        time.sleep(0.1)
    return journald


def run_all(src, bindir, lines):
    r = Run(src, bindir)
    by_step = {}
    for rel, no, line in lines:
        _, how = rule_of(line)
        if how and how.startswith("run:"):
            by_step.setdefault(how[4:], []).append((rel, no, line))

    def each(step):
        seen = set()
        for rel, no, line in by_step.get(step, []):
            if line not in seen:
                seen.add(line)
                yield f"{rel}:{no}", line

    try:
        rc, out, err = r.sh(f"korvinit create {r.inst}")
        if rc != 0:
            r.fault("korvinit create", f"exit {rc}: {err}")
            return r.faults
        r.sh("korvinit link")

        for where, line in each("help"):
            rc, out, err = r.sh(r.local(line))
            # The cloud commands' subcommands give their usage on stderr.
            if rc != 0 or not (out.strip() or err.strip()):
                r.fault(where, f"{line}: exit {rc}, printed {out[:200]!r} {err[:200]!r}")

        for where, line in each("window"):
            rc, out, err = r.sh(r.local(line))
            if rc != 2 or "cannot show its window" not in err or "set DISPLAY" not in err:
                r.fault(where, f"{line} without a display: exit {rc}, said {err[:300]!r}")

        for where, line in each("show"):
            rc, out, err = r.sh(r.local(line))
            if rc != 0 or r.inst not in out:
                r.fault(where, f"{line}: exit {rc}, printed {out[:300]!r} {err[:200]!r}")

        # The service, as scripts/run runs it.
        svc = r.start("exec korvanesvc", out=os.path.join(r.base, "korvanesvc.out"))
        if not r.wait_for(lambda: "サービスを開始しました" in r.message_log(), 90):
            r.fault("korvanesvc", "the service did not start: " + r.message_log()[-500:])
            return r.faults

        messages = list(each("message"))
        requests = list(each("request"))
        # A request while no sink listens: the mail fails, and says so.
        if messages and requests:
            where, line = messages[0]
            rc, out, err = r.sh(r.local(line))
            if rc != 0:
                r.fault(where, f"{line}: exit {rc}: {err}")
            where, line = requests[0]
            rc, out, err = r.sh(r.local(line))
            if rc != 0:
                r.fault(where, f"{line}: exit {rc}: {out} {err}")
            if not r.wait_for(lambda: "メール[demo]への通知が失敗しました" in r.message_log(), 120):
                r.fault(where, "no line of the failed mail: " + r.message_log()[-800:])

        # The sink, then every request line of the pages: each mail arrives.
        sinks = list(each("sink"))
        sink_out = os.path.join(r.base, "sink.out")
        sink = None
        for where, line in sinks[:1]:
            sink = r.start(r.local(line).rstrip("& "), out=sink_out)
            if not r.wait_for(lambda: subprocess.run(["bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/2525"],
                                                     stderr=subprocess.DEVNULL).returncode == 0, 30):
                r.fault(where, f"{line}: the sink does not listen")
        follows = []
        for where, line in each("follow"):
            cwd = os.path.join(r.inst, "log")
            follows.append((where, line, r.start(r.local(line), cwd=cwd)))
        time.sleep(1)
        for (mwhere, mline) in messages:
            rc, out, err = r.sh(r.local(mline))
            if rc != 0:
                r.fault(mwhere, f"{mline}: exit {rc}: {err}")
        for where, line in requests:
            before = r.message_log().count("への通知が成功しました")
            rc, out, err = r.sh(r.local(line))
            if rc != 0:
                r.fault(where, f"{line}: exit {rc}: {out} {err}")
                continue
            if not r.wait_for(lambda: r.message_log().count("への通知が成功しました") > before, 120):
                r.fault(where, f"{line}: no mail went out: " + r.message_log()[-800:])
        if sink is not None:
            with open(sink_out, "rb") as f:
                got = f.read().decode("utf-8", "replace")
            if "Subject: Korvane test" not in got:
                r.fault(sinks[0][0], "the sink received no demo mail: " + got[-500:])
        # The followed log shows the lines written while it ran.
        for where, line, p in follows:
            shown = read_some(p, "への通知が成功しました", 30)
            if "への通知が成功しました" not in shown:
                r.fault(where, f"{line}: printed nothing of the lines the log got meanwhile: {shown[-300:]!r}")
            r.stop(p)

        # The site's body file, mailed to the demo's sink through the
        # installation's mail server and put into the outbox.
        body = os.path.join(r.base, "body.txt")
        with open(body, "w", encoding="utf-8") as f:
            f.write("ディスク確認: server01 のディスク C: が少なくなりました\n")
        for where, line in each("mailsend"):
            rc, out, err = r.sh(r.local(line), timeout=120)
            got = ""
            if sink is not None:
                r.wait_for(lambda: "Subject: Test" in open(sink_out, "rb").read().decode("utf-8", "replace"), 30)
                with open(sink_out, "rb") as f:
                    got = f.read().decode("utf-8", "replace")
            if rc != 0 or "Subject: Test" not in got or "ops@example.org" not in got:
                r.fault(where, f"{line}: exit {rc}, the sink got {got[-400:]!r}: {out[-200:]} {err[-300:]}")
        for where, line in each("msgbox"):
            rc, out, err = r.sh(r.local(line))
            made = out.strip().splitlines()[-1] if out.strip() else ""
            text = ""
            if made.startswith(r.inst) and os.path.isfile(made):
                with open(made, "rb") as f:
                    text = f.read().decode("cp932", "replace")
            if rc != 0 or "Subject: Test" not in text or "To: ops@example.org" not in text or "server01" not in text:
                r.fault(where, f"{line}: exit {rc}, made {made!r} holding {text[:300]!r}: {err[-300:]}")

        for where, line in each("read"):
            rc, out, err = r.sh(r.local(line), cwd=os.path.join(r.inst, "log"))
            if rc != 0 or "通知番号[" not in out:
                r.fault(where, f"{line}: exit {rc}, printed {out[-300:]!r} {err[:200]!r}")
            if "grep 失敗" in line and "メール[demo]への通知が失敗しました" not in out:
                r.fault(where, f"{line}: the failed mail's line is not among {out[-300:]!r}")

        journal = os.path.exists("/run/systemd/journal/socket")
        print("doccommands: " + ("a journald of this run's own takes the journal lines" if journal else
                                 "no journald here: the journal lines are run, their output not looked at"))
        for where, line in each("journal"):
            rc, out, err = r.sh(r.local(line) + " --no-pager")
            if rc != 0:
                r.fault(where, f"{line}: exit {rc}: {err[:300]}")
            elif journal and "KORVANE_MESSAGE_NUMBER=" in line and "通知番号[" not in out:
                # The pages' example number is one the demo's run logs.
                r.fault(where, f"{line}: shows none of the run's lines (a failed and a sent mail): {out[-300:]!r}")
            elif journal and "KORVANE_MESSAGE_NUMBER=534" in line and "メール[demo]への通知が失敗しました" not in out:
                r.fault(where, f"{line}: the failed mail is not among {out[-500:]!r}")
            elif journal and "-t alertcore" in line and "通知番号[" not in out:
                r.fault(where, f"{line}: none of alertcore's lines: {out[-500:]!r}")
        for where, line in each("journalfollow"):
            p = r.start(r.local(line) + " --no-pager")
            time.sleep(2)
            if p.poll() is not None:
                r.fault(where, f"{line}: ended at once (exit {p.returncode}): {p.stdout.read()[:300]!r}")
            r.stop(p)

        for where, line in each("backup"):
            os.makedirs(os.path.join(r.base, "backup"), exist_ok=True)
            rc, out, err = r.sh(r.local(line), timeout=120)
            if rc != 0 or not os.path.isfile(os.path.join(r.base, "backup", "korvane.exp")):
                r.fault(where, f"{line}: exit {rc}, no backup set: {out[-300:]} {err[-300:]}")

        # The site's files the pages' lines read, made as the site would.
        for where, line in each("envresolve"):
            notice = os.path.join(r.base, "notice.txt")
            with open(notice, "w", encoding="utf-8") as f:
                f.write("ディスク確認: %HOST% のディスク C: が少なくなりました\n")
            rc, out, err = r.sh(r.local(line))
            with open(notice, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if rc != 0 or "server01 のディスク" not in text or "%HOST%" in text:
                r.fault(where, f"{line}: exit {rc}, the file holds {text[:200]!r}: {err[-300:]}")
        for where, line in each("cabtool"):
            with open(os.path.join(r.base, "files.txt"), "w", encoding="utf-8") as f:
                f.write(os.path.join(r.inst, "log") + "/*.log\r\n" + os.path.join(r.inst, "data", "logflist.txt") + "\r\n")
            rc, out, err = r.sh(r.local(line))
            names = gcab_names(os.path.join(r.base, "logs.cab"))
            if rc != 0 or not names or not any(n.endswith("logflist.txt") for n in names) or \
                    not any(n.endswith("Message.log") for n in names):
                r.fault(where, f"{line}: exit {rc}, the cabinet holds {names}: {out[-300:]} {err[-300:]}")
        for where, line in each("logcollect"):
            # The log collection's list as the installation ships it.
            shutil.copy(os.path.join(r.inst, "data", "logflist.txt"), os.path.join(r.base, "logs.txt"))
            cab = os.path.join(r.base, "logs.cab")
            if os.path.exists(cab):
                os.unlink(cab)
            rc, out, err = r.sh(r.local(line), timeout=120)
            names = gcab_names(cab)
            if rc != 0 or not names or not any(n.lower().endswith(".log") for n in names):
                r.fault(where, f"{line}: exit {rc}, the cabinet holds {names}: {out[-300:]} {err[-300:]}")
        for where, line in each("syslog"):
            words = shlex.split(line)
            text = words[words.index("-ms") + 1] if "-ms" in words else ""
            port = int(words[words.index("-pt") + 1]) if "-pt" in words else 514
            tcp = "tcp" in words[words.index("-m") + 1:words.index("-m") + 2] if "-m" in words else False
            srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM)
            srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            srv.bind(("127.0.0.1", port))
            if tcp:
                srv.listen(1)
            srv.settimeout(10)
            rc, out, err = r.sh(r.local(line))
            got = b""
            try:
                if tcp:
                    c, _ = srv.accept()
                    c.settimeout(5)
                    while True:
                        chunk = c.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                    c.close()
                else:
                    got = srv.recv(65536)
            except OSError:
                pass
            srv.close()
            # The page's exit codes: 1 a syslog form sent (-ms, -mf), 0 a raw text.
            sent = 0 if ("-rms" in words or "-rmf" in words) else 1
            if rc != sent or text.encode("utf-8") not in got:
                r.fault(where, f"{line}: exit {rc}, loghost received {got[:300]!r}: {err[-300:]}")

        for where, line in each("aivoice"):
            # The voice unit as its driver's tests play it: it answers the
            # version query and takes each text, ended by a zero byte.
            table = os.path.join(r.base, "aivoice.table")
            record = os.path.join(r.base, "aivoice.record")
            with open(table, "w", encoding="utf-8") as f:
                f.write("<ESC>#VER?\\0 -> V1.0\\r\\n; 0000<ACK>\n<ESC>+OE\\0 -> 0000<ACK>\n"
                        "<ESC>#ESV* -> 0000<ACK>; 0000<ACK>\n<ESC>* -> 0000<ACK>\n* -> 0000<ACK>\n")
            ready = os.path.join(r.base, "aivoice.ready")
            sim = r.start(" ".join(shlex.quote(w) for w in (os.path.join(r.bin, "aivoicesim"), "--table", table,
                                                              "--record", record, "--ready", ready,
                                                              "--tcp", "30000")))
            if not r.wait_for(lambda: os.path.exists(ready), 30):
                r.fault(where, "the voice unit's simulator does not listen")
            words = shlex.split(line)
            text = words[words.index("-d") + 1]
            rc, out, err = r.sh(r.local(line))
            got = ""
            if r.wait_for(lambda: " CLOSE" in open(record, encoding="utf-8", errors="replace").read(), 10):
                got = open(record, encoding="utf-8", errors="replace").read()
            r.stop(sim)
            if rc != 0 or f"RECV {text}\\x00" not in got:
                r.fault(where, f"{line}: exit {rc}, the unit got {got[-400:]!r}: {out[-200:]} {err[-300:]}")

        for where, line in each("man"):
            # The pages the package installs, as the build makes them.
            man = os.path.join(os.path.dirname(r.bin), "man")
            rc, out, err = r.sh(f"MANPATH={shlex.quote(man)} MANPAGER=cat {r.local(line)}")
            if rc != 0 or "DIALCMD(1)" not in out or "NAME" not in out:
                r.fault(where, f"{line}: exit {rc}, printed {out[:300]!r} {err[-300:]}")
        for where, line in each("account"):
            # The site's person, whom the page adds to the group.
            rc, out, err = r.sh("useradd -M -N -s /usr/sbin/nologin alice")
            if rc == 0:
                rc, out, err = r.sh(r.local(line))
            groups = r.sh("id -nG alice")[1].split()
            if rc != 0 or "korvane" not in groups:
                r.fault(where, f"{line}: exit {rc}, alice's groups {groups}: {err[-300:]}")

        for where, line in each("plain"):
            rc, out, err = r.sh(r.local(line))
            if rc != 0:
                r.fault(where, f"{line}: exit {rc}: {out[-300:]} {err[-300:]}")

        if r.stop(svc, signal.SIGINT) != 0:
            r.fault("korvanesvc", "the service did not end in order at Ctrl+C")
        if sink is not None:
            r.stop(sink)
    finally:
        for p in r.background:
            if p.poll() is None:
                r.stop(p, signal.SIGKILL)
        shutil.rmtree(r.base, ignore_errors=True)
    return r.faults


def programs_of(bindir):
    try:
        return {n for n in os.listdir(bindir) if os.access(os.path.join(bindir, n), os.X_OK)}
    except OSError:
        return set()


def check_table(lines):
    faults, used = [], set()
    for rel, no, line in lines:
        i, how = rule_of(line)
        if i is None:
            faults.append(f"{rel}:{no}: {line}: a command line this test neither runs nor names why not (RULES)")
        else:
            used.add(i)
    for i, (pattern, how) in enumerate(RULES):
        if i not in used:
            faults.append(f"RULES: {pattern!r} matches no command line of the pages")
    return faults


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as src:
        os.makedirs(os.path.join(src, "docs"))
        os.makedirs(os.path.join(src, "scripts"))
        open(os.path.join(src, "scripts", "run"), "w").close()
        page = ("# Page\n\nText:\n\n    scripts/run\n    通知番号[2] 通知を開始します。\n\n"
                "## Usage\n\n    usage: dialcmd -ni <net>\n\n## Forms\n\n    dialcmd -ni <net> -fm <file>\n\n"
                "## Example\n\n    dialcmd --help\n"
                "    nosuchcommand --flag\n\n- a list item\n    continued text\n\n"
                "```\ntail -f x.log | iconv -f CP932 -t UTF-8   # a comment\n```\n")
        with open(os.path.join(src, "README.md"), "w", encoding="utf-8") as f:
            f.write(page)
        got = [line for _, _, line in command_lines(src, {"dialcmd"})]
        want = ["scripts/run", "dialcmd --help", "tail -f x.log | iconv -f CP932 -t UTF-8"]
        if got != want:
            ok = False
            print(f"self-test: command lines {got}, expected {want}")
        faults = check_table([("README.md", 1, l) for l in got])
        if not any("tail -f x.log" in f for f in faults):
            ok = False
            print(f"self-test: a line without a rule was not reported: {faults}")
    print("doccommands self-test: " + ("ok" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, bindir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if os.environ.get("KORV_DOCCOMMANDS_INSIDE") != "1":
        if os.geteuid() != 0:
            print("doccommands: runs as root (its own mount and network namespace)", file=sys.stderr)
            return 1
        env = dict(os.environ, KORV_DOCCOMMANDS_INSIDE="1")
        return subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", sys.executable,
                               os.path.abspath(argv[0]), src, bindir], env=env).returncode
    lines = command_lines(src, programs_of(bindir))
    faults = check_table(lines)
    journald = private_world()
    try:
        faults += run_all(src, bindir, lines)
    finally:
        if journald:
            journald.terminate()
            journald.wait()
    ran = sum(1 for _, _, l in lines if (rule_of(l)[1] or "").startswith("run:"))
    for f in faults:
        print(f)
    print(f"doccommands: {len(lines)} command lines, {ran} run, {len(lines) - ran} not run here (each with its "
          f"reason), {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
