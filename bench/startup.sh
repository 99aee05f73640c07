#!/usr/bin/env bash
# The launcher from start to exit with a browser shell that exits at once,
# timed by hyperfine beside a program that does nothing, and one run traced
# to show where the time goes. Prints figures; asserts nothing.
#
#   bash bench/startup.sh            the Linux Release build (build/bench-release)
#   bash bench/startup.sh --wine     the Windows build (build/windows) under Wine
#
#   MF_BENCH_RUNS   runs per command (default 200 on Linux, 20 under Wine)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
wine=no
[[ ${1:-} == --wine ]] && wine=yes

bash scripts/install-deps.sh --bench

work=$(mktemp -d /tmp/mf-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
install=$work/install
mkdir -p "$install/game" "$install/runtime/Release" "$work/appdata"
printf '<!doctype html><title>bench</title>\n' >"$install/game/index.html"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if [[ $wine == no ]]; then
  runs=${MF_BENCH_RUNS:-200}
  build=$root/build/bench-release
  # shellcheck source=bench/release_build.sh
  source bench/release_build.sh
  release_build "$build"
  cp "$build/launcher/marrowfields" "$install/marrowfields"
  # A native shell that ends at once: the launcher's own run is all that
  # is left to time.
  cp /bin/true "$install/runtime/Release/cefclient.exe"
  export AppData=$work/appdata
  "$install/marrowfields"  # the first run picks the port and makes the profile
  # What linking libcurl alone costs: an empty program with it, and one
  # that also initialises it.
  echo 'int main() { return 0; }' >"$work/empty.cc"
  printf '#include <curl/curl.h>\nint main() { return curl_global_init(CURL_GLOBAL_DEFAULT); }\n' \
    >"$work/init.cc"
  g++ -O2 "$work/empty.cc" -o "$work/empty-with-curl" -Wl,--no-as-needed -lcurl
  g++ -O2 "$work/init.cc" -o "$work/curl-init" -lcurl
  hyperfine -N --warmup 20 --runs "$runs" \
    -n "launcher, shell exits at once" "$install/marrowfields" \
    -n "launcher --offline" "$install/marrowfields --offline" \
    -n "/bin/true" /bin/true \
    -n "an empty program linked with libcurl" "$work/empty-with-curl" \
    -n "the same with curl_global_init" "$work/curl-init"

  echo
  echo "one run, traced (strace -f -r: seconds since the previous call):"
  strace -f -r -o "$work/trace" "$install/marrowfields" || true
  # The landmarks of a run, with the time since the process began.
  awk '{ t += $2 } /execve|bind\(|listen\(|clone3|wait4|exit_group/ {
         sub(/^[0-9]+ +[0-9.]+ /, ""); printf "  %8.3f ms  %s\n", t * 1000, substr($0, 1, 100) }' \
    "$work/trace"
  echo "  system calls: $(wc -l <"$work/trace"), libraries opened:" \
    "$(grep -c 'openat(.*\.so' "$work/trace")"
  echo
  echo "dynamic linking (LD_DEBUG=statistics):"
  LD_DEBUG=statistics "$install/marrowfields" 2>&1 | grep -E 'total startup time|relocation processing|load object' | sed 's/^ *[0-9]*: */  /' || true
else
  runs=${MF_BENCH_RUNS:-20}
  build=$root/build/windows
  for file in launcher/MarrowFields.exe tests/fake_shell.exe; do
    [[ -e $build/$file ]] || { echo "build the windows preset first ($build/$file)" >&2; exit 1; }
  done
  cp "$build/launcher/MarrowFields.exe" "$install/MarrowFields.exe"
  # Without the environment of a test the fake shell makes one failed
  # fetch of nothing and exits at once.
  cp "$build/tests/fake_shell.exe" "$install/runtime/Release/cefclient.exe"
  export MF_WINEPREFIX=${MF_WINEPREFIX:-$root/build/wineprefix}
  export WINEPREFIX=$MF_WINEPREFIX
  DISPLAY= bash scripts/wine-init
  # A wineserver that stays between runs, as it does on a desktop where
  # other Windows programs run; each run still starts its own processes.
  /usr/lib/wine/wineserver -p 60
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  DISPLAY= scripts/wine-run "$install/MarrowFields.exe" || true
  DISPLAY= hyperfine -N --warmup 3 --runs "$runs" \
    -n "MarrowFields.exe, shell exits at once" "scripts/wine-run $install/MarrowFields.exe" \
    -n "the fake shell alone" "scripts/wine-run $install/runtime/Release/cefclient.exe"
fi
