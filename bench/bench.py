#!/usr/bin/env python3
"""Measures tintora against its limits and prints one table (called by bench/run.sh).

Each run starts the program from a copy of the program folder, with a throw-away home, against
the simulated monitor, headless. Figures: CPU time and wake-ups in auto mode and in disable
mode, resident memory after start-up (and after ten minutes with --long), one sensor read and
one matrix write against their pauses, a lasting change of the light until its matrix reaches
the monitor, the start until the saved mode is applied less the splash, the share of a
minute the interface is blocked while the monitor does not answer (and, over the i2c back
end, while another program holds its bus and while every transfer stalls), with two linked
monitors the light change until the new matrix is on both and the CPU in auto mode, and how
long `tintora --mode` takes against a running copy on a private session bus.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SPLASH_MS = 2500
POLL_PAUSE_MS = 500
SENSOR_READ_FLOOR_MS = 480
MATRIX_WRITE_FLOOR_MS = 80
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
LINE = re.compile(r"^T\+(\d+)\.(\d{3}) (ENUM|EDID|WRITE|READ) h=0x([0-9A-F]{8}) rc=(-?\d+) : ?(.*)$")
SECOND = 0x53494D02  # the simulator's second display


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime + stime, all threads


def switches(pid):
    """Voluntary plus involuntary context switches by thread: each one is a wake-up."""
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        tid = status.split("/")[-2]
        try:
            with open(status) as f:
                counts[tid] = sum(int(line.split()[1]) for line in f if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass
    return counts


def switches_between(before, after):
    """Wake-ups of the threads alive at the end; a thread that ended took its count along."""
    return sum(max(0, n - before.get(tid, 0)) for tid, n in after.items())


def rss_mb(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 1e6


class Program:
    """One run of tintora from a private copy of the program folder."""

    def __init__(self, program_dir, mode, ambient=(1200, 1100, 900, 3500), displays=None,
                 extra_env=None, history_days=0):
        self.work = tempfile.mkdtemp(prefix="tintora-bench-")
        self.prog = os.path.join(self.work, "prog")
        shutil.copytree(program_dir, self.prog, symlinks=True,
                        ignore=shutil.ignore_patterns("IIC_Log*.txt"))
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, ".config", "tintora"))
        runtime = os.path.join(self.work, "run")
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(home, ".config", "tintora", "UserSettings.ini"), "w") as f:
            f.write(f"[CurrentUserSettings]\nVersionInfo=20140915\nColorMode={mode}\n"
                    "AutoStartEnabled=0\n[CurrentLanguageSettings]\nCurrentLanguage=English\n")
        self.ambient = os.path.join(self.work, "ambient")
        self.set_light(*ambient)
        if history_days:
            write_light_history(os.path.join(home, ".local", "state", "tintora"), history_days)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "TINTORA_SIM_FAULTS", "TINTORA_DDC_LOG_LIMIT", "TINTORA_PROGRAM_DIR")}
        env.update({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "offscreen",
            "TINTORA_DDC_BACKEND": "sim", "TINTORA_SIM_AMBIENT": self.ambient,
        })
        env.pop("TINTORA_SIM_DISPLAYS", None)
        if displays:
            env["TINTORA_SIM_DISPLAYS"] = displays
        env.update(extra_env or {})
        self.env = env
        self.log_path = os.path.join(self.prog, "IIC_Log.txt")
        self.lines = []  # (wall time seen, log ms, kind, rc, bytes, handle)
        self._partial = ""
        self._handle = None
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(self.prog, "tintora")], env=env, cwd=self.work,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set_light(self, r, g, b, lux10):
        tmp = self.ambient + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{r} {g} {b} {lux10}\n")
        os.replace(tmp, self.ambient)

    def poll_log(self):
        if self._handle is None:
            if not os.path.exists(self.log_path):
                return
            self._handle = open(self.log_path, "r", errors="replace")
        data = self._handle.read()
        if not data:
            return
        now = time.monotonic()
        parts = (self._partial + data).split("\n")
        self._partial = parts.pop()
        for text in parts:
            m = LINE.match(text)
            if m:
                data_bytes = [int(x, 16) for x in m.group(6).split()] if m.group(6) else []
                self.lines.append((now, int(m.group(1)) + int(m.group(2)) / 1000.0,
                                   m.group(3), int(m.group(5)), data_bytes, int(m.group(4), 16)))

    def wait_for(self, predicate, timeout, step=0.005):
        """Follows the log until predicate(line) holds; returns that line or None."""
        deadline = time.monotonic() + timeout
        checked = 0
        while time.monotonic() < deadline:
            self.alive()
            self.poll_log()
            for line in self.lines[checked:]:
                if predicate(line):
                    return line
            checked = len(self.lines)
            time.sleep(step)
        return None

    def log_offset(self):
        """Wall time (monotonic, s) minus log time (ms / 1000): the smallest gap seen."""
        return min(seen - ms / 1000.0 for seen, ms, *_ in self.lines)

    def alive(self):
        if self.proc.poll() is not None:
            raise RuntimeError(f"tintora ended (exit {self.proc.returncode})")

    def sample(self, seconds):
        """CPU seconds, wake-ups and wall seconds over a window."""
        pid = self.proc.pid
        c0, s0, t0 = cpu_seconds(pid), switches(pid), time.monotonic()
        time.sleep(seconds)
        self.alive()
        c1, s1, t1 = cpu_seconds(pid), switches(pid), time.monotonic()
        return c1 - c0, switches_between(s0, s1), t1 - t0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def crc16_x25(data):
    """The light history's checksum (CRC-16/X-25, as Qt's qChecksum ISO 3309)."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def write_light_history(folder, days, displays=8):
    """The largest light history the program keeps: `days` full day files of `displays`
    displays up to now (src/core/LightHistory.cpp has the layout)."""
    os.makedirs(folder, exist_ok=True)
    now_minute = int(time.time() // 60)
    today = now_minute // 1440
    for day in range(today - days + 1, today + 1):
        minutes = 1440 if day < today else now_minute % 1440
        out = b"TINTLHST" + struct.pack("<HHI", 1, displays, day)
        for d in range(displays):
            key = f"Varnell Bench/{d:02d}".encode()
            out += bytes([len(key)]) + key + struct.pack("<H", minutes)
            for m in range(minutes):
                lux = 1000 + (m * 7 + d) % 3000
                out += struct.pack("<HHHHHBB", m, lux - 50, lux, lux + 50, 2856 + m % 3648,
                                   1 if m % 97 == 0 else 0, 120)
        out += struct.pack("<H", crc16_x25(out))
        name = time.strftime("light-%Y-%m-%d.bin", time.gmtime(day * 86400))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(out)


def is_matrix(line):
    return line[2] == "WRITE" and line[4][:5] == [0x03, 0xFE, 0x08, 0x00, 0x05]


def is_sensor_request(line, channel=None):
    d = line[4]
    return line[2] == "WRITE" and d[:5] == [0x01, 0xFE, 0x0C, 0x00, 0x02] and (
        channel is None or (len(d) > 5 and d[5] == channel))


def is_sensor_reply(line, channel):
    d = line[4]
    return line[2] == "READ" and line[3] == 0 and len(d) >= 9 and d[2:7] == [2, 0, 0xFE, 0x0C, channel]


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, figure, target, ok):
        verdict = "n/a" if ok is None else ("ok" if ok else "OVER")
        self.rows.append((what, figure, target, verdict))
        print(f"  measured: {what}: {figure}", file=sys.stderr, flush=True)

    def print(self):
        widths = [max(len(r[i]) for r in self.rows + [("What", "Figure", "Target", "")])
                  for i in range(4)]
        head = ("What", "Figure", "Target", "")
        print()
        for row in [head, tuple("-" * w for w in widths)] + self.rows:
            print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())


def start_to_mode(program_dir, table):
    # Manual preset 6 (mode word 97): the saved mode is applied when its matrix is written.
    p = Program(program_dir, 97)
    try:
        line = p.wait_for(is_matrix, 30)
        if line is None:
            raise RuntimeError("no matrix within 30 s of the start in manual mode")
        ms = (line[0] - p.started) * 1000 - SPLASH_MS
        table.add("start to saved manual preset written, less splash", f"{ms:.0f} ms", "", None)
    finally:
        p.stop()


def auto_mode(program_dir, table, long_run):
    p = Program(program_dir, 0)
    try:
        first = p.wait_for(is_sensor_request, 30)
        if first is None:
            raise RuntimeError("no sensor request within 30 s of the start in auto mode")
        table.add("start to first poll of saved auto mode, less splash",
                  f"{(first[0] - p.started) * 1000 - SPLASH_MS:.0f} ms", "", None)
        # Let the first matrix of the run go out and the start-up settle.
        p.wait_for(is_matrix, 30)
        time.sleep(3)
        rss_start = rss_mb(p.proc.pid)
        table.add("resident memory after start-up (auto)", f"{rss_start:.1f} MB", "<= 42 MB",
                  rss_start <= 42)

        cpu, wakeups, wall = p.sample(60)
        share = cpu / wall * 100
        table.add("CPU, auto mode, 60 s", f"{share:.3f} % of a core ({cpu:.2f} s)", "< 0.5 %",
                  share < 0.5)
        table.add("wake-ups, auto mode, 60 s", f"{wakeups / wall:.1f} /s", "< 30 /s",
                  wakeups / wall < 30)

        # A lasting change of the light, made during a pause between polls so that one poll
        # sees all of it: the matrix is due after the poll that sees it and three stable polls.
        results = []
        lights = [(3000, 2500, 1500, 8000), (900, 1000, 1400, 600), (2000, 2000, 2000, 20000)]
        for light in lights:
            mark = time.monotonic()
            last_reply = p.wait_for(lambda l: is_sensor_reply(l, 3) and l[0] >= mark, 10)
            time.sleep(0.15)
            changed_at = time.monotonic()
            p.set_light(*light)
            matrix = p.wait_for(lambda l: is_matrix(l) and l[0] > changed_at, 20)
            if last_reply is None or matrix is None:
                raise RuntimeError("no matrix after a lasting change of the light")
            offset = p.log_offset()
            change_ms = (changed_at - offset) * 1000
            seeing = next(l for l in p.lines if is_sensor_request(l, 0) and l[1] > change_ms)
            floor = (seeing[1] - change_ms) + SENSOR_READ_FLOOR_MS + 3 * (
                POLL_PAUSE_MS + SENSOR_READ_FLOOR_MS)
            results.append((matrix[1] - change_ms, floor))
        measured = sum(r[0] for r in results) / len(results)
        floor = sum(r[1] for r in results) / len(results)
        table.add("light change to new matrix (mean of 3)",
                  f"{measured:.0f} ms, floor {floor:.0f} ms, ratio {measured / floor:.3f}",
                  "ratio < 1.05", measured / floor < 1.05)

        if long_run:
            samples = [rss_mb(p.proc.pid)]
            end = time.monotonic() + 600
            flip = 0
            while time.monotonic() < end:
                time.sleep(30)
                p.alive()
                flip += 1
                p.set_light(1000 + 300 * (flip % 5), 1100, 900 + 200 * (flip % 3), 2000 + 900 * flip)
                samples.append(rss_mb(p.proc.pid))
                p.lines.clear()
                p.poll_log()
            growth = samples[-1] - samples[0]
            table.add("resident memory after 10 min (auto)",
                      f"{samples[-1]:.1f} MB (start {samples[0]:.1f}, max {max(samples):.1f})",
                      "<= 42 MB, no growth", samples[-1] <= 42 and growth < 1.0)
    finally:
        p.stop()


def two_linked_displays(program_dir, table):
    """Two Varnell monitors, linked (the default), one light for both: each poll reads both
    sensors in turn, and one matrix goes to both."""
    p = Program(program_dir, 0, displays="Varnell TLX27;Varnell TLX27")
    try:
        if p.wait_for(is_matrix, 30) is None:
            raise RuntimeError("no matrix within 30 s of the start with two displays")
        time.sleep(3)
        cpu, wakeups, wall = p.sample(60)
        share = cpu / wall * 100
        table.add("CPU, auto mode, two linked displays, 60 s",
                  f"{share:.3f} % of a core ({cpu:.2f} s)", "< 0.5 %", share < 0.5)

        # As for one display, with two sensor reads a poll and the matrix on both: the time
        # until the second display's write, against the pauses of the poll that sees the
        # change, three stable polls and the first display's write.
        results = []
        lights = [(3000, 2500, 1500, 8000), (900, 1000, 1400, 600), (2000, 2000, 2000, 20000)]
        for light in lights:
            mark = time.monotonic()
            # The pause after a poll begins once the second display's last reply is in.
            last_reply = p.wait_for(
                lambda l: is_sensor_reply(l, 3) and l[0] >= mark and l[5] == SECOND, 10)
            time.sleep(0.15)
            changed_at = time.monotonic()
            p.set_light(*light)
            second = p.wait_for(lambda l: is_matrix(l) and l[0] > changed_at and l[5] == SECOND,
                                20)
            if last_reply is None or second is None:
                raise RuntimeError("no matrix on both displays after a lasting change of the light")
            offset = p.log_offset()
            change_ms = (changed_at - offset) * 1000
            seeing = next(l for l in p.lines if is_sensor_request(l, 0) and l[1] > change_ms)
            floor = (seeing[1] - change_ms) + 2 * SENSOR_READ_FLOOR_MS + 3 * (
                POLL_PAUSE_MS + 2 * SENSOR_READ_FLOOR_MS) + MATRIX_WRITE_FLOOR_MS
            results.append((second[1] - change_ms, floor))
        measured = sum(r[0] for r in results) / len(results)
        floor = sum(r[1] for r in results) / len(results)
        table.add("light change to new matrix on every display, two linked displays (mean of 3)",
                  f"{measured:.0f} ms, floor {floor:.0f} ms, ratio {measured / floor:.3f}",
                  "ratio <= 1.05", measured / floor <= 1.05)
    finally:
        p.stop()


def history_memory(program_dir, table):
    """Resident memory in auto mode with the largest light history against none."""
    figures = []
    for days in (0, 30):
        p = Program(program_dir, 0, history_days=days)
        try:
            if p.wait_for(is_matrix, 30) is None:
                raise RuntimeError("no matrix within 30 s of the start in auto mode")
            time.sleep(3)
            figures.append(rss_mb(p.proc.pid))
        finally:
            p.stop()
    grown = figures[1] - figures[0]
    table.add("resident memory, 30 days of light history (8 displays) less none",
              f"{grown:+.1f} MB ({figures[1]:.1f} against {figures[0]:.1f})", "< 2 MB",
              grown < 2)


def disable_mode(program_dir, table):
    p = Program(program_dir, 2)
    try:
        time.sleep(SPLASH_MS / 1000 + 5)
        p.alive()
        cpu, wakeups, wall = p.sample(60)
        table.add("CPU, disable mode idle, 60 s", f"{cpu / wall * 100:.3f} % ({cpu:.2f} s)",
                  "not measurable", cpu <= 2 / CLK_TCK)
        table.add("wake-ups, disable mode idle, 60 s", f"{wakeups / wall:.2f} /s", "", None)
        rss = rss_mb(p.proc.pid)
        table.add("resident memory, disable mode", f"{rss:.1f} MB", "<= 42 MB", rss <= 42)
    finally:
        p.stop()


def mode_command(program_dir, table):
    """`tintora --mode` against a running copy, from the command's start to its end: median of
    20, alternating auto and disable so that every call changes the mode."""
    work = tempfile.mkdtemp(prefix="tintora-bench-bus-")
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={work}/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>
<allow own="*"/></policy></busconfig>
""")
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                            "--print-address=1"], stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    p = Program(program_dir, 2, extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
    try:
        command = [os.path.join(p.prog, "tintora")]
        deadline = time.monotonic() + 60
        while subprocess.run(command + ["--status"], env=p.env, capture_output=True).returncode:
            p.alive()
            if time.monotonic() > deadline:
                raise RuntimeError("the running copy took no bus name within 60 s")
            time.sleep(0.1)
        times = []
        for i in range(20):
            start = time.monotonic()
            done = subprocess.run(command + ["--mode", "auto" if i % 2 == 0 else "disable"],
                                  env=p.env, capture_output=True, text=True)
            times.append((time.monotonic() - start) * 1000)
            if done.returncode != 0:
                raise RuntimeError(f"tintora --mode ended with {done.returncode}: {done.stderr}")
        times.sort()
        median = (times[9] + times[10]) / 2
        table.add("tintora --mode against a running copy (median of 20)",
                  f"{median:.0f} ms (fastest {times[0]:.0f}, slowest {times[-1]:.0f})", "< 300 ms",
                  median < 300)
    finally:
        p.stop()
        bus.terminate()
        bus.wait()
        shutil.rmtree(work, ignore_errors=True)


def link_timing(bench_dir, table):
    out = subprocess.run([os.path.join(bench_dir, "bench_link"), "20"], capture_output=True,
                         text=True, env=dict(os.environ, TINTORA_DDC_BACKEND="sim"), check=True)
    for line in out.stdout.splitlines():
        name, runs, mean, median, worst, floor, ratio = line.split()
        label = "one full sensor read" if name == "sensor_read" else "one matrix write"
        table.add(f"{label} ({runs} runs)",
                  f"mean {mean} ms (median {median}, worst {worst}), floor {floor} ms, "
                  f"ratio {float(ratio):.3f}", "ratio < 1.05", float(ratio) < 1.05)


def offline_blocking(bench_dir, table):
    """Share of a minute the event loop is blocked in auto mode with the monitor off: without the
    monitor keeper (how the panel polled before it) and with it."""
    for variant in ("before", "after"):
        out = subprocess.run([os.path.join(bench_dir, "bench_offline"), "60", variant],
                             capture_output=True, text=True, check=True)
        name, seconds, blocked, share, worst = out.stdout.split()
        ok = None if variant == "before" else float(share) < 5
        table.add(f"event loop blocked, monitor offline, auto mode, {seconds} s ({variant})",
                  f"{share} % ({blocked} ms, longest {worst} ms)", "< 5 %" if ok is not None else "",
                  ok)


I2C_CASES = {
    "offline": "event loop blocked, monitor offline, i2c back end, adapter scan",
    "held": "event loop blocked while another program holds the bus lock (25 s), i2c back end",
    "stall": "event loop blocked, every transfer stalls 4 s and fails (MST), i2c back end",
}


def offline_blocking_i2c(build, table):
    """The same with the i2c back end over the system-call emulation: a machine whose monitor is
    found by the adapter scan, which runs at every search while the monitor is gone; a bus that
    another program holds for 25 s; an MST sideband where every transfer stalls 4 s and fails."""
    for case, label in I2C_CASES.items():
        out = subprocess.run([sys.executable,
                              os.path.join(os.path.dirname(__file__), "offline_i2c.py"), build,
                              "60", case], capture_output=True, text=True)
        if out.returncode == 77:
            table.add(label, "not run (needs root and unshare)", "< 5 %", None)
            continue
        if out.returncode != 0:
            raise RuntimeError(f"offline_i2c.py {case} failed: {out.stderr.strip()}")
        name, seconds, blocked, share, worst = out.stdout.split()
        table.add(f"{label}, {seconds} s", f"{share} % ({blocked} ms, longest {worst} ms)",
                  "< 5 %", float(share) < 5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--long", action="store_true", help="also ten minutes in auto mode")
    args = parser.parse_args()
    program_dir = os.path.join(args.build, "bin")
    table = Table()
    failed = False
    for step in (lambda: link_timing(os.path.join(args.build, "bench"), table),
                 lambda: offline_blocking(os.path.join(args.build, "bench"), table),
                 lambda: offline_blocking_i2c(args.build, table),
                 lambda: start_to_mode(program_dir, table),
                 lambda: mode_command(program_dir, table),
                 lambda: auto_mode(program_dir, table, args.long),
                 lambda: two_linked_displays(program_dir, table),
                 lambda: history_memory(program_dir, table),
                 lambda: disable_mode(program_dir, table)):
        try:
            step()
        except (RuntimeError, subprocess.CalledProcessError) as error:
            print(f"bench: {error}", file=sys.stderr)
            failed = True
    table.print()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
