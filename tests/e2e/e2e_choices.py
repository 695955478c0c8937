#!/usr/bin/python3
"""Choices from outside, as a hostile script or an impatient user sends them: the real program
on a private session bus with simulated displays, judged by the DDC/CI log and the settings file.

  e2e_choices.py PROGRAM-DIR SCENARIO     SCENARIO: flood, burst, offline, exit, huge, small, soak

flood    thousands of SetPreset calls sent without waiting: the program keeps running, never
         writes a matrix inside another write's pause, ends on the last preset everywhere
burst    four displays, --preset 5, 12 and 0 from three starts at once: all four end on 0
offline  eight presets while both displays are off, then on: only the last is written after
exit     a preset and Exit at once, and Exit after a flood: the file keeps the choice, never 2
huge     arguments far larger than any name: refused, and the interface keeps answering
small    --status/--quit while a copy starts, a stopped copy, the bus name held by another
soak     random choices (a fixed seed), mode changes, bursts and a display switched off and on,
         against three displays with faults on; then Exit (TINTORA_CHOICES_STEPS, _SEED)

Uses Debian's python3 (python3-gi) and dbus-daemon. Prints its figures on the way.
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

NAME = "com.varnell.Tintora"
PATH = "/com/varnell/Tintora"
INTERFACE = "com.varnell.Tintora1"
INVALID = "com.varnell.Tintora1.Error.InvalidArgument"
MATRIX_HEADER = "03 FE 08 00 05"
# The pause after every transfer: two writes closer than this ran one inside the other's pause.
POST_TRANSFER_MS = 80
LINE = re.compile(r"^T\+(\d+\.\d{3}) WRITE h=(0x[0-9A-F]{8}) rc=(-?\d+) : (.*)$")
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


def preset_wires():
    """The golden wire values of every preset, from the header the unit tests share."""
    text = open(os.path.join(SUPPORT, "PresetWire.h")).read()
    wires = {}
    for code, values in re.findall(r"\{(\d+), \{([\d, ]+)\}\}", text):
        wires[int(code)] = [int(v) for v in values.split(",")]
    return wires


WIRES = preset_wires()
PRESET_NAMES = {0: "A-1", 1: "D50-1", 2: "D65-1", 5: "A-64", 6: "D50-64", 7: "D65-64",
                10: "A-350", 11: "D50-350", 12: "D65-350"}
CODES = sorted(WIRES)


class Failure(Exception):
    pass


def note(text):
    print(f"[choices {time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, seconds, check, step=0.05):
    """Waits for a state; seconds is what it takes on a quiet machine, the limit six times that."""
    end = time.monotonic() + 6 * seconds
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(step)


class Copy:
    """A copy of the program folder, a throw-away home, a private session bus."""

    def __init__(self, program_dir, displays=1, color_mode=81, faults=None):
        self.work = tempfile.mkdtemp(prefix="tintora-choices-")
        self.prog = os.path.join(self.work, "bin")
        shutil.copytree(program_dir, self.prog, symlinks=True,
                        ignore=shutil.ignore_patterns("IIC_Log*.txt"))
        home = os.path.join(self.work, "home")
        self.config = os.path.join(home, ".config")
        os.makedirs(os.path.join(self.config, "tintora"))
        runtime = os.path.join(self.work, "run")
        os.makedirs(runtime, mode=0o700)
        self.settings = os.path.join(self.config, "tintora", "UserSettings.ini")
        with open(self.settings, "w") as f:
            f.write("[CurrentUserSettings]\nVersionInfo=20140915\n"
                    f"ColorMode={color_mode}\nAutoStartEnabled=0\n"
                    "[CurrentLanguageSettings]\nCurrentLanguage=English\n")
        self.log = os.path.join(self.prog, "IIC_Log.txt")
        self.displays = displays
        self.procs = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TINTORA_PROGRAM_DIR",
                                 "XDG_STATE_HOME", "TINTORA_SIM_AMBIENT")}
        self.env.update({
            "HOME": home, "XDG_CONFIG_HOME": self.config, "XDG_RUNTIME_DIR": runtime,
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "QT_QPA_PLATFORM": "offscreen", "TINTORA_DDC_BACKEND": "sim",
            "TINTORA_SIM_DISPLAYS": ";".join(["Varnell TLX27"] * displays),
            "QT_LOGGING_RULES": "tintora.calls.debug=true",
        })
        if faults:
            self.env["TINTORA_SIM_FAULTS"] = faults
        self.start_bus()
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.program = None

    def start_bus(self):
        conf = os.path.join(self.work, "bus.conf")
        with open(conf, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={self.work}/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>
<allow own="*"/></policy>
<limit name="max_incoming_bytes">1000000000</limit>
<limit name="max_outgoing_bytes">1000000000</limit>
<limit name="max_message_size">1000000000</limit>
<limit name="max_replies_per_connection">50000</limit>
</busconfig>
""")
        # The limits of Debian's own session bus (/usr/share/dbus-1/session.conf).
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def start(self, args=(), wait=True):
        out = open(os.path.join(self.work, "tintora.out"), "a")
        self.program = subprocess.Popen([os.path.join(self.prog, "tintora"), *args],
                                        env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                        cwd=self.work)
        self.procs.append(self.program)
        if wait:
            wait_for("the bus name", 10, self.name_owned)
            # Every display has had the saved mode's matrix.
            wait_for("the first matrix on every display", 10,
                     lambda: len(self.last_matrices()) == self.displays)

    def command(self, *args, timeout=120):
        return subprocess.run([os.path.join(self.prog, "tintora"), *args], env=self.env,
                              capture_output=True, text=True, timeout=timeout, cwd=self.work)

    def command_async(self, *args):
        proc = subprocess.Popen([os.path.join(self.prog, "tintora"), *args], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                cwd=self.work)
        self.procs.append(proc)
        return proc

    def output(self):
        try:
            return open(os.path.join(self.work, "tintora.out")).read()
        except FileNotFoundError:
            return ""

    def close(self):
        if sys.exc_info()[0] is not None:
            tail = self.output().splitlines()[-30:]
            print("\n".join("  program: " + line for line in tail), file=sys.stderr)
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if not self.connection.is_closed():
            self.connection.close_sync(None)
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the bus ------------------------------------------------------------------------------

    def name_owned(self):
        reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "NameHasOwner",
                                          GLib.Variant("(s)", (NAME,)), None,
                                          Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def get(self, prop, timeout_ms=20000):
        reply = self.connection.call_sync(NAME, PATH, "org.freedesktop.DBus.Properties", "Get",
                                          GLib.Variant("(ss)", (INTERFACE, prop)), None,
                                          Gio.DBusCallFlags.NONE, timeout_ms, None)
        return reply.unpack()[0]

    def call(self, method, signature=None, args=None, timeout_ms=20000):
        """Calls and waits; the D-Bus error name, or None."""
        try:
            self.connection.call_sync(NAME, PATH, INTERFACE, method,
                                      GLib.Variant(signature, args) if signature else None,
                                      None, Gio.DBusCallFlags.NONE, timeout_ms, None)
            return None
        except GLib.Error as error:
            return Gio.DBusError.get_remote_error(error) or error.message

    def flood(self, calls):
        """Sends (method, signature, args) calls without waiting, then collects every reply.
        Returns (seconds from the first send to the last reply, error names)."""
        loop = GLib.MainLoop()
        left = [len(calls)]
        errors = []
        self.last_answered = None

        def done(connection, result, last):
            try:
                connection.call_finish(result)
            except GLib.Error as error:
                errors.append(Gio.DBusError.get_remote_error(error) or error.message)
            if last:
                self.last_answered = time.monotonic()
            left[0] -= 1
            if left[0] == 0:
                loop.quit()

        start = time.monotonic()
        for i, (method, signature, args) in enumerate(calls):
            self.connection.call(NAME, PATH, INTERFACE, method,
                                 GLib.Variant(signature, args) if signature else None, None,
                                 Gio.DBusCallFlags.NONE, 120000, None, done,
                                 i == len(calls) - 1)
        self.last_sent = time.monotonic()
        GLib.timeout_add_seconds(600, loop.quit)
        loop.run()
        if left[0]:
            raise Failure(f"{left[0]} of {len(calls)} calls never answered")
        return time.monotonic() - start, errors

    # --- what the monitors and the file hold ----------------------------------------------------

    def writes(self):
        """Every matrix write in the log: (ms, handle, rc, nine values)."""
        result = []
        try:
            text = open(self.log, errors="replace").read()
        except FileNotFoundError:
            return result
        for line in text.splitlines():
            m = LINE.match(line)
            if not m or not m.group(4).startswith(MATRIX_HEADER):
                continue
            b = [int(x, 16) for x in m.group(4).split()]
            if len(b) != 23:
                continue
            result.append((float(m.group(1)), m.group(2), int(m.group(3)),
                           [b[5 + 2 * i] * 256 + b[6 + 2 * i] for i in range(9)]))
        return result

    def last_matrices(self, since_ms=-1.0):
        """The matrix each display took last (rc 0), by handle."""
        held = {}
        for ms, handle, rc, values in self.writes():
            if rc == 0 and ms > since_ms:
                held[handle] = values
        return held

    def saved_mode(self):
        text = open(self.settings, encoding="utf-8", errors="replace").read()
        found = re.findall(r"^ColorMode=(-?\d+)\s*$", text, re.M)
        return int(found[-1]) if found else None

    def all_hold(self, code):
        held = self.last_matrices()
        return len(held) == self.displays and all(v == WIRES[code] for v in held.values())

    def reported_hold(self, code):
        displays = self.get("Displays")
        return len(displays) == self.displays and all(
            list(d["matrix"]) == WIRES[code] for d in displays)


def check_no_nesting(copy, since_ms=-1.0):
    """No matrix write went out inside another transfer's pause; returns the closest gap."""
    times = [ms for ms, _h, _rc, _v in copy.writes() if ms > since_ms]
    gaps = [b - a for a, b in zip(times, times[1:])]
    closest = min(gaps) if gaps else None
    if closest is not None and closest < POST_TRANSFER_MS - 0.5:
        raise Failure(f"two matrix writes {closest:.3f} ms apart: one ran inside the other's "
                      "pause")
    return closest


def nesting_seen(copy):
    found = re.findall(r"deepest wait nesting (\d+)", copy.output())
    return int(found[-1]) if found else None


def settle(copy, code, what):
    wait_for(f"{what}: every display holding preset {code}", 10, lambda: copy.all_hold(code))
    wait_for(f"{what}: Displays reporting preset {code}", 5, lambda: copy.reported_hold(code))


def quit_and_wait(copy):
    done = copy.command("--quit")
    if done.returncode != 0:
        raise Failure(f"--quit ended with {done.returncode}: {done.stderr.strip()}")
    wait_for("the program to end", 10, lambda: copy.program.poll() is not None)
    return copy.program.returncode


# --- scenarios ------------------------------------------------------------------------------------


def flood(program_dir):
    copy = Copy(program_dir, displays=2, color_mode=81)
    try:
        copy.start()
        begin = copy.writes()[-1][0]
        calls = [("SetPreset", "(s)", (str(CODES[i % len(CODES)]),)) for i in range(4999)]
        calls.append(("SetPreset", "(s)", ("D50-64",)))
        seconds, errors = copy.flood(calls)
        if errors:
            raise Failure(f"{len(errors)} calls failed, e.g. {errors[0]}")
        last_call = time.monotonic()
        note(f"{len(calls)} calls answered in {seconds:.2f} s: {len(calls) / seconds:.0f} calls/s")
        settle(copy, 6, "after the flood")
        if copy.program.poll() is not None:
            raise Failure(f"the program ended ({copy.program.returncode}) during the flood")
        if copy.saved_mode() != 97:
            raise Failure(f"the file holds ColorMode={copy.saved_mode()}, not 97")
        if copy.get("Preset") != "D50-64":
            raise Failure(f"Preset says {copy.get('Preset')}")
        writes = [w for w in copy.writes() if w[0] > begin]
        # The calls that came during one write sequence collapsed into one more sequence: a
        # handful of sequences for the whole flood (two on a quiet machine), not one a call.
        if len(writes) > 25 * copy.displays:
            raise Failure(f"{len(writes)} matrix writes for {len(calls)} calls")
        closest = check_no_nesting(copy, begin)
        # A choice is answered once every display has it: the last answer follows the last
        # write by one pause.
        note(f"{len(writes)} matrix writes for {len(calls)} calls; closest two "
             f"{closest:.1f} ms apart; from the last call sent to its answer after the last "
             f"write {1000 * (copy.last_answered - copy.last_sent):.0f} ms")
        # Paced calls, as a shell loop sends them: each one answered, the program still there.
        for i in range(60):
            error = copy.call("SetPreset", "(s)", (PRESET_NAMES[CODES[i % len(CODES)]],))
            if error:
                raise Failure(f"paced call {i} failed: {error}")
        settle(copy, CODES[59 % len(CODES)], "after the paced calls")
        check_no_nesting(copy, begin)
        quit_and_wait(copy)
        note(f"deepest wait nesting seen: {nesting_seen(copy)}")
        depth = nesting_seen(copy)
        # The preset's write pause inside nothing, or inside the start-up's own wait.
        if depth is None or depth > 2:
            raise Failure(f"waits nested {depth} deep")
    finally:
        copy.close()


def burst(program_dir):
    copy = Copy(program_dir, displays=4, color_mode=81)
    try:
        copy.start()
        procs = []
        for code in (5, 12, 0):
            procs.append(copy.command_async("--preset", str(code)))
            time.sleep(0.03)  # three starts from a shell, one after the other
        for proc in procs:
            out, err = proc.communicate(60)
            if proc.returncode != 0:
                raise Failure(f"--preset ended with {proc.returncode}: {err.strip()}")
        settle(copy, 0, "after --preset 5, 12, 0")
        status = copy.command("--status", "--json")
        if status.returncode != 0 or status.stdout.count("A-1") < 1:
            raise Failure(f"--status said {status.stdout!r}")
        if copy.saved_mode() != 1:
            raise Failure(f"the file holds ColorMode={copy.saved_mode()}, not 1")
        # Two choices sent inside one write sequence, straight over the bus.
        begin = copy.writes()[-1][0]
        seconds, errors = copy.flood([("SetPreset", "(s)", ("12",)), ("SetMode", "(s)", ("disable",)),
                                      ("SetPreset", "(s)", ("7",))])
        if errors:
            raise Failure(f"calls failed: {errors}")
        settle(copy, 7, "after 12, disable, 7")
        check_no_nesting(copy, begin)
        if copy.saved_mode() != 113:
            raise Failure(f"the file holds ColorMode={copy.saved_mode()}, not 113")
    finally:
        copy.close()


def offline(program_dir):
    off = [None, None]
    copy = None
    try:
        work = tempfile.mkdtemp(prefix="tintora-off-")
        off = [os.path.join(work, "off1"), os.path.join(work, "off2")]
        copy = Copy(program_dir, displays=2, color_mode=81,
                    faults=f"offline.1={off[0]},offline.2={off[1]}")
        copy.start()
        for path in off:
            open(path, "w").close()
        # Both found silent: the keeper's next probe fails.
        wait_for("both displays silent", 10,
                 lambda: not any(d["answering"] for d in copy.get("Displays")))
        burst_codes = [10, 2, 7, 11, 0, 6, 5, 12]
        for code in burst_codes:
            error = copy.call("SetPreset", "(s)", (str(code),))
            if error:
                raise Failure(f"SetPreset {code} while off: {error}")
        back = copy.writes()[-1][0]
        for path in off:
            os.remove(path)
        settle(copy, 12, "after the displays came back")
        stale = [w for w in copy.writes() if w[0] > back and w[2] == 0 and w[3] != WIRES[12]]
        if stale:
            raise Failure(f"{len(stale)} stale matrices written after the displays came back, "
                          f"first {stale[0]}")
        if copy.saved_mode() != 193:
            raise Failure(f"the file holds ColorMode={copy.saved_mode()}, not 193")
        delays = [int(d) for d in re.findall(r"written again in (\d+) ms", copy.output())]
        if delays and max(delays) > 1500:
            raise Failure(f"a restore waited {max(delays)} ms, longer than the settle time")
    finally:
        if copy:
            copy.close()
        for path in off:
            if path and os.path.exists(path):
                os.remove(path)


def exit_keeps(program_dir):
    # A preset and Exit in one breath: Exit comes while the preset is being written.
    for round_ in range(3):
        copy = Copy(program_dir, displays=2, color_mode=81)
        try:
            copy.start()
            loop = GLib.MainLoop()
            pending = [2]

            def done(connection, result):
                try:
                    connection.call_finish(result)
                except GLib.Error:
                    pass
                pending[0] -= 1
                if pending[0] == 0:
                    loop.quit()

            copy.connection.call(NAME, PATH, INTERFACE, "SetPreset", GLib.Variant("(s)", ("12",)),
                                 None, Gio.DBusCallFlags.NONE, 20000, None, done)
            copy.connection.call(NAME, PATH, INTERFACE, "Quit", None, None,
                                 Gio.DBusCallFlags.NONE, 20000, None, done)
            GLib.timeout_add_seconds(60, loop.quit)
            loop.run()
            wait_for("the program to end", 10, lambda: copy.program.poll() is not None)
            saved = copy.saved_mode()
            if saved not in (81, 193):
                raise Failure(f"round {round_}: after a preset and Exit the file holds "
                              f"ColorMode={saved}")
        finally:
            copy.close()
    # The same from the command line, and Exit after a flood.
    copy = Copy(program_dir, displays=2, color_mode=81)
    try:
        copy.start()
        preset = copy.command_async("--preset", "12")
        quit_ = copy.command_async("--quit")
        for proc in (preset, quit_):
            proc.communicate(60)
        if quit_.returncode != 0:
            raise Failure(f"--quit beside --preset ended with {quit_.returncode}")
        wait_for("the program to end", 10, lambda: copy.program.poll() is not None)
        if copy.saved_mode() not in (81, 193):
            raise Failure(f"--preset 12 and --quit left ColorMode={copy.saved_mode()}")
        copy.start()
        calls = [("SetPreset", "(s)", (str(CODES[i % len(CODES)]),)) for i in range(1000)]
        loop = GLib.MainLoop()
        for method, signature, args in calls:
            copy.connection.call(NAME, PATH, INTERFACE, method, GLib.Variant(signature, args),
                                 None, Gio.DBusCallFlags.NONE, 120000, None, None)
        copy.connection.flush_sync(None)
        started = time.monotonic()
        quit_and_wait(copy)
        note(f"--quit after a flood of 1000 calls: ended in {time.monotonic() - started:.2f} s")
        # Every call of the flood reached the program before Quit: the last of them was carried
        # out and saved first.
        last = CODES[(len(calls) - 1) % len(CODES)] * 16 + 1
        if copy.saved_mode() != last:
            raise Failure(f"after the flood and Exit the file holds ColorMode={copy.saved_mode()}, "
                          f"not {last}")
    finally:
        copy.close()


def huge(program_dir):
    copy = Copy(program_dir, displays=1, color_mode=81)
    try:
        copy.start()
        for size in (1 << 20, 32 << 20, 64 << 20, 100 << 20):
            text = "D" * size
            for method in ("SetPreset", "SetMode"):
                error = copy.call(method, "(s)", (text,), timeout_ms=60000)
                if error != INVALID:
                    raise Failure(f"{method} with {size >> 20} MiB answered {error!r}")
            # The interface is still there, for this client and for the commands.
            if copy.get("Mode") != "manual":
                raise Failure("Mode unreadable after a huge argument")
            status = copy.command("--status", timeout=60)
            if status.returncode != 0:
                raise Failure(f"--status after {size >> 20} MiB: {status.returncode} "
                              f"{status.stderr.strip()}")
            note(f"{size >> 20} MiB refused, the interface answers")
        if copy.call("SetPreset", "(s)", ("A-350",)):
            raise Failure("a good preset after the huge ones failed")
        settle(copy, 10, "after the huge arguments")
        quit_and_wait(copy)
    finally:
        copy.close()


def small(program_dir):
    # --status and --quit while a copy is starting: they wait for it.
    copy = Copy(program_dir, displays=1, color_mode=81)
    try:
        copy.start(wait=False)
        # The copy has its lock and listens on its socket: it is starting.
        socket_path = os.path.join(copy.env["XDG_RUNTIME_DIR"], "tintora.socket")
        wait_for("the copy's socket", 5, lambda: os.path.exists(socket_path), step=0.01)
        if copy.name_owned():
            raise Failure("the copy had its bus name before the test could ask")
        status = copy.command("--status", timeout=60)
        if status.returncode != 0:
            raise Failure(f"--status while starting: {status.returncode} {status.stderr.strip()}")
        done = copy.command("--quit", timeout=60)
        if done.returncode != 0:
            raise Failure(f"--quit while starting: {done.returncode} {done.stderr.strip()}")
        wait_for("the program to end", 10, lambda: copy.program.poll() is not None)
        # A command to a stopped copy fails and is not carried out later.
        copy.start()
        os.kill(copy.program.pid, signal.SIGSTOP)
        stopped = copy.command("--preset", "12", timeout=60)
        os.kill(copy.program.pid, signal.SIGCONT)
        if stopped.returncode != 1:
            raise Failure(f"--preset to a stopped copy ended with {stopped.returncode}")
        # The copy answers again; the command it was never given stays undone.
        wait_for("the copy to answer", 5, lambda: copy.get("Mode") == "manual")
        if copy.call("ShowWindow") is not None:
            raise Failure("ShowWindow failed")
        if copy.get("Preset") != "A-64" or copy.saved_mode() != 81:
            raise Failure(f"a failed command was carried out: {copy.get('Preset')}, "
                          f"ColorMode={copy.saved_mode()}")
        quit_and_wait(copy)
    finally:
        copy.close()
    # The bus name held by another program: taken once that program lets it go.
    copy = Copy(program_dir, displays=1, color_mode=81)
    try:
        holder = Gio.DBusConnection.new_for_address_sync(
            copy.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        holder.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                         Gio.DBusCallFlags.NONE, 5000, None)
        copy.start(wait=False)
        wait_for("the first matrix", 10, lambda: len(copy.last_matrices()) == 1)
        holder.close_sync(None)
        wait_for("the program to take its name", 5, copy.name_owned)
        wait_for("the interface", 5, lambda: copy.get("Preset") == "A-64")
        quit_and_wait(copy)
    finally:
        copy.close()


def soak(program_dir):
    """Random choices (a fixed seed), mode changes and bursts over the bus against three
    displays with faults on, one of them switched off and on; then Exit. Every display holds the
    last choice, and the file holds it too."""
    rng = random.Random(int(os.environ.get("TINTORA_CHOICES_SEED", "2027")))
    steps = int(os.environ.get("TINTORA_CHOICES_STEPS", "150"))
    work = tempfile.mkdtemp(prefix="tintora-soak-choices-")
    off = os.path.join(work, "off2")
    light = os.path.join(work, "light")
    with open(light, "w") as f:
        f.write("1429 1001 569 640\n")
    copy = Copy(program_dir, displays=3, color_mode=81,
                faults=f"write=0.05,read=0.05,seed=7,offline.2={off}")
    copy.env["TINTORA_SIM_AMBIENT"] = light
    word = 81  # the mode word the file must end with
    sent = 0
    try:
        copy.start()
        begin = time.monotonic()
        for step in range(steps):
            roll = rng.random()
            calls = []
            for _ in range(rng.choice([1, 1, 1, 2, 5, 40]) if roll < 0.9 else 0):
                kind = rng.random()
                if kind < 0.6:
                    code = rng.choice(CODES)
                    calls.append(("SetPreset", "(s)",
                                  (rng.choice([str(code), PRESET_NAMES[code]]),)))
                    word = code * 16 + 1
                elif kind < 0.9:
                    mode = rng.choice(["auto", "manual", "disable"])
                    calls.append(("SetMode", "(s)", (mode,)))
                    word = (word & 0xFFF0) + ["auto", "manual", "disable"].index(mode)
                else:
                    calls.append(("SetLinked", "(b)", (rng.random() < 0.5,)))
            if calls:
                _seconds, errors = copy.flood(calls)
                if errors:
                    raise Failure(f"step {step}: {errors[0]}")
                sent += len(calls)
            elif os.path.exists(off):
                os.remove(off)
            else:
                open(off, "w").close()
            time.sleep(rng.random() * 0.05)
            if copy.program.poll() is not None:
                raise Failure(f"the program ended at step {step}")
        if os.path.exists(off):
            os.remove(off)
        # The last choice names a matrix: a preset, or the identity of disable.
        code = rng.choice(CODES)
        if rng.random() < 0.3:
            error = copy.call("SetMode", "(s)", ("disable",))
            word = (word & 0xFFF0) + 2
            expected = [1024, 0, 0, 0, 1024, 0, 0, 0, 1024]
        else:
            error = copy.call("SetPreset", "(s)", (str(code),))
            word = code * 16 + 1
            expected = WIRES[code]
        if error:
            raise Failure(f"the last choice: {error}")
        sent += 1
        note(f"{sent} calls in {time.monotonic() - begin:.1f} s; the last choice {word}")
        wait_for("every display holding the last choice", 15, lambda: all(
            v == expected for v in copy.last_matrices().values()) and len(
                copy.last_matrices()) == 3)
        wait_for("Displays saying so", 5, lambda: all(
            list(d["matrix"]) == expected and d["answering"] for d in copy.get("Displays")))
        # Neither a call nor one of the program's own restores ever wrote inside another
        # write's pause.
        closest = check_no_nesting(copy)
        note(f"{len(copy.writes())} matrix writes, the closest two {closest:.1f} ms apart")
        if copy.call("Quit") is not None:
            raise Failure("Quit failed")
        wait_for("the program to end", 10, lambda: copy.program.poll() is not None)
        if copy.saved_mode() != word:
            raise Failure(f"the file holds ColorMode={copy.saved_mode()}, the last choice {word}")
        note(f"deepest wait nesting seen: {nesting_seen(copy)}")
    finally:
        copy.close()
        shutil.rmtree(work, ignore_errors=True)


SCENARIOS = {"flood": flood, "burst": burst, "offline": offline, "exit": exit_keeps,
             "huge": huge, "small": small, "soak": soak}


def main():
    program_dir, scenario = sys.argv[1], sys.argv[2]
    try:
        SCENARIOS[scenario](program_dir)
    except Failure as failure:
        print(f"FAIL ({scenario}): {failure}", file=sys.stderr)
        return 1
    note(f"{scenario}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
