#!/usr/bin/env python3
"""bench_offline over the i2c back end: a fake /sys shaped like an NVIDIA machine (the adapter
scan runs at every search) laid over /sys in a private mount namespace, and the system-call shim
as the monitor, which goes away right after it was found. Prints bench_offline's line.

Needs root and unshare (as the end-to-end test of the i2c back end); exits 77 without them.
Usage: offline_i2c.py BUILD_DIR SECONDS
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


def inside(build, seconds):
    work = tempfile.mkdtemp(prefix="tintora-bench-i2c-")
    try:
        shim_dir = os.path.join(work, "shim")
        os.makedirs(shim_dir)
        sys_root = os.path.join(work, "sys")
        monitor_bus, _ = e2e_i2c.nvidia_machine(e2e_i2c.FakeSys(sys_root, shim_dir))
        with open(os.path.join(shim_dir, "edid.bin"), "wb") as f:
            f.write(e2e_i2c.edid(e2e_i2c.NAME))
        env = dict(os.environ, TINTORA_DDC_BACKEND="i2c",
                   LD_PRELOAD=os.path.join(build, "tests", "libtintora_i2c_shim.so"),
                   SHIM_DIR=shim_dir, SHIM_MONITOR_BUS=str(monitor_bus),
                   SHIM_OFFLINE=os.path.join(work, "offline"))
        subprocess.run(["mount", "--bind", sys_root, "/sys"], check=True)
        try:
            out = subprocess.run([os.path.join(build, "bench", "bench_offline"), str(seconds),
                                  "i2c"], env=env, capture_output=True, text=True, check=True)
        finally:
            subprocess.run(["umount", "/sys"], check=True)
        sys.stdout.write(out.stdout)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    build, seconds = sys.argv[1], int(sys.argv[2])
    if os.environ.get("TINTORA_BENCH_NAMESPACE") == "1":
        return inside(build, seconds)
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("offline_i2c: needs root and unshare for a private mount namespace over /sys",
              file=sys.stderr)
        return SKIP
    env = dict(os.environ, TINTORA_BENCH_NAMESPACE="1")
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), build, str(seconds)], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
