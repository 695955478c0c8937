#!/usr/bin/env python3
"""Runs tintora in auto mode against the simulated monitor under a changing light and faults.

The program runs from a copy of the program folder with a throw-away home. While it runs, the
ambient file changes, reads and writes fail at random, the display stops answering for a while,
the settings folder turns read-only, and (as root, in a private mount namespace) the disk of the
DDC/CI log fills up and is freed again. Checks: the program never ends, polls keep appearing in
the log, every matrix it writes is the colour model's matrix for the light it measured, the log
stays within its bound, and the settings file is left as it was. A second, short start with the
settings folder read-only must keep running and leave the file alone.

Usage: soak.py --program-dir BUILD/bin [--seconds N] [--keep]
The length also comes from TINTORA_SOAK_SECONDS (default 75).
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LOG_LIMIT = 16 * 1024
LINE = re.compile(r"^T\+(\d+)\.(\d{3}) (ENUM|EDID|WRITE|READ) h=0x[0-9A-F]{8} rc=(-?\d+) : ?(.*)$")
# The i2c back end's remarks in words (retries, lock waits): whole lines, but no transfer.
NOTE = re.compile(r"^T\+\d+\.\d{3} NOTE h=0x[0-9A-F]{8} rc=-?\d+ : .*$")
MATRIX_HEADER = [0x03, 0xFE, 0x08, 0x00, 0x05]


class Failure(Exception):
    pass


def log(text):
    print(f"[soak {time.strftime('%H:%M:%S')}] {text}", flush=True)


def in_private_namespace():
    return os.environ.get("TINTORA_SOAK_NS") == "1"


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class LogTail:
    """Follows IIC_Log.txt across rotations: the renamed file is read to its end first."""

    def __init__(self, paths):
        self.paths = paths  # candidates; the first that appears is followed
        self.path = None
        self.handle = None
        self.inode = None
        self.partial = ""
        self.lines = []  # (wall time seen, text)
        self.max_size = 0
        self.rotations = 0

    def poll(self):
        if self.path is None:
            for p in self.paths:
                if os.path.exists(p):
                    self.path = p
                    break
            if self.path is None:
                return
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            st = None
        if st is not None:
            self.max_size = max(self.max_size, st.st_size)
        if self.handle is None and st is not None:
            self.handle = open(self.path, "r", errors="replace")
            self.inode = st.st_ino
        if self.handle is None:
            return
        self._read()
        if st is not None and st.st_ino != self.inode:
            # Rotated: what was left in the old file has just been read; follow the new one.
            self.rotations += 1
            self.handle.close()
            self.handle = open(self.path, "r", errors="replace")
            self.inode = st.st_ino
            self._read()

    def _read(self):
        data = self.handle.read()
        if not data:
            return
        now = time.monotonic()
        data = self.partial + data
        parts = data.split("\n")
        self.partial = parts.pop()
        self.lines.extend((now, p) for p in parts)



class Judged:
    def __init__(self):
        self.matrices = 0  # matrix writes in the log
        self.checked = 0  # of them, found to be the model's for the light measured
        self.restored = 0  # the matrix written before, written again
        self.unjudged = 0  # written while lines were lost, or the held one as they came back
        self.unjudged_matrix = None


def judge_matrices(parsed, unlogged, model):
    """Replays what the program measured and checks every matrix it sent.

    parsed: (seen, ms, kind, rc, data) for every transfer line, in order; seen is when the line
    was read (the soak's clock), ms the program's own time stamp. unlogged: None, or the window in
    which lines may have been lost (the log's disk was full) as (seen_from, ms_until): a line seen
    before seen_from was written before the disk filled, and a line stamped ms_until or later was
    written after it was freed. model(r, g, b, lux10) gives the nine values the colour model sends
    for a light.

    The program computes a matrix from the last reading of each channel and hands it to its
    keeper, which writes the matrix it holds again whenever the monitor answers after a failure.
    Inside the window any line may be missing, a channel's request or its reply among them, and
    lines come back there too (a rotation frees space); so what the log shows of the readings in
    the window is not what the program measured, and the matrices written in it are not judged.
    After it the channels start afresh; and the matrix the keeper held when the log came back may
    have been computed from the lost readings. So the first matrix written after the window may
    be that one written again and is not judged (it is the matrix held from then on); every
    later one is.
    """
    result = Judged()
    current = [None, None, None, None]
    last_sent = None
    cache = {}
    asked = None
    ahead = unlogged is not None  # the window is still to come
    inside = False
    held_unknown = False  # the matrix the keeper holds may be one that the log lost
    for seen, ms, kind, rc, data in parsed:
        if ahead and seen >= unlogged[0]:
            ahead, inside = False, True
        if inside and ms >= unlogged[1]:
            current = [None, None, None, None]
            asked = None
            inside = False
            held_unknown = True
        if kind == "WRITE" and data[:5] == [0x01, 0xFE, 0x0C, 0x00, 0x02] and len(data) == 6:
            asked = data[5]
        elif kind == "READ" and rc == 0 and len(data) >= 9 and data[2:6] == [0x02, 0x00, 0xFE, 0x0C]:
            channel = data[6]
            # A late reply to an earlier request (another channel) is refused by the program.
            if channel < 4 and channel == asked:
                value = data[7] + 256 * data[8]
                current[channel] = value if value != 0 else 1
        elif kind == "WRITE" and data[:5] == MATRIX_HEADER and len(data) == 23:
            result.matrices += 1
            sent = [data[5 + 2 * i] * 256 + data[6 + 2 * i] for i in range(9)]
            # The last matrix written again (the display came back, or a write failed) is
            # the program keeping what it sent, not a new computation.
            unknown_held, held_unknown = held_unknown, False  # it holds this one from now
            if sent == last_sent:
                result.restored += 1
                continue
            last_sent = sent
            expected = None
            if None not in current and not inside:
                key = tuple(current)
                if key not in cache:
                    cache[key] = model(*key)
                expected = cache[key]
            if expected is not None and sent == expected:
                result.checked += 1
            elif unknown_held or inside:
                result.unjudged += 1
                result.unjudged_matrix = sent
            elif expected is not None:
                raise Failure(f"matrix {sent} at T+{ms:.3f} is not the model's {expected} "
                              f"for the measured light {list(current)}")
    return result


class Soak:
    def __init__(self, args):
        self.args = args
        self.root = os.geteuid() == 0 and in_private_namespace()
        self.work = tempfile.mkdtemp(prefix="tintora-soak-")
        self.prog = os.path.join(self.work, "prog")
        self.home = os.path.join(self.work, "home")
        self.state = os.path.join(self.home, ".local", "state")
        self.settings_dir = os.path.join(self.home, ".config", "tintora")
        self.settings = os.path.join(self.settings_dir, "UserSettings.ini")
        self.ambient = os.path.join(self.work, "ambient")
        self.offline = os.path.join(self.work, "offline")
        self.mounts = []
        self.random = random.Random(20261215)
        self.events = []  # (monotonic time, text) of what the soak did
        self.started = None  # when the main run's program was started (before its clock began)
        self.unlogged = [None, None]  # when the log's disk began to fill, and when it was freed

    # --- set-up ---------------------------------------------------------------------------

    def prepare(self):
        shutil.copytree(self.args.program_dir, self.prog, symlinks=True,
                        ignore=shutil.ignore_patterns("IIC_Log*.txt"))
        os.makedirs(self.settings_dir)
        os.makedirs(os.path.join(self.state, "tintora"))
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        runtime = os.path.join(self.work, "run")
        os.makedirs(runtime, mode=0o700)
        with open(self.settings, "w") as f:
            f.write("[CurrentUserSettings]\nVersionInfo=20140915\nColorMode=0\n"
                    "AutoStartEnabled=0\n[CurrentLanguageSettings]\nCurrentLanguage=English\n")
        self.write_ambient(1200, 1100, 900, 3500)
        # No session bus (never the caller's, where another copy may own the name) and no X
        # server, so the bus library never starts one through dbus-launch either.
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": self.state,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "offscreen",
            "TINTORA_DDC_BACKEND": "sim",
            "TINTORA_SIM_AMBIENT": self.ambient,
            "TINTORA_SIM_FAULTS": f"write=0.05,read=0.1,seed=11,offline={self.offline}",
            "TINTORA_DDC_LOG_LIMIT": str(LOG_LIMIT),
        })
        self.env.pop("TINTORA_PROGRAM_DIR", None)
        if self.root:
            # The log's disk: a tiny file system of its own, private as the program makes its
            # state folder (a tmpfs root is open to everyone, and the program rightly keeps its
            # light history out of such a folder). The program folder is made read-only so that
            # the log goes there (its fallback place).
            self.mount(["-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs",
                        os.path.join(self.state, "tintora")])
            self.mount(["--bind", self.prog, self.prog])
            self.mount(["-o", "remount,bind,ro", self.prog], record=False)
            # The settings folder, so that it can turn read-only for root too.
            self.mount(["--bind", self.settings_dir, self.settings_dir])

    def mount(self, args, record=True):
        run(["mount"] + args)
        if record:
            self.mounts.append(args[-1])

    def write_ambient(self, r, g, b, lux10):
        tmp = self.ambient + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{r} {g} {b} {lux10}\n")
        os.replace(tmp, self.ambient)

    def log_paths(self):
        return [os.path.join(self.prog, "IIC_Log.txt"),
                os.path.join(self.state, "tintora", "IIC_Log.txt")]

    def start(self, name):
        out = open(os.path.join(self.work, name + ".out"), "w")
        return subprocess.Popen([os.path.join(self.prog, "tintora")], env=self.env,
                                stdout=out, stderr=subprocess.STDOUT, cwd=self.work)

    def set_settings_readonly(self, readonly):
        if self.root:
            run(["mount", "-o", f"remount,bind,{'ro' if readonly else 'rw'}", self.settings_dir])
        else:
            os.chmod(self.settings_dir, 0o555 if readonly else 0o755)

    def note(self, text):
        self.events.append((time.monotonic(), text))
        log(text)

    # --- the run --------------------------------------------------------------------------

    def main_run(self):
        seconds = self.args.seconds
        self.started = time.monotonic()
        proc = self.start("tintora")
        tail = LogTail(self.log_paths())
        t0 = time.monotonic()
        settings_before = None
        next_light = t0 + 4
        changes = 0
        # Fault windows as fractions of the run.
        windows = {
            "offline": (0.25, 0.25 + min(15.0, seconds * 0.12) / seconds),
            "readonly": (0.45, 0.62),
            "diskfull": (0.70, 0.70 + min(15.0, seconds * 0.12) / seconds),
        }
        state = {k: False for k in windows}
        filler = os.path.join(self.state, "tintora", "filler")
        try:
            while True:
                now = time.monotonic()
                elapsed = now - t0
                if elapsed >= seconds:
                    break
                if proc.poll() is not None:
                    raise Failure(f"the program ended after {elapsed:.1f} s (exit {proc.returncode})")
                tail.poll()
                if settings_before is None and elapsed > 6:
                    with open(self.settings, "rb") as f:
                        settings_before = f.read()
                if now >= next_light:
                    # Lasting changes of well over 5 %, never below 1 lux (no averaging).
                    r, g, b = (self.random.randint(200, 6000) for _ in range(3))
                    self.write_ambient(r, g, b, self.random.randint(20, 30000))
                    changes += 1
                    next_light = now + self.random.uniform(6.0, 9.0)
                for name, (start, end) in windows.items():
                    inside = start * seconds <= elapsed < end * seconds
                    if inside == state[name]:
                        continue
                    if name == "diskfull" and not self.root:
                        continue
                    state[name] = inside
                    self.apply_fault(name, inside, filler)
                time.sleep(0.1)
            tail.poll()
            if proc.poll() is not None:
                raise Failure(f"the program ended (exit {proc.returncode})")
        finally:
            for name, on in state.items():
                if on:
                    self.apply_fault(name, False, filler)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        with open(self.settings, "rb") as f:
            settings_after = f.read()
        return tail, t0, changes, settings_before, settings_after, windows

    def apply_fault(self, name, on, filler):
        if name == "offline":
            if on:
                open(self.offline, "w").close()
            else:
                os.remove(self.offline)
        elif name == "readonly":
            self.set_settings_readonly(on)
        elif name == "diskfull":
            if on:
                self.unlogged[0] = time.monotonic()
                fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                try:
                    while True:
                        os.write(fd, b"\0" * 512)
                except OSError:
                    pass
                finally:
                    os.close(fd)
            else:
                os.remove(filler)
                self.unlogged[1] = time.monotonic()
        self.note(f"{name} {'on' if on else 'off'}")

    # --- checks ---------------------------------------------------------------------------

    def check(self, tail, t0, changes, settings_before, settings_after, windows):
        seconds = self.args.seconds
        parsed = []
        malformed = 0
        for seen, text in tail.lines:
            m = LINE.match(text)
            if not m:
                if not NOTE.match(text):
                    malformed += 1
                continue
            ms = int(m.group(1)) + int(m.group(2)) / 1000.0
            data = [int(x, 16) for x in m.group(5).split()] if m.group(5) else []
            parsed.append((seen, ms, m.group(3), int(m.group(4)), data))
        log(f"{len(parsed)} log lines, {malformed} malformed, "
            f"{tail.rotations} rotations, largest file {tail.max_size} bytes")
        if not parsed:
            raise Failure("the log stayed empty")
        if malformed:
            raise Failure(f"{malformed} log lines are not whole lines")

        # The log's bound: one line past the limit at most is never on disk.
        if tail.max_size > LOG_LIMIT:
            raise Failure(f"the log grew to {tail.max_size} bytes, past its bound of {LOG_LIMIT}")
        if seconds >= 60 and tail.rotations == 0:
            raise Failure("the log never rotated although it passed its bound")

        # The loop never stops: transfers keep coming, faults or not, to the end.
        reads = [p for p in parsed if p[2] == "READ"]
        seen_times = [p[0] for p in parsed] + [t0 + seconds]
        disk_full = windows["diskfull"]
        offline = windows["offline"]
        worst = 0.0
        for (a, b) in zip(seen_times, seen_times[1:]):
            # While the log's disk is full no line can appear.
            lo, hi = (t0 + disk_full[0] * seconds, t0 + disk_full[1] * seconds + 3)
            if self.root and a >= lo - 1 and b <= hi + 3:
                continue
            # While the display does not answer the polls back off, up to 30 s apart.
            if a >= t0 + offline[0] * seconds - 1 and b <= t0 + offline[1] * seconds + 31:
                continue
            worst = max(worst, b - a)
        log(f"{len(reads)} reads; longest pause between log lines {worst:.1f} s")
        if worst > 8.0:
            raise Failure(f"no transfer for {worst:.1f} s: the loop stopped")
        last = parsed[-1][0]
        if t0 + seconds - last > 8.0:
            raise Failure("the transfers stopped before the end")

        # Replay what the program measured and check every matrix it sent.
        # Both clocks are the system's monotonic one, and the program's starts after it was
        # started: a line it stamps with the time from then to the disk's freeing or later was
        # written after the disk was freed.
        unlogged = None
        if self.unlogged[0] is not None:
            unlogged = (self.unlogged[0], (self.unlogged[1] - self.started) * 1000.0)
        judged = judge_matrices(parsed, unlogged, self.model_values)
        matrices, checked, restored = judged.matrices, judged.checked, judged.restored
        if judged.unjudged:
            log(f"{judged.unjudged} matrices written while the log was lost or as it came back "
                f"not judged, the last {judged.unjudged_matrix}")
        log(f"{changes} light changes, {matrices} matrices sent, {checked} checked against the model, "
            f"{restored} written again")
        if checked == 0:
            raise Failure("no matrix was sent")
        if checked < max(1, changes // 3):
            raise Failure(f"only {checked} matrices for {changes} lasting light changes")
        offline_end = t0 + windows["offline"][1] * seconds
        if not any(p[0] > offline_end and p[2] == "WRITE" and p[4][:5] == MATRIX_HEADER
                   for p in parsed):
            raise Failure("no matrix after the display came back")
        if self.root:
            full_end = t0 + disk_full[1] * seconds
            if not any(p[0] > full_end + 1 for p in parsed):
                raise Failure("the log did not resume after its disk was freed")

        if settings_before is None or settings_after != settings_before:
            raise Failure("the settings file changed during the run")
        log("settings file unchanged")

    def model_values(self, r, g, b, lux10):
        out = subprocess.run([os.path.join(self.prog, "tintora-ddc"), "matrix", str(r), str(g),
                              str(b), str(lux10)], env=self.env, capture_output=True, text=True)
        m = re.search(r"Values sent[^:]*:(.*)", out.stdout)
        if out.returncode != 0 or not m:
            raise Failure(f"tintora-ddc matrix failed: {out.stdout}{out.stderr}")
        return [int(x) for x in re.findall(r"\d+", m.group(1))]

    def readonly_start(self):
        """A start with the settings folder read-only: the first write fails at start. The
        program reports it in a message box (which nobody closes here) and must neither end
        nor touch the file."""
        for path in self.log_paths():
            for p in (path, path.replace(".txt", ".old.txt")):
                if os.path.exists(p):
                    os.remove(p)
        with open(self.settings, "rb") as f:
            before = f.read()
        self.set_settings_readonly(True)
        try:
            proc = self.start("tintora-readonly")
            time.sleep(12)
            alive = proc.poll() is None
            if alive:
                proc.send_signal(signal.SIGTERM)
                proc.wait(10)
            if not alive:
                raise Failure(f"with a read-only settings folder the program ended ({proc.returncode})")
        finally:
            self.set_settings_readonly(False)
        with open(self.settings, "rb") as f:
            if f.read() != before:
                raise Failure("the settings file changed although its folder was read-only")
        log("read-only settings folder at start: the program kept running, the file intact")

    def cleanup(self):
        for target in reversed(self.mounts):
            subprocess.run(["umount", "-l", target], stderr=subprocess.DEVNULL)
        if self.args.keep:
            log(f"work folder kept: {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program-dir", required=True)
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("TINTORA_SOAK_SECONDS", "75")))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    # As root, run in a private mount namespace so that the small file systems of the test
    # vanish with it, whatever happens.
    if os.geteuid() == 0 and not in_private_namespace() and shutil.which("unshare"):
        env = dict(os.environ, TINTORA_SOAK_NS="1")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                                   os.path.abspath(__file__)] + sys.argv[1:], env)
    soak = Soak(args)
    if not soak.root:
        log("not root (or no mount namespace): the full-disk phase is skipped")
    try:
        soak.prepare()
        log(f"{args.seconds:.0f} s in auto mode, work folder {soak.work}")
        soak.check(*soak.main_run())
        soak.readonly_start()
    except Failure as failure:
        out = os.path.join(soak.work, "tintora.out")
        if os.path.exists(out):
            print(open(out, errors="replace").read()[-3000:])
        log(f"FAILED: {failure}")
        soak.args.keep = True
        soak.cleanup()
        return 1
    soak.cleanup()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
