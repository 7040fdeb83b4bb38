#!/usr/bin/env bash
# Benchmark: how true the progress line's time left is. Runs a scan of a sparse image (4 GiB by
# default) on a pseudo-terminal, timestamps every redraw of the progress line, and for the first
# redraw at or past 25, 50 and 75% of the measured phase compares the printed time left with the
# time the phase really took from there, and the end it promises (elapsed + time left) with the
# phase's real length. Prints one line per mark and the largest errors; exits 1 when an error of
# the promised end is above the limit (10% by default).
#
# Usage: bench/progress_eta.sh [SIZE_MIB] [COMMAND...]
#   SIZE_MIB  size of the sparse image (default 4096)
#   COMMAND   the snapmend command and options to run on it (default: deep --fs FAT32); the image
#             is added after the command's name.
# Environment: SNAPMEND (the program; default the release build, else the debug build),
#              PHASE (the progress line's title to measure; default: the first phase counting
#              sectors), LIMIT (default 0.10), WORKDIR (default a temporary folder).
# Needs: python3. The time left is printed in whole seconds, so near the end of a short phase its
#        own error is large whatever the estimate; the script says so. On a shared machine run it
#        under nice -n -10 or so: the scan is bound by the processor, and other work changes its
#        pace several times over within a run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-4096}
shift || true
[ $# -gt 0 ] || set -- deep --fs FAT32
snapmend=${SNAPMEND:-}
if [ -z "$snapmend" ]; then
  for b in release debug; do
    [ -x "$here/build/$b/snapmend" ] && { snapmend="$here/build/$b/snapmend"; break; }
  done
fi
[ -x "${snapmend:-}" ] || { echo "build snapmend first (or set SNAPMEND)" >&2; exit 2; }
work=${WORKDIR:-$(mktemp -d)}
image="$work/sparse-${size_mib}M.img"
[ -f "$image" ] || truncate -s "${size_mib}M" "$image"

command=("$snapmend" "$1" "$image" "${@:2}")
echo "running: ${command[*]}" >&2

python3 - "$work/frames.tsv" "${PHASE:-}" "${LIMIT:-0.10}" "${command[@]}" <<'PY'
import os, pty, re, select, subprocess, sys, time

frames_path, phase_wanted, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
cmd = sys.argv[4:]
master, slave = pty.openpty()
t0 = time.monotonic()
proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
frames, pending = [], b""
while True:
    ready, _, _ = select.select([master], [], [], 0.5)
    if ready:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        now = time.monotonic() - t0
        pending += chunk
        parts = re.split(rb"[\r\n]", pending)
        pending = parts.pop()
        for p in parts:
            text = re.sub(rb"\x1b\[K", b"", p).decode("utf-8", "replace").strip()
            if text:
                frames.append((now, text))
    elif proc.poll() is not None:
        break
proc.wait()
with open(frames_path, "w") as f:
    for t, text in frames:
        f.write(f"{t:.3f}\t{text}\n")

line = re.compile(r"^(.*?): (\d+)% \(([\d,]+) of ([\d,]+) sectors\)(?:, ([\d.]+) MB/s)?(?:, ([\d:]+) left|, took ([\d:]+))?$")
def seconds(text):
    s = 0
    for part in text.split(":"):
        s = s * 60 + int(part)
    return s

parsed = [(t, line.match(text)) for t, text in frames]
parsed = [(t, m) for t, m in parsed if m]
if not parsed:
    print("no progress line counting sectors was printed", file=sys.stderr)
    sys.exit(2)
phase = phase_wanted or parsed[0][1].group(1)
ours = [(t, m) for t, m in parsed if m.group(1) == phase]
done_at = next((t for t, m in ours if m.group(7) or m.group(3) == m.group(4)), None)
if done_at is None:
    print(f"phase {phase!r} did not finish", file=sys.stderr)
    sys.exit(2)
start_at = ours[0][0]
print(f"command: {' '.join(cmd)}")
print(f"phase {phase!r}: {done_at - start_at:.1f} s, exit code {proc.returncode}")
length = done_at - start_at
worst_left = worst_end = 0.0
for mark in (25, 50, 75):
    hit = next(((t, m) for t, m in ours if int(m.group(2)) >= mark and m.group(6)), None)
    if hit is None:
        print(f"{mark:3d}%: no time left was printed")
        worst_left = worst_end = float("inf")
        continue
    t, m = hit
    printed, actual = seconds(m.group(6)), done_at - t
    left_error = abs(printed - actual) / actual if actual > 0 else float("inf")
    end_error = abs(t + printed - done_at) / length
    worst_left, worst_end = max(worst_left, left_error), max(worst_end, end_error)
    print(f"{mark:3d}%: at {t - start_at:6.1f} s printed {m.group(2)}%, {m.group(5)} MB/s, {printed} s left; "
          f"really {actual:.1f} s left (error {left_error * 100:.1f}%); promised end off by "
          f"{end_error * 100:.1f}% of the phase")
if length < 20:
    print("note: the phase took under 20 s; whole-second rounding alone can exceed 10% of the time left near its end")
print(f"largest error of the time left {worst_left * 100:.1f}%, of the promised end {worst_end * 100:.1f}% "
      f"(limit {limit * 100:.0f}%)")
sys.exit(0 if worst_end <= limit else 1)
PY
