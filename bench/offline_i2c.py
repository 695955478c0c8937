#!/usr/bin/env python3
"""bench_offline over the i2c back end: a fake /sys laid over /sys in a private mount namespace,
and the system-call shim as the monitor. Prints bench_offline's line. Cases:

  offline  an NVIDIA machine (the adapter scan runs at every search); the monitor goes away right
           after it was found
  held     the AMD desk; right after the monitor was found another program (as a desktop's power
           daemon does) holds the monitor's bus lock for 25 s: the measured window is those 25 s
           (the normal polls outside it sleep plainly between request and reply, as they must)
  stall    the MST dock; right after the monitor was found every transfer to it stalls 4 s and
           then fails with EIO, as a stalling sideband does

Needs root and unshare (as the end-to-end test of the i2c back end); exits 77 without them.
Usage: offline_i2c.py BUILD_DIR SECONDS [offline|held|stall]   (held: at most 25 s)
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "i2c"))
import e2e_i2c  # noqa: E402  (the fake sysfs and the EDID of the end-to-end test)

SKIP = 77
HOLD_SECONDS = 25
STALL_MS = 4000

# Waits for the trigger file, holds the bus device's lock, lets it go.
HOLDER = """import fcntl, os, sys, time
trigger, device, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
while not os.path.exists(trigger):
    time.sleep(0.01)
f = open(device, "rb")
fcntl.flock(f, fcntl.LOCK_EX)
time.sleep(seconds)
"""


def inside(build, seconds, case):
    work = tempfile.mkdtemp(prefix="tintora-bench-i2c-")
    holder = None
    try:
        shim_dir = os.path.join(work, "shim")
        os.makedirs(shim_dir)
        sys_root = os.path.join(work, "sys")
        shape = {"offline": e2e_i2c.nvidia_machine, "held": e2e_i2c.amd_machine,
                 "stall": e2e_i2c.mst_machine}[case]
        monitor_bus, _ = shape(e2e_i2c.FakeSys(sys_root, shim_dir))
        with open(os.path.join(shim_dir, "edid.bin"), "wb") as f:
            f.write(e2e_i2c.edid(e2e_i2c.NAME))
        trigger = os.path.join(work, "trigger")
        env = dict(os.environ, TINTORA_DDC_BACKEND="i2c",
                   LD_PRELOAD=os.path.join(build, "tests", "libtintora_i2c_shim.so"),
                   SHIM_DIR=shim_dir, SHIM_MONITOR_BUS=str(monitor_bus))
        if case == "offline":
            env["SHIM_OFFLINE"] = trigger
        else:
            env["BENCH_TRIGGER"] = trigger
        if case == "stall":
            env.update(SHIM_STALL_MS=str(STALL_MS), SHIM_STALL_WHILE=trigger)
        if case == "held":
            seconds = min(seconds, HOLD_SECONDS)
            # Held a little past the window, which starts a moment after the trigger.
            holder = subprocess.Popen([sys.executable, "-c", HOLDER, trigger,
                                       os.path.join(shim_dir, f"i2c-{monitor_bus}"),
                                       str(HOLD_SECONDS + 2)])
        subprocess.run(["mount", "--bind", sys_root, "/sys"], check=True)
        try:
            out = subprocess.run([os.path.join(build, "bench", "bench_offline"), str(seconds),
                                  "i2c"], env=env, capture_output=True, text=True, check=True)
        finally:
            subprocess.run(["umount", "/sys"], check=True)
        name, *figures = out.stdout.split()
        print(" ".join([name.replace("_i2c", f"_i2c_{case}"), *figures]))
        return 0
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    build, seconds = sys.argv[1], int(sys.argv[2])
    case = sys.argv[3] if len(sys.argv) > 3 else "offline"
    if os.environ.get("TINTORA_BENCH_NAMESPACE") == "1":
        return inside(build, seconds, case)
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("offline_i2c: needs root and unshare for a private mount namespace over /sys",
              file=sys.stderr)
        return SKIP
    env = dict(os.environ, TINTORA_BENCH_NAMESPACE="1")
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), build, str(seconds), case],
                          env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
