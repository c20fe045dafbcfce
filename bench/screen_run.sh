#!/usr/bin/env bash
# The screen's run beside batch mode, in one run: 2,000 generated small PNGs
# (64x64) to WebP into a -d folder, on the screen (driven through a
# pseudo-terminal: wait for the list, `a`, `c`, wait until the title bar says
# the run is over, `q`) and with `--to webp`, both with the same -j; each
# timed from the start of the process to its end (bar: the screen at most
# 1.5x the time of --to). Medians of $RUNS rounds (default 3), the two
# alternating; the load is printed before and after.
#   QUARVEL=path/to/quarvel bash bench/screen_run.sh
# Env: RUNS, FILES (default 2000), JOBS (default: the processors, at most 8).
set -euo pipefail
quarvel=${QUARVEL:?set QUARVEL to the quarvel binary}
runs=${RUNS:-3}
files=${FILES:-2000}
procs=$(nproc)
jobs=${JOBS:-$((procs < 8 ? procs : 8))}
for tool in /usr/bin/ffmpeg /usr/bin/python3 /usr/bin/time; do
  [ -x "$tool" ] || { echo "screen run bench: $tool is missing (scripts/deps --bench)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-screen.XXXXXX")
trap 'rm -rf "$work"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{ if ($2 == 0) print \"inf\"; else printf \"%.2f\", $1 / $2 }"; }

mkdir -p "$work/png"
/usr/bin/ffmpeg -v error -f lavfi -i "testsrc2=s=64x64:r=25,format=rgb24" -frames:v "$files" "$work/png/p%05d.png"

# The screen through a pseudo-terminal of 160x40: prints its wall seconds.
cat > "$work/drive.py" <<'PY'
import fcntl, os, pty, re, select, struct, sys, termios, time
count, argv = sys.argv[1], sys.argv[2:]
start = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 160, 0, 0))
    os.execv(argv[0], argv)
seen = b""
def until(pattern, deadline=600):
    global seen
    end = time.monotonic() + deadline
    while not re.search(pattern, seen):
        if time.monotonic() > end:
            sys.exit("screen run bench: timed out waiting for %r" % pattern)
        r, _, _ = select.select([fd], [], [], 1)
        if r:
            try:
                seen += os.read(fd, 1 << 16)
            except OSError:
                sys.exit("screen run bench: the screen ended early")
listed = (" %s files " % count).encode()
until(re.escape(listed))
os.write(fd, b"a")
until(re.escape((" %s selected" % count).encode()))
seen = b""
os.write(fd, b"c")
until(rb"converting \d+/")
seen = seen[seen.rfind(b"converting"):]
# Over when the title bar counts the selection again.
until(re.escape((" %s selected" % count).encode()))
os.write(fd, b"q")
_, status = os.waitpid(pid, 0)
if status != 0:
    sys.exit("screen run bench: the screen ended with status %d" % status)
print("%.3f" % (time.monotonic() - start))
PY

check() {  # every output made, none missing
  local made
  made=$(find "$work/o" -name '*.webp' | wc -l)
  [ "$made" -eq "$files" ] || { echo "screen run bench: $made of $files outputs"; exit 1; }
}

echo "$files PNGs (64x64) to WebP, -j $jobs, median of $runs rounds; processors: $procs"
echo "load before: $(load)"
rm -f "$work"/t_*
for _ in $(seq "$runs"); do
  rm -rf "$work/o"
  /usr/bin/time -f "%e" -o "$work/time" "$quarvel" --to webp -j "$jobs" -d "$work/o" "$work/png" >/dev/null 2>"$work/err" \
    || { tail -5 "$work/err"; exit 1; }
  check
  cat "$work/time" >> "$work/t_batch"
  rm -rf "$work/o"
  (cd "$work" && /usr/bin/python3 drive.py "$files" "$quarvel" -j "$jobs" -d o png) >> "$work/t_screen"
  check
done
batch=$(median < "$work/t_batch")
screen=$(median < "$work/t_screen")
echo "load after: $(load)"
echo "--to webp -j $jobs:   ${batch} s"
echo "screen, -j $jobs:     ${screen} s"
echo "screen / --to:      $(ratio "$screen" "$batch") (bar: at most 1.50)"
