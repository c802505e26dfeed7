#!/usr/bin/env bash
# CI, Windows: cross-builds every executable and the tests that need no POSIX
# with MinGW-w64, runs them under wine in a fresh prefix, and compares what they
# give with the Linux build's:
#   - hmm_batch in the demo and the golden working directories: the console
#     output is the Linux one with the working directory in its Windows spelling
#     and CRLF line ends, and nothing else different;
#   - hmm_dump: every inspection file byte for byte;
#   - hmm_dump in the demo with each kernel this processor runs (HMM_KERNEL,
#     every utterance checked against the reference, four task threads):
#     the same files byte for byte;
#   - hmm_live with no sound device: no hang, exit status 0 after the continue
#     prompt is answered, the console as on Linux without a device;
#   - the unit tests (hmm_tests.exe) through ctest, a CTest test per case.
# Needs the Linux build of the dev-release preset (-O3, as the Windows build;
# made here when missing) and the Debian packages g++-mingw-w64-x86-64, wine64
# and googletest. Fails when wine cannot start.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Debian's wine64 keeps its loader and server in its library folder, off PATH.
wine_dir=/usr/lib/wine
wine=$wine_dir/wine64
wineserver=$wine_dir/wineserver
gtest_sources=/usr/src/googletest
for needed in "$wine" "$wineserver" "$gtest_sources/CMakeLists.txt"; do
  [ -e "$needed" ] || { echo "windows: $needed is missing (tools/install_deps.sh installs it)" >&2; exit 1; }
done

fail() {
  echo "windows: FAILED: $*" >&2
  exit 1
}

# A fresh prefix in a temporary folder, no display, no wine debug output, no
# Mono or Gecko installation, and no audio driver: winmm then reports no wave
# devices at all. The server runs in the foreground as our child, so that it
# ends with the step and its time is counted.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    "$wineserver" -k 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -f -p &
server_pid=$!
"$wine" wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log" >&2; fail "wine cannot start"; }
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d '' /f >/dev/null 2>&1 ||
  fail "wine cannot set the audio driver"

# The Windows spelling of a folder of this machine, as wine shows it.
windows_path() {
  local path
  path=$("$wine" winepath -w "$1" 2>/dev/null | tr -d '\r') || fail "winepath $1"
  [[ $path == [A-Z]:\\* ]] || fail "wine gives no drive path for $1: '$path'"
  printf '%s' "${path%\\}"
}
host_root=$(windows_path /)  # "Z:": the drive under which wine shows this machine's root

# The Linux reference, and the cross build with its tests.
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6  # a shared build machine
[ -f build/dev-release/build.ninja ] || cmake --preset dev-release >/dev/null
cmake --build --preset dev-release --target hmm_batch hmm_dump hmm_live hmm_recognise -j "$jobs" >/dev/null
cmake --preset windows-cross -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DHMM_GTEST_SOURCE_DIR="$gtest_sources" -DHMM_TEST_HOST_ROOT="$host_root" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build --preset windows-cross -j "$jobs"
linux=$root/build/dev-release
windows=$root/build/windows-cross

# compare_console LABEL WINDOWS_OUT LINUX_OUT WINDOWS_WD LINUX_WD [PATHS]
# The Windows output must be the Linux output with exactly two changes: every
# occurrence of the working directory in its Linux spelling written in its
# Windows spelling, and every line end LF written CRLF. With PATHS (our own
# programs, which print a path as the platform spells it) the path that
# starts at each such occurrence, up to the blank, colon or line end after
# it, has its '/' written '\' too. Prints what it mapped.
compare_console() {
  /usr/bin/python3 - "$@" <<'EOF' || fail "$1: console output differs from the Linux build's"
import difflib, re, sys
label, windows_out, linux_out, windows_wd, linux_wd = sys.argv[1:6]
paths = len(sys.argv) > 6
win = open(windows_out, "rb").read()
lin = open(linux_out, "rb").read()
mapped = lin
if paths:
    mapped = re.sub(re.escape(linux_wd.encode()) + rb"[^ :\n]*",
                    lambda m: m.group(0).replace(linux_wd.encode(), b"\0").replace(b"/", b"\\").replace(b"\0", linux_wd.encode()),
                    mapped)
expected = mapped.replace(b"\n", b"\r\n").replace(linux_wd.encode(), windows_wd.encode())
if win != expected:
    for line in difflib.unified_diff(expected.decode("latin-1").splitlines(True),
                                     win.decode("latin-1").splitlines(True),
                                     "Linux, mapped", "Windows", n=1):
        sys.stderr.write(repr(line) + "\n")
    sys.exit(1)
directories, line_ends = lin.count(linux_wd.encode()), lin.count(b"\n")
print(f"{label}: same console output ({len(lin)} bytes on Linux, {len(win)} on Windows): "
      f"{directories} x '{linux_wd}' is '{windows_wd}', {line_ends} x LF is CRLF, nothing else differs")
EOF
}

# run_batch LABEL WD: hmm_batch in WD on both builds.
run_batch() {
  local label=$1 wd=$2 status
  (cd "$wd" && "$linux/hmm_batch" </dev/null >"$scratch/$label.linux") || fail "$label: Linux hmm_batch"
  status=0
  (cd "$wd" && timeout 120 "$wine" "$windows/hmm_batch.exe" </dev/null >"$scratch/$label.windows") || status=$?
  [ "$status" -eq 0 ] || fail "$label: hmm_batch.exe exit status $status"
  compare_console "$label" "$scratch/$label.windows" "$scratch/$label.linux" "$(windows_path "$wd")" "$wd"
}

# run_dump LABEL WD: hmm_dump in WD on both builds; every file byte for byte.
run_dump() {
  local label=$1 wd=$2 status count
  mkdir -p "$scratch/$label.linux" "$scratch/$label.windows"
  (cd "$wd" && "$linux/hmm_dump" "$scratch/$label.linux" </dev/null >/dev/null) || fail "$label: Linux hmm_dump"
  status=0
  (cd "$wd" && timeout 120 "$wine" "$windows/hmm_dump.exe" "$(windows_path "$scratch/$label.windows")" \
    </dev/null >/dev/null) || status=$?
  [ "$status" -eq 0 ] || fail "$label: hmm_dump.exe exit status $status"
  diff -r "$scratch/$label.linux" "$scratch/$label.windows" >&2 || fail "$label: inspection files differ"
  count=$(find "$scratch/$label.linux" -type f | wc -l)
  [ "$count" -gt 0 ] || fail "$label: no inspection files written"
  echo "$label: $count inspection files, byte for byte the same"
}

echo "== wine: $("$wine" --version), this machine's root is $host_root"
run_batch batch-demo "$root/demo"
run_batch batch-golden "$root/tests/data/golden/wd"
run_dump dump-demo "$root/demo"
run_dump dump-golden "$root/tests/data/golden/wd"

# run_recognise LABEL WD: hmm_recognise in WD on both builds, with the demo's
# references; the results table and the label file byte for byte, the console
# as compare_console maps it.
run_recognise() {
  local label=$1 wd=$2 status
  (cd "$wd" && "$linux/hmm_recognise" --ref references.txt --results "$scratch/$label.linux.tsv" \
    --mlf "$scratch/$label.linux.mlf" </dev/null >"$scratch/$label.linux") || fail "$label: Linux hmm_recognise"
  status=0
  (cd "$wd" && timeout 120 "$wine" "$windows/hmm_recognise.exe" --ref references.txt \
    --results "$(windows_path "$scratch")\\$label.windows.tsv" --mlf "$(windows_path "$scratch")\\$label.windows.mlf" \
    </dev/null >"$scratch/$label.windows") || status=$?
  [ "$status" -eq 0 ] || fail "$label: hmm_recognise.exe exit status $status"
  for kind in tsv mlf; do
    cmp "$scratch/$label.linux.$kind" "$scratch/$label.windows.$kind" >&2 || fail "$label: the .$kind files differ"
  done
  echo "$label: results table and label file byte for byte the same"
  compare_console "$label" "$scratch/$label.windows" "$scratch/$label.linux" "$(windows_path "$wd")" "$wd" paths
}
run_recognise recognise-demo "$root/demo"

# The live program with no sound device. Without an audio driver wine's winmm
# reports no devices: the capability query of input device 0 fails with
# MMSYSERR_BADDEVICEID and waveOutGetNumDevs gives 0, so no device is opened
# and nothing about one is printed; the pass analyses the zero samples. On
# Linux an ALSA PCM that does not exist is the same case.
live_wd=$root/tests/data/golden/wd
(cd "$live_wd" && printf 'n\n' | HMM_ALSA_PCM=no_such_pcm "$linux/hmm_live" >"$scratch/live.linux" 2>/dev/null) ||
  fail "live: Linux hmm_live"
status=0
(cd "$live_wd" && printf 'n\n' | timeout 60 "$wine" "$windows/hmm_live.exe" >"$scratch/live.windows") || status=$?
[ "$status" -ne 124 ] || fail "live: hmm_live.exe did not end within 60 s"
[ "$status" -eq 0 ] || fail "live: hmm_live.exe exit status $status"
compare_console live-no-device "$scratch/live.windows" "$scratch/live.linux" "$(windows_path "$live_wd")" "$live_wd"

# Every kernel this machine can run, forced in turn with HMM_KERNEL (and each
# utterance also checked against the reference, HMM_CHECK_KERNELS=1) on four
# task threads: hmm_dump under wine gives the Linux build's files byte for
# byte. A kernel the processor cannot run is refused alike by both builds.
for kernel in reference sse2 avx2 avx512; do
  label=dump-demo-$kernel
  mkdir -p "$scratch/$label.linux" "$scratch/$label.windows"
  status=0
  (cd "$root/demo" && HMM_KERNEL=$kernel HMM_CHECK_KERNELS=1 HMM_THREADS=4 \
    "$linux/hmm_dump" "$scratch/$label.linux" </dev/null >"$scratch/$label.linux.out") || status=$?
  if [ "$status" -ne 0 ]; then
    grep -q "this processor cannot run it" "$scratch/$label.linux.out" || fail "$label: Linux hmm_dump"
    status=0
    (cd "$root/demo" && HMM_KERNEL=$kernel timeout 120 "$wine" "$windows/hmm_dump.exe" \
      "$(windows_path "$scratch/$label.windows")" </dev/null >"$scratch/$label.windows.out") || status=$?
    [ "$status" -eq 1 ] && grep -q "this processor cannot run it" "$scratch/$label.windows.out" ||
      fail "$label: hmm_dump.exe does not refuse the kernel as the Linux build does"
    echo "$label: refused by both builds (this processor cannot run it)"
    continue
  fi
  diff -r "$scratch/dump-demo.linux" "$scratch/$label.linux" >&2 || fail "$label: Linux files differ from the default kernel's"
  (cd "$root/demo" && HMM_KERNEL=$kernel HMM_CHECK_KERNELS=1 HMM_THREADS=4 timeout 120 "$wine" \
    "$windows/hmm_dump.exe" "$(windows_path "$scratch/$label.windows")" </dev/null >/dev/null) ||
    fail "$label: hmm_dump.exe exit status $?"
  diff -r "$scratch/$label.linux" "$scratch/$label.windows" >&2 || fail "$label: inspection files differ"
  echo "$label: $(find "$scratch/$label.linux" -type f | wc -l) inspection files, byte for byte the same"
done

echo "== unit tests under wine"
ctest --test-dir "$windows" --output-on-failure || fail "unit tests under wine"
echo "windows: all comparisons passed"
