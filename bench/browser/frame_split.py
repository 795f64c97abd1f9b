#!/usr/bin/env python3
"""Where the slowest frames of the grid scroll benchmark went.

Runs BM_GridScrollScreenPerFramePaintedInWindow at each size tag given while perf samples the
main thread every 0.25 ms of its CPU time, and splits each slow frame's wall time into:

  sampled      CPU time the main thread was seen using: its own work;
  not sampled  time its CPU clock ran on with no sample taken: on a virtual machine, time the
               host did not run the virtual CPU, which the guest still counts as the thread's;
  off CPU      wall time less the thread's CPU time: it slept, or waited for a core.

A frame slow for its own work has much sampled time; one slowed by the machine has little.

Needs perf (Debian's linux-perf, with perf_event_paranoid at 1 or below, or root) and a
display: xvfb-run -a -s "-screen 0 1920x1080x24" bench/browser/frame_split.py build 0 2
"""

import bisect
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PERIOD_MS = 0.25


def run(build, tag, work):
    frames_log = os.path.join(work, f"frames-{tag}.txt")
    data = os.path.join(work, f"perf-{tag}.data")
    env = dict(os.environ, LUMORA_BENCH_FRAMES="1")
    bench = os.path.join(build, "bench", "browser", "bench_grid")
    with open(frames_log, "w") as log:
        proc = subprocess.Popen([bench, f"--benchmark_filter=PaintedInWindow/{tag}/", "--benchmark_min_time=3"],
                                env=env, stdout=subprocess.PIPE, stderr=log, text=True)
        time.sleep(0.3)
        perf = subprocess.Popen(["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-e", "cpu-clock",
                                 "-c", str(int(PERIOD_MS * 1e6)), "-t", str(proc.pid), "-o", data],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        summary = proc.communicate()[0]
    perf.send_signal(signal.SIGINT)
    perf.wait()
    script = subprocess.run(["perf", "script", "-i", data, "-F", "time"], capture_output=True, text=True).stdout
    samples = sorted(float(m[1]) for m in re.finditer(r"([\d.]+):", script))
    return summary, frames_log, samples


def report(tag, summary, frames_log, samples, shown=5):
    lines = open(frames_log).read().splitlines()
    # The benchmark library calls the benchmark a few times; it reports the last call.
    last = max(i for i, line in enumerate(lines) if line.startswith("setup made"))
    frames = []
    for line in lines[last:]:
        m = re.match(r"frame (\d+) ([\d.]+) ms wall ([\d.]+) ms cpu .* (\d+) pictures started.* at ([\d.]+) s", line)
        if m:
            wall, cpu, start = float(m[2]), float(m[3]), float(m[5])
            seen = bisect.bisect_right(samples, start + wall / 1000) - bisect.bisect_left(samples, start)
            frames.append((wall, cpu, seen * PERIOD_MS, int(m[1]), int(m[4])))
    if not frames:
        print(f"tag {tag}: no frames logged\n{summary}")
        return
    walls = sorted(f[0] for f in frames)
    own = sorted(f[2] for f in frames)
    print(f"tag {tag}: {len(frames)} frames, wall median {walls[len(walls) // 2]:.2f} ms, "
          f"1 in 100 over {walls[min(len(walls) - 1, len(walls) * 99 // 100)]:.2f} ms, max {walls[-1]:.2f} ms, "
          f"{sum(w > 16 for w in walls)} over 16 ms; sampled main-thread CPU median {own[len(own) // 2]:.2f} ms, "
          f"max {own[-1]:.2f} ms")
    print("   frame     wall  sampled  not sampled  off CPU  pictures started by the frame")
    for wall, cpu, seen, number, started in sorted(frames, reverse=True)[:shown]:
        print(f"   {number:5d} {wall:8.2f} {seen:8.2f} {max(0.0, cpu - seen):12.2f} {max(0.0, wall - cpu):8.2f}  {started}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build, tags = sys.argv[1], sys.argv[2:] or ["0", "2"]
    with tempfile.TemporaryDirectory() as work:
        for tag in tags:
            report(tag, *run(build, tag, work))


if __name__ == "__main__":
    main()
