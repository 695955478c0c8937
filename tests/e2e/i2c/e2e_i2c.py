#!/usr/bin/env python3
"""The shipped tintora-ddc with the i2c back end against an emulated monitor.

The real system-call code runs: a private mount namespace lays a fake /sys (shaped like an AMD
machine with a DisplayPort monitor, a laptop panel and an SMBus controller; the same port with a
passive HDMI cable; a DisplayLink dock; an NVIDIA machine without connectors) over /sys, and an
LD_PRELOAD shim answers open, stat, ioctl (I2C_SLAVE, I2C_RDWR), read and write on /dev/i2c-* as
the monitor would (flock goes to real files, so another process can hold the bus). Needs root and
unshare; reports itself skipped (77) without them.
"""
import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
NAME = "Varnell TLX27"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def edid(name, serial=0x01020304):
    """A 128-byte EDID 1.4 base block with a name descriptor and a valid checksum."""
    e = bytearray(128)
    e[0:8] = bytes([0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00])
    v, r, n = (ord(c) - 0x40 for c in "VRN")
    e[8] = (v << 2) | (r >> 3)
    e[9] = ((r & 7) << 5) | n
    e[10], e[11] = 0x01, 0x27
    e[12:16] = serial.to_bytes(4, "little")
    e[16], e[17], e[18], e[19] = 12, 34, 1, 4
    e[20], e[21], e[22], e[23] = 0xA5, 60, 34, 120
    e[54:72] = bytes([0x56, 0x5E, 0x00, 0xA0, 0xA0, 0xA0, 0x29, 0x50, 0x30, 0x20, 0x35, 0x00,
                      0x55, 0x50, 0x21, 0x00, 0x00, 0x1A])

    def text(offset, tag, value):
        e[offset:offset + 5] = bytes([0, 0, 0, tag, 0])
        body = value.encode()[:13]
        body += b"\n" if len(body) < 13 else b""
        e[offset + 5:offset + 18] = body.ljust(13, b" ")

    text(72, 0xFC, name)
    text(90, 0xFF, "SN0001")
    e[108:126] = bytes([0, 0, 0, 0xFD, 0, 0x30, 0x4B, 0x1E, 0x8C, 0x3C, 0, 0x0A] + [0x20] * 6)
    e[127] = (256 - sum(e[:127]) % 256) % 256
    return bytes(e)


class FakeSys:
    """A sysfs tree as the kernel lays it out, with relative links, to be mounted at /sys."""

    def __init__(self, root, shim_dir):
        self.root = root
        self.shim_dir = shim_dir
        for d in ("class/drm", "bus/i2c/devices", "devices/pci0000:00", "module/i2c_dev"):
            os.makedirs(os.path.join(root, d), exist_ok=True)

    def write(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def link(self, rel, target_rel):
        path = os.path.join(self.root, rel)
        target = os.path.join(self.root, target_rel)
        os.symlink(os.path.relpath(target, os.path.dirname(path)), path)

    def pci(self, address, pci_class):
        rel = "devices/pci0000:00/" + address
        self.write(rel + "/class", pci_class + "\n")
        return rel

    def adapter(self, parent, bus, name):
        rel = f"{parent}/i2c-{bus}"
        self.write(rel + "/name", name + "\n")
        self.link(f"bus/i2c/devices/i2c-{bus}", rel)
        open(os.path.join(self.shim_dir, f"i2c-{bus}"), "wb").close()
        return rel

    def connector(self, gpu, name, status, edid_bytes=b"", ddc=None, aux=None, dpms="On",
                  enabled="enabled"):
        card = name.split("-")[0]
        rel = f"{gpu}/drm/{card}/{name}"
        self.write(rel + "/status", status + "\n")
        self.write(rel + "/edid", edid_bytes)
        self.write(rel + "/dpms", dpms + "\n")
        self.write(rel + "/enabled", enabled + "\n")
        if ddc is not None:
            self.link(rel + "/ddc", ddc)
        if aux is not None:
            self.adapter(rel, *aux)
        self.link("class/drm/" + name, rel)


def amd_machine(fake):
    """amdgpu: DP-1 carries the Varnell monitor over its AUX channel (i2c-9); its ddc link
    (i2c-4) does not reach it. A laptop panel on eDP-1 (i2c-6), the GPU's SMU (i2c-2), and the
    chipset's SMBus (i2c-0)."""
    fake.adapter(fake.pci("0000:00:14.0", "0x0c0500"), 0, "SMBus PIIX4 adapter port 0 at 0b00")
    gpu = fake.pci("0000:03:00.0", "0x030000")
    fake.adapter(gpu, 2, "AMDGPU SMU 0")
    ddc = fake.adapter(gpu, 4, "AMDGPU DM i2c hw bus 0")
    fake.connector(gpu, "card0-DP-1", "connected", edid(NAME), ddc=ddc,
                   aux=(9, "AMDGPU DM aux hw bus 0"))
    fake.connector(gpu, "card0-HDMI-A-1", "disconnected")
    fake.connector(gpu, "card0-eDP-1", "connected", edid("Panel 14"),
                   aux=(6, "AMDGPU DM aux hw bus 2"))
    return 9, [0, 2, 4, 6]


def passive_cable_machine(fake):
    """amdgpu, a DisplayPort port with a passive DP-to-HDMI cable: the AUX channel (i2c-9)
    reaches nothing, the port's ddc link (i2c-4, DDC in i2c mode) reaches the monitor."""
    fake.adapter(fake.pci("0000:00:14.0", "0x0c0500"), 0, "SMBus PIIX4 adapter port 0 at 0b00")
    gpu = fake.pci("0000:03:00.0", "0x030000")
    fake.adapter(gpu, 2, "AMDGPU SMU 0")
    fake.adapter(gpu, 3, "AMDGPU DM i2c OEM bus")
    ddc = fake.adapter(gpu, 4, "AMDGPU DM i2c hw bus 0")
    fake.connector(gpu, "card0-DP-1", "connected", edid(NAME), ddc=ddc,
                   aux=(9, "AMDGPU DM aux hw bus 0"))
    return 4, [0, 2, 3]


def displaylink_machine(fake):
    """A DisplayLink dock: evdi's connector card1-DVI-I-1, its ddc link to the "DisplayLink I2C
    Adapter" under the evdi platform device, which answers DDC/CI but no EDID; an Intel GPU with
    nothing plugged in beside it."""
    fake.adapter(fake.pci("0000:00:1f.4", "0x0c0500"), 0, "SMBus I801 adapter at efa0")
    gpu = fake.pci("0000:00:02.0", "0x030000")
    gmbus = fake.adapter(gpu, 3, "i915 gmbus dpb")
    fake.connector(gpu, "card0-HDMI-A-1", "disconnected", ddc=gmbus)
    evdi = "devices/platform/evdi.0"
    os.makedirs(os.path.join(fake.root, evdi))
    ddc = fake.adapter(evdi, 12, "DisplayLink I2C Adapter")
    fake.connector(evdi, "card1-DVI-I-1", "connected", edid(NAME), ddc=ddc)
    return 12, [0, 3]


def with_extension(base, good=True):
    """The base block announcing one extension, and a CTA extension (its checksum spoiled
    unless good)."""
    e = bytearray(base)
    e[126] = 1
    e[127] = (256 - sum(e[:127]) % 256) % 256
    ext = bytearray(128)
    ext[0], ext[1] = 0x02, 0x03
    ext[127] = (256 - sum(ext[:127]) % 256) % 256
    if not good:
        ext[127] ^= 0x5A
    return bytes(e + ext)


def mst_machine(fake):
    """An MST dock on an Intel GPU: the Varnell monitor behind it on card0-DP-5, which has
    neither an AUX child nor a ddc link; its DPMST adapter is i2c-11."""
    fake.adapter(fake.pci("0000:00:1f.4", "0x0c0500"), 0, "SMBus I801 adapter at efa0")
    gpu = fake.pci("0000:00:02.0", "0x030000")
    fake.connector(gpu, "card0-DP-1", "disconnected", aux=(7, "AUX B/port B"))
    fake.connector(gpu, "card0-DP-5", "connected", edid(NAME))
    fake.adapter(gpu, 11, "DPMST")
    return 11, [0, 7]


def mst_dropped_extension_machine(fake):
    """The same dock; the monitor's extension block is bad, so the kernel shows its base block
    in sysfs with no extension (bytes 126 and 127 rewritten) while the bus gives the original."""
    bus, never = mst_machine(fake)
    with open(os.path.join(fake.shim_dir, "edid.bin"), "wb") as f:
        f.write(with_extension(edid(NAME), good=False))
    return bus, never


def unknown_status_machine(fake):
    """A driver without hot-plug detection on the port: its status is "unknown"."""
    gpu = fake.pci("0000:00:02.0", "0x030000")
    ddc = fake.adapter(gpu, 3, "i915 gmbus dpb")
    fake.connector(gpu, "card0-HDMI-A-1", "unknown", edid(NAME), ddc=ddc)
    return 3, []


SECOND = edid(NAME, serial=0x05060708)


def hybrid_machine(fake):
    """A hybrid laptop: a Varnell monitor on the Intel GPU's HDMI port (i2c-3), another on a
    connector of NVIDIA's driver, whose sysfs shows its EDID but no ddc link; the monitor
    answers on the NVIDIA GPU's second adapter (i2c-6)."""
    fake.adapter(fake.pci("0000:00:1f.4", "0x0c0500"), 0, "SMBus I801 adapter at efa0")
    igpu = fake.pci("0000:00:02.0", "0x030000")
    ddc = fake.adapter(igpu, 3, "i915 gmbus dpb")
    fake.connector(igpu, "card0-HDMI-A-1", "connected", edid(NAME), ddc=ddc)
    dgpu = fake.pci("0000:01:00.0", "0x030000")
    os.makedirs(os.path.join(fake.root, "module/nvidia"))
    fake.adapter(dgpu, 5, "NVIDIA i2c adapter 1 at 1:00.0")
    fake.adapter(dgpu, 6, "NVIDIA i2c adapter 3 at 1:00.0")
    fake.connector(dgpu, "card1-DP-1", "connected", SECOND)
    with open(os.path.join(fake.shim_dir, "edid2.bin"), "wb") as f:
        f.write(SECOND)
    return "3,6", [0]


def nvidia_machine(fake):
    """NVIDIA's proprietary driver on a GPU that shows as a 3D controller (0x030200): no
    connectors, three adapters on the GPU, the monitor on the second, I2C_RDWR refused (EINVAL);
    an SMBus and a DesignWare controller beside them."""
    fake.adapter(fake.pci("0000:00:1f.4", "0x0c0500"), 0, "SMBus I801 adapter at efa0")
    fake.adapter(fake.pci("0000:00:15.0", "0x118000") + "/i2c_designware.0", 4,
                 "Synopsys DesignWare I2C adapter")
    gpu = fake.pci("0000:01:00.0", "0x030200")  # a 3D controller
    os.makedirs(os.path.join(fake.root, gpu, "drm/card0"))
    os.makedirs(os.path.join(fake.root, "module/nvidia"))
    fake.link("class/drm/card0", gpu + "/drm/card0")
    fake.adapter(gpu, 1, "NVIDIA i2c adapter 1 at 1:00.0")
    fake.adapter(gpu, 2, "NVIDIA i2c adapter 3 at 1:00.0")
    fake.adapter(gpu, 3, "NVIDIA i2c adapter 5 at 1:00.0")
    return 2, [0, 4]


class Machine:
    def __init__(self, work, program, shim, shape):
        self.program = program
        self.shim = shim
        self.dir = tempfile.mkdtemp(dir=work, prefix=shape.__name__ + "-")
        self.shim_dir = os.path.join(self.dir, "shim")
        os.makedirs(self.shim_dir)
        self.sys = os.path.join(self.dir, "sys")
        self.monitor_bus, self.never = shape(FakeSys(self.sys, self.shim_dir))
        if not os.path.exists(os.path.join(self.shim_dir, "edid.bin")):
            with open(os.path.join(self.shim_dir, "edid.bin"), "wb") as f:
                f.write(edid(NAME))
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home)

    def __enter__(self):
        subprocess.run(["mount", "--bind", self.sys, "/sys"], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "/sys"], check=True)

    def calls(self):
        path = os.path.join(self.shim_dir, "calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def clear(self):
        for name in ("calls",):
            path = os.path.join(self.shim_dir, name)
            if os.path.exists(path):
                os.remove(path)
        log = os.path.join(os.path.dirname(self.program), "IIC_Log.txt")
        if os.path.exists(log):
            os.remove(log)

    def log(self):
        with open(os.path.join(os.path.dirname(self.program), "IIC_Log.txt")) as f:
            return f.read().splitlines()

    def run(self, *args, **shim):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": self.home,
               "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
               "TINTORA_DDC_BACKEND": "i2c", "LD_PRELOAD": self.shim,
               "SHIM_DIR": self.shim_dir, "SHIM_MONITOR_BUS": str(self.monitor_bus)}
        env.update({k: str(v) for k, v in shim.items()})
        started = time.monotonic()
        p = subprocess.run([self.program, *args], env=env, capture_output=True, text=True,
                           timeout=60)
        return p.returncode, p.stdout, p.stderr, time.monotonic() - started

    def untouched(self):
        calls = self.calls()
        for bus in self.never:
            opened = [c for c in calls if c.startswith(f"open /dev/i2c-{bus}")]
            check(not opened, f"/dev/i2c-{bus} must never be opened: {opened}")


def framed(message):
    """The bytes a DDC/CI write puts on the bus after the slave address."""
    packet = [0x51, 0x80 | len(message), *message]
    checksum = 0x6E
    for b in packet:
        checksum ^= b
    return " ".join(f"{b:02X}" for b in packet + [checksum])


PROBE = None  # set below: the brightness request the enumeration asks a candidate bus


def ddc_writes(calls, bus):
    """The DDC/CI writes on the bus, without the enumeration's brightness probe."""
    return [c for c in calls if c.startswith(f"write /dev/i2c-{bus} 0x37 ") and
            not c.endswith(PROBE)]


def bus_file_age(m, bus):
    return time.time() - os.stat(os.path.join(m.shim_dir, f"i2c-{bus}")).st_ctime


def wait_older(m, bus, seconds):
    """Waits until the bus's device node is older than seconds (a state, not a fixed sleep)."""
    deadline = time.monotonic() + 30
    while bus_file_age(m, bus) < seconds:
        check(time.monotonic() < deadline, "the device node never grew old")
        time.sleep(0.05)


def remake_node(m, bus):
    """The device node is made anew, as at a re-plug."""
    path = os.path.join(m.shim_dir, f"i2c-{bus}")
    os.remove(path)
    open(path, "wb").close()


def amd_scenarios(m):
    bus = m.monitor_bus

    # Detection: the AUX channel, never the ddc link, the panel, the SMU or the SMBus.
    m.clear()
    status, out, err, _ = m.run("detect")
    print("--- tintora-ddc detect (AMD, DisplayPort) ---\n" + out + err)
    check(status == 0, f"detect failed: {err}")
    check(re.search(rf"^\* 0  handle 0x12C0{bus:04X}  .*name \"{NAME}\".*DDC/CI answers$", out,
                    re.M), out)
    check(f"card0-DP-1: i2c-{bus} \"AMDGPU DM aux hw bus 0\" (AUX channel) /dev/i2c-{bus}, "
          f"accessible; EDID \"{NAME}\"; DDC/CI answered; in use" in out, out)
    check("card0-eDP-1: i2c-6 \"AMDGPU DM aux hw bus 2\" /dev/i2c-6; EDID not read; laptop "
          "panel: never sent DDC/CI" in out, out)
    m.untouched()

    # A preset goes to the monitor's bus with exactly the bytes the tool computed.
    m.clear()
    status, out, err, _ = m.run("preset", "7")
    check(status == 0, f"preset failed: {err}")
    sent = re.search(r"^Values sent[^:]*:(.*)$", out, re.M)
    check(sent is not None, out)
    values = [int(v) for v in re.findall(r"\d+", sent.group(1))]
    check(len(values) == 9, out)
    message = [0x03, 0xFE, 0x08, 0x00, 0x05]
    for v in values:
        message += [v >> 8, v & 0xFF]
    writes = ddc_writes(m.calls(), bus)
    check(writes == [f"write /dev/i2c-{bus} 0x37 : {framed(message)}"], writes)
    check(any(c.startswith(f"rdwr /dev/i2c-{bus}") for c in m.calls()), "no I2C_RDWR transfer")
    m.untouched()

    # A sensor read from a monitor that needs 45 ms to answer and doubles its 0x6E every
    # second reply: the values arrive whole, and the log shows the replies undoubled.
    m.clear()
    status, out, err, _ = m.run("sensor", SHIM_REPLY_DELAY_MS=45, SHIM_DOUBLE_SOURCE=1)
    check(status == 0, f"sensor failed: {err}\n{m.calls()}")
    check(out.strip() == "R = 1234, G = 2345, B = 3456, L = 4567 (456.7 lux)", out)
    check(any("6E doubled" in c for c in m.calls()), "the monitor never doubled its 0x6E")
    reads = [line for line in m.log() if " READ " in line and " rc=0 " in line]
    check(len(reads) == 4 and all(line.split(" : ")[1].startswith("6E 87 02 00 FE 0C")
                                  for line in reads), reads)
    m.untouched()

    # A kernel driver bound to 0x37: I2C_RDWR claims no address and reaches the monitor; where
    # the driver refuses I2C_RDWR (EINVAL), I2C_SLAVE fails with EBUSY and I2C_SLAVE_FORCE is
    # used, said in the log.
    m.clear()
    status, out, err, _ = m.run("brightness", "20", SHIM_EBUSY=1)
    check(status == 0, f"brightness with EBUSY failed: {err}")
    calls = m.calls()
    check(not any(" EBUSY" in c or " force" in c for c in calls), calls)
    check(f"write /dev/i2c-{bus} 0x37 : {framed([0x03, 0x10, 0x00, 20])}" in calls, calls)
    m.clear()
    status, out, err, _ = m.run("brightness", "21", SHIM_EBUSY=1, SHIM_NO_RDWR=1)
    check(status == 0, f"brightness with EBUSY, no I2C_RDWR failed: {err}")
    calls = m.calls()
    check(f"rdwr /dev/i2c-{bus} EINVAL" in calls, calls)
    check(f"slave /dev/i2c-{bus} 0x37 EBUSY" in calls, calls)
    check(f"slave /dev/i2c-{bus} 0x37 force" in calls, calls)
    check(f"write /dev/i2c-{bus} 0x37 : {framed([0x03, 0x10, 0x00, 21])}" in calls, calls)
    check(any(" NOTE " in line and "I2C_SLAVE_FORCE" in line for line in m.log()), m.log())
    check(any(" NOTE " in line and "refuses I2C_RDWR" in line for line in m.log()), m.log())

    # DP AUX passes a time-out up: the write is tried again and goes through.
    m.clear()
    status, out, err, _ = m.run("brightness", "25", SHIM_WRITE_ERRNO="110:1")
    check(status == 0, f"brightness after ETIMEDOUT failed: {err}\n{m.calls()}")
    calls = m.calls()
    check(f"write /dev/i2c-{bus} 0x37 errno 110 : {framed([0x03, 0x10, 0x00, 25])}" in calls,
          calls)
    check(f"write /dev/i2c-{bus} 0x37 : {framed([0x03, 0x10, 0x00, 25])}" in calls, calls)
    check(any(" NOTE " in line and "ETIMEDOUT" in line for line in m.log()), m.log())

    # A node made a moment ago that udev has not granted yet: no permission problem is told,
    # and once it is granted the command goes through.
    m.clear()
    remake_node(m, bus)
    status, out, err, _ = m.run("detect", SHIM_DENY_YOUNG_MS=2500)
    age = bus_file_age(m, bus)
    if age < 2.5:  # every open was refused while the node was young
        check("not accessible yet (EACCES, the device is" in out, out)
    if age < 3.0:  # within the grace: no permission problem yet
        check("no permission" not in err, err)
    wait_older(m, bus, 2.5)
    m.clear()
    status, out, err, _ = m.run("brightness", "26", SHIM_DENY_YOUNG_MS=2500)
    check(status == 0, f"brightness once granted failed: {err}")

    # No permission on the device: the user is told which device and what to do.
    m.clear()
    wait_older(m, bus, 3.2)
    status, out, err, _ = m.run("brightness", "20", SHIM_DENY=bus)
    check(status == 1, f"brightness without permission: status {status}")
    check(f"no permission to use /dev/i2c-{bus}." in err and "group i2c" in err, err)
    check(any(" NOTE " in line and "no permission" in line for line in m.log()), m.log())
    m.untouched()  # a monitor found but not usable is no reason to scan other adapters

    # Another program holds the bus for 1 s: the tool waits for it and then writes.
    m.clear()
    holder = hold_bus(m, bus, 1.0)
    status, out, err, took = m.run("brightness", "30")
    holder.wait(timeout=30)
    check(status == 0, f"brightness while locked failed: {err}")
    check(took >= 0.9, f"the tool did not wait for the lock ({took:.2f} s)")
    check(f"write /dev/i2c-{bus} 0x37 : {framed([0x03, 0x10, 0x00, 30])}" in m.calls(),
          m.calls())


def passive_cable_scenarios(m):
    bus = m.monitor_bus
    m.clear()
    status, out, err, _ = m.run("detect")
    print("--- tintora-ddc detect (AMD, DisplayPort port with a passive HDMI cable) ---\n" + out +
          err)
    check(status == 0, f"detect failed: {err}")
    check(re.search(rf"^\* 0  handle 0x12C0{bus:04X}  .*name \"{NAME}\".*DDC/CI answers$", out,
                    re.M), out)
    check("card0-DP-1: i2c-9 \"AMDGPU DM aux hw bus 0\" (AUX channel) /dev/i2c-9, accessible; "
          f"EDID \"{NAME}\"; DDC/CI no answer\n" in out, out)
    check(f"card0-DP-1: i2c-4 \"AMDGPU DM i2c hw bus 0\" (ddc link) /dev/i2c-4, accessible; "
          f"EDID \"{NAME}\"; DDC/CI answered; in use" in out, out)
    m.untouched()
    m.clear()
    status, out, err, _ = m.run("preset", "2")
    check(status == 0, err)
    writes = [c for c in m.calls() if c.startswith("write /dev/i2c-") and " 0x37 " in c and
              not c.endswith(PROBE)]
    check(len(writes) == 1 and writes[0].startswith("write /dev/i2c-4 0x37 : 51 97 03 FE 08"),
          writes)
    m.untouched()


def displaylink_scenarios(m):
    bus = m.monitor_bus
    m.clear()
    status, out, err, _ = m.run("detect")
    print("--- tintora-ddc detect (DisplayLink dock) ---\n" + out + err)
    check(status == 0, f"detect failed: {err}")
    check(re.search(rf"^\* 0  handle 0x12C0{bus:04X}  .*name \"{NAME}\".*DDC/CI answers$", out,
                    re.M), out)
    check(f"card1-DVI-I-1: i2c-{bus} \"DisplayLink I2C Adapter\" (ddc link) /dev/i2c-{bus}, "
          f"accessible; EDID \"{NAME}\"; DDC/CI answered; in use" in out, out)
    m.untouched()
    m.clear()
    status, out, err, _ = m.run("sensor")
    check(status == 0, err)
    check(out.strip() == "R = 1234, G = 2345, B = 3456, L = 4567 (456.7 lux)", out)
    # The EDID came from the connector: nothing was read at 0x50.
    check(not any(" 0x50 " in c for c in m.calls()), m.calls())


def nvidia_scenarios(m):
    m.clear()
    status, out, err, _ = m.run("detect")
    print("--- tintora-ddc detect (NVIDIA proprietary driver) ---\n" + out + err)
    check(status == 0, f"detect failed: {err}")
    check(re.search(rf"^\* 0  handle 0x12C0{m.monitor_bus:04X}  .*name \"{NAME}\"", out, re.M),
          out)
    check("(adapter scan): i2c-1 \"NVIDIA i2c adapter 1 at 1:00.0\" /dev/i2c-1, accessible; "
          "EDID none" in out, out)
    m.untouched()
    m.clear()
    status, out, err, _ = m.run("brightness", "40", SHIM_NO_RDWR=1)
    check(status == 0, err)
    check(f"write /dev/i2c-{m.monitor_bus} 0x37 : {framed([0x03, 0x10, 0x00, 40])}" in m.calls(),
          m.calls())
    check(f"slave /dev/i2c-{m.monitor_bus} 0x37" in m.calls(), m.calls())

    # NVIDIA's driver answering on no adapter: the module option and where it goes.
    m.clear()
    status, out, err, _ = m.run("detect", SHIM_MONITOR_BUS=99)
    print("--- tintora-ddc detect (NVIDIA, nothing answers) ---\n" + out + err)
    check("NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100" in out and
          "/etc/modprobe.d/" in out, out)


PROBE = framed([0x01, 0x10])


def case(m, title, *preset_args, **shim):
    """One row of the real desks: detect and preset 6 as the user runs them, printed for the
    record; the calls and the log are those of the preset."""
    m.clear()
    detect = m.run("detect", **shim)
    m.clear()
    preset = m.run("preset", "6", *preset_args, **shim)
    print(f"=== {title}\n$ tintora-ddc detect\n{detect[1]}{detect[2]}(exit {detect[0]})\n"
          f"$ tintora-ddc preset 6 {' '.join(preset_args)}\n{preset[1]}{preset[2]}"
          f"(exit {preset[0]}, {preset[3]:.1f} s)")
    return detect, preset


def set_attr(m, connector, name, value):
    with open(os.path.join(m.sys, "class/drm", connector, name), "w") as f:
        f.write(value + "\n")


def hold_bus(m, bus, seconds):
    """Another program (as a desktop's power daemon does) holds the bus device's lock."""
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import fcntl, sys, time\n"
         "f = open(sys.argv[1], 'rb')\n"
         "fcntl.flock(f, fcntl.LOCK_EX)\n"
         "print('locked', flush=True)\n"
         f"time.sleep({seconds})\n",
         os.path.join(m.shim_dir, f"i2c-{bus}")], stdout=subprocess.PIPE, text=True)
    check(holder.stdout.readline().strip() == "locked", "the other program did not lock")
    return holder


def real_desk_scenarios(m):
    """The AMD desk: a monitor that does not answer DDC/CI, asleep, a lost reply, a slow
    monitor, another program holding the bus, a node udev has not granted yet."""
    bus = m.monitor_bus
    advice = ("the monitor on card0-DP-1 does not answer DDC/CI: switch DDC/CI on in its "
              "on-screen menu.")
    detect, preset = case(m, "1. the EDID answers, DDC/CI does not", SHIM_DDC_SILENT=1)
    check(detect[0] == 0 and "DDC/CI no answer" in detect[1] and advice in detect[2], detect)
    check(preset[0] == 1 and advice in preset[2], preset)

    set_attr(m, "card0-DP-1", "dpms", "Off")
    detect, preset = case(m, "1. the same, the connector's dpms Off", SHIM_DDC_SILENT=1)
    asleep = "the monitor on card0-DP-1 is asleep or switched off"
    check(asleep in detect[2] and preset[0] == 1 and asleep in preset[2], preset)
    set_attr(m, "card0-DP-1", "dpms", "On")
    set_attr(m, "card0-DP-1", "enabled", "disabled")
    detect, preset = case(m, "1. the same, the connector not enabled", SHIM_DDC_SILENT=1)
    check(preset[0] == 1 and asleep in preset[2], preset)
    set_attr(m, "card0-DP-1", "enabled", "enabled")

    # 11. A reply lost once is a transient: the command goes through.
    detect, preset = case(m, "11. one lost reply", SHIM_LOSE_REPLY=1)
    check("DDC/CI answers" in detect[1] and preset[0] == 0, (detect, preset))
    m.clear()
    status, out, err, _ = m.run("sensor", SHIM_LOSE_REPLY=2)
    check(status == 0 and out.startswith("R = 1234"), (out, err))
    check(any("reply lost" in c for c in m.calls()), m.calls())

    # 5. A monitor that needs 120 ms: the pause grows, and the reads arrive.
    detect, preset = case(m, "5. a monitor that needs 120 ms before its reply",
                          SHIM_REPLY_DELAY_MS=120)
    check("DDC/CI answers" in detect[1] and preset[0] == 0, detect)
    m.clear()
    status, out, err, _ = m.run("sensor", SHIM_REPLY_DELAY_MS=120)
    check(status == 0 and out.strip() == "R = 1234, G = 2345, B = 3456, L = 4567 (456.7 lux)",
          (out, err, m.calls()))

    # 3. Another program holds the bus for 25 s: the tool gives up within 10 s and names it.
    holder = hold_bus(m, bus, 25)
    try:
        with open(f"/proc/{holder.pid}/comm") as f:
            name = f.read().strip()
        detect, preset = case(m, "3. another program holds the bus for 25 s")
        held = f"/dev/i2c-{bus} (process {holder.pid}, {name}) is in use by another program"
        check(preset[0] == 1 and held in preset[2], preset)
        # A bounded number of tries (every 50 ms for 3 s, then none), whatever the machine's
        # speed: the tool gives up well within 10 s. The enumeration opens the bus twice.
        tries = [c for c in m.calls() if c == f"open /dev/i2c-{bus}"]
        check(len(tries) <= 3000 // 50 + 1 + 2, f"{len(tries)} tries at the held bus")
        check(not any(c.startswith(f"write /dev/i2c-{bus} 0x37") for c in m.calls()), m.calls())
    finally:
        holder.kill()
        holder.wait()

    # 7. A node made a moment ago: the command waits out udev's grace and goes through.
    remake_node(m, bus)
    detect, preset = case(m, "7. a node udev has not granted yet", SHIM_DENY_YOUNG_MS=2500)
    check(preset[0] == 0 and "Matrix written to display 0" in preset[1], preset)

    # 9. No permission: the advice says what the shipped rule gives and what works elsewhere.
    wait_older(m, bus, 3.2)
    detect, preset = case(m, "9. no permission on the bus", SHIM_DENY=bus)
    check(preset[0] == 1 and f"no permission to use /dev/i2c-{bus}." in preset[2] and
          "active local session" in preset[2] and "sudo groupadd --system i2c" in preset[2],
          preset)
    m.untouched()


def nothing_done_scenarios(m):
    """6. A DisplayLink dock whose service is not running: transfers "done" with nothing sent."""
    detect, preset = case(m, "6. DisplayLink without its service", SHIM_NOTHING_DONE=1)
    check(preset[0] == 1 and "Matrix written" not in preset[1], preset)
    check("no display bus reaches the monitor on card1-DVI-I-1" in preset[2], preset)
    check(any(" NOTE " in line and "handled 0 of 1 messages" in line for line in m.log()),
          m.log())


def mst_scenarios(m):
    """2. A sink behind an MST hub that takes the EDID offset only with its read, and an MST
    sideband that stalls."""
    bus = m.monitor_bus
    detect, preset = case(m, "2. MST sink that needs the offset and the read in one transfer",
                          SHIM_OFFSET_WITH_READ=1)
    check(re.search(rf"^\* 0  handle 0x12C0{bus:04X}  .*name \"{NAME}\"", detect[1], re.M),
          detect)
    check(preset[0] == 0, preset)
    m.clear()
    m.run("detect", SHIM_OFFSET_WITH_READ=1)
    check(f"rdwr /dev/i2c-{bus} 2 message(s)" in m.calls(), m.calls())
    m.untouched()

    detect, preset = case(m, "2. MST sideband that stalls 4 s and fails", SHIM_STALL_MS=4000)
    # One stalled write and no second try: the command ends within 6 s (4 s in the kernel).
    check(preset[0] == 1, preset)
    stalls = [c for c in m.calls() if c.startswith(f"write /dev/i2c-{bus} 0x37 EIO after")]
    check(len(stalls) == 1, stalls)


def mst_dropped_extension_scenarios(m):
    detect, preset = case(m, "2. MST, the kernel dropped a bad extension")
    check("Displays found: 1\n" in detect[1], detect)
    check(preset[0] == 0, preset)


def unknown_status_scenarios(m):
    detect, preset = case(m, "8. connector status unknown")
    check(preset[0] == 0 and "Matrix written to display 0" in preset[1], preset)


def hybrid_scenarios(m):
    detect, preset = case(m, "4. hybrid laptop: Intel HDMI and NVIDIA", "--all")
    check(re.search(r"^\* 0  handle 0x12C00003 ", detect[1], re.M) and
          re.search(r"^\+ 1  handle 0x12C00006 ", detect[1], re.M), detect)
    check(preset[0] == 0 and "Matrix written to display 0" in preset[1] and
          "Matrix written to display 1" in preset[1], preset)
    writes = [c.split(" ")[1] for c in ddc_writes(m.calls(), 3) + ddc_writes(m.calls(), 6)]
    check(writes == ["/dev/i2c-3", "/dev/i2c-6"], writes)
    m.untouched()

    # 10. Each display's own problem: both buses refused, each named.
    detect, preset = case(m, "10. both monitors' buses without permission", "--all",
                          SHIM_DENY="3,6")
    check(preset[0] == 1 and "no permission to use /dev/i2c-3." in preset[2] and
          "no permission to use /dev/i2c-6." in preset[2], preset)


def inside(args):
    work = tempfile.mkdtemp(prefix="tintora-i2c-e2e-")
    try:
        bin_dir = os.path.join(work, "bin")
        shutil.copytree(args.program_dir, bin_dir, symlinks=True)
        program = os.path.join(bin_dir, "tintora-ddc")
        for shape, scenarios in ((amd_machine, amd_scenarios),
                                 (amd_machine, real_desk_scenarios),
                                 (passive_cable_machine, passive_cable_scenarios),
                                 (displaylink_machine, displaylink_scenarios),
                                 (displaylink_machine, nothing_done_scenarios),
                                 (mst_machine, mst_scenarios),
                                 (mst_dropped_extension_machine, mst_dropped_extension_scenarios),
                                 (unknown_status_machine, unknown_status_scenarios),
                                 (hybrid_machine, hybrid_scenarios),
                                 (nvidia_machine, nvidia_scenarios)):
            with Machine(work, program, args.shim, shape) as m:
                scenarios(m)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program-dir", required=True)
    parser.add_argument("--shim", required=True)
    args = parser.parse_args()
    if os.environ.get("TINTORA_I2C_E2E_NAMESPACE") == "1":
        return inside(args)
    if os.geteuid() != 0:
        print("SKIP: needs root for a private mount namespace over /sys")
        return SKIP
    unshare = shutil.which("unshare")
    if unshare is None:
        print("SKIP: unshare not found")
        return SKIP
    env = dict(os.environ, TINTORA_I2C_E2E_NAMESPACE="1")
    return subprocess.run([unshare, "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "--program-dir", args.program_dir,
                           "--shim", args.shim], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
