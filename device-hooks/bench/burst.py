#!/usr/bin/python3
"""Burst and idle benchmark of ombrix-device-hooks against a local fake devd.

Runs the daemon (as root) in a private mount namespace in which a temporary
folder covers /var/run, serves it a seqpacket socket at devd's path, then:
  * measures the daemon's CPU time over an idle period while connected;
  * sends a burst of event lines within one merge window and counts the hook
    runs, the CPU time spent and the peak resident memory.

usage: burst.py [--binary PATH] [--lines N] [--hooks N] [--idle SECONDS]
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return "?"


def read_available(fd, timeout):
    data = b""
    while select.select([fd], [], [], timeout)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        data += chunk
        timeout = 0.3
    return data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_binary = os.path.join(here, "..", "..", "build-hooks", "device-hooks",
                                  "ombrix-device-hooks")
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=default_binary)
    parser.add_argument("--lines", type=int, default=10000)
    parser.add_argument("--hooks", type=int, default=8)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zd-hooks-bench-")
    daemon = None
    try:
        run_dir = os.path.join(work, "run")
        hooks = os.path.join(work, "hooks")
        os.mkdir(run_dir)
        os.mkdir(hooks)
        for i in range(args.hooks):
            path = os.path.join(hooks, f"{i:02d}-hook")
            with open(path, "w") as f:
                f.write("#!/bin/sh\n:\n")
            os.chmod(path, 0o755)

        server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        server.bind(os.path.join(run_dir, "devd.seqpacket.pipe"))
        server.listen(4)

        daemon = subprocess.Popen(
            ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /var/run && exec "$@"',
             run_dir, os.path.abspath(args.binary), "--hooks-dir", hooks],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        client, _ = server.accept()
        print("start-up:", read_available(daemon.stderr.fileno(), 5).decode().strip())
        time.sleep(1.0)  # let the initial delivery pass

        idle_before = cpu_seconds(daemon.pid)
        switches_before = int(status_field(daemon.pid, "voluntary_ctxt_switches"))
        time.sleep(args.idle)
        idle_cpu = cpu_seconds(daemon.pid) - idle_before
        switches = int(status_field(daemon.pid, "voluntary_ctxt_switches")) - switches_before
        print(f"idle {args.idle:.0f} s while connected: CPU {idle_cpu:.3f} s, "
              f"{switches} wake-ups")

        rss_before = status_field(daemon.pid, "VmRSS")
        cpu_before = cpu_seconds(daemon.pid)
        started = time.monotonic()
        for i in range(args.lines):
            client.send(f"+pcm{i} at nid=3 on hdaa0\n".encode())
        sent_in = time.monotonic() - started
        out = read_available(daemon.stdout.fileno(), 3)
        runs = [l for l in out.decode().splitlines() if l.startswith("run ")]
        print(f"burst of {args.lines} lines sent in {sent_in * 1000:.0f} ms "
              f"({args.hooks} hooks): {len(runs)} hook runs")
        print(f"burst CPU {cpu_seconds(daemon.pid) - cpu_before:.3f} s; "
              f"RSS before {rss_before}, peak {status_field(daemon.pid, 'VmHWM')}")
        alive = daemon.poll() is None
        print("daemon still running:", alive)
        return 0 if alive else 1
    finally:
        if daemon is not None and daemon.poll() is None:
            daemon.send_signal(signal.SIGTERM)
            daemon.wait(5)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
