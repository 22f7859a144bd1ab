#!/usr/bin/env bash
# Builds the four fuzz targets the way OSS-Fuzz and ClusterFuzzLite build a project (their build.sh calls
# this): $CC and $CXX compile, $CFLAGS/$CXXFLAGS are added to the host code, $LIB_FUZZING_ENGINE is the
# engine, and $OUT receives each target with its seed corpus (TARGET_seed_corpus.zip), its libFuzzer
# options (TARGET.options) and the program images it runs (in $OUT/programs, found beside the target,
# so $OUT can be copied to any machine).
#
#   OUT=/tmp/out CC=clang CXX=clang++ LIB_FUZZING_ENGINE=-fsanitize=fuzzer tools/fuzz-build.sh
#
# $WORK (default: build/ossfuzz) is the build folder. The sanitizers are always on: address and
# undefined behaviour (the build's own); OSS-Fuzz's -fsanitize flags in $CFLAGS are left to them. The
# program images are built as in every build (see CMakeLists.txt), whatever $CFLAGS say, so the
# fuzzers run the firmware at the instants users see.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[fuzz-build] %s\n' "$*" >&2; }

: "${OUT:?set OUT to the folder for the built fuzzers}"
CC="${CC:-clang}" CXX="${CXX:-clang++}"
work="${WORK:-$root/build/ossfuzz}"
engine="${LIB_FUZZING_ENGINE:--fsanitize=fuzzer}"
# libFuzzer is linked by our build itself (after the board's hooks); any other engine is a library file.
engine_library=""
case "$engine" in
  -fsanitize=fuzzer) ;;
  *) [ -f "$engine" ] || { say "error: LIB_FUZZING_ENGINE '$engine' is neither -fsanitize=fuzzer nor a library file"; exit 2; }
     engine_library="$engine" ;;
esac
# The sanitizer and coverage flags are the build's own; what else the flags ask for goes to the host code.
host_flags=""
for f in ${CFLAGS:-} ${CXXFLAGS:-}; do
  case "$f" in -fsanitize*|-fno-sanitize*|-fsanitize-coverage*) ;; *) host_flags+=" $f" ;; esac
done

mkdir -p "$work" "$OUT/programs"
if [ ! -f "$work/build.ninja" ]; then
  say "configuring $work"
  cmake -S "$root" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVBOARD_TESTS=OFF -DVBOARD_FUZZ=ON \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
    -DVBOARD_FUZZING_ENGINE="$engine_library" -DVBOARD_FUZZ_HOST_FLAGS="$host_flags" > "$work.configure.log" 2>&1 ||
    { cat "$work.configure.log" >&2; exit 2; }
fi
say "building the fuzz targets in $work"
ninja -C "$work" ${NINJA_JOBS:+-j "$NINJA_JOBS"} fuzz_targets > "$work.build.log" 2>&1 ||
  { grep -E 'error|FAILED' -A5 "$work.build.log" | head -40 >&2; exit 2; }

# The images and manifests every target may run, beside the targets.
cp -f "$work"/programs/*.yaml "$work"/programs/libfw_*.so "$OUT/programs/"
[ -d "$work/programs/padlamp" ] && cp -rf "$work/programs/padlamp" "$OUT/programs/"
for name in cli scenario framedump radiobridge; do
  target="fuzz_$name"
  cp -f "$work/tests/fuzz/$target" "$OUT/$target"
  seeds=("$root/tests/fuzz/corpus/$name")
  [ "$name" = scenario ] && seeds+=("$root/tests/scenarios")
  python3 - "$OUT/${target}_seed_corpus.zip" "${seeds[@]}" <<'PY'
import os, sys, zipfile
out, folders = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for folder in folders:
        for entry in sorted(os.listdir(folder)):
            path = os.path.join(folder, entry)
            if os.path.isfile(path):
                z.write(path, os.path.basename(folder) + "-" + entry)
os.replace(out + ".part", out)
PY
  # The same limits as ./vboard fuzz gives each target.
  case "$name" in
    scenario) options="max_len = 4096" ;;
    cli) options=$'max_len = 512\nclose_fd_mask = 3' ;;
    *) options=$'max_len = 128\ndetect_leaks = 0' ;;
  esac
  printf '[libfuzzer]\n%s\n' "$options" > "$OUT/$target.options"
done
say "built fuzz_cli, fuzz_scenario, fuzz_framedump and fuzz_radiobridge into $OUT"
