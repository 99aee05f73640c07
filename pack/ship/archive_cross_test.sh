#!/usr/bin/env bash
# archive from both builds: the Linux tool and the Windows one (under Wine)
# write the same folder at the same time to the same bytes, and both zip
# readers find it sound; both refuse the same names. Skips (77) when the
# windows build is not there.
#
#   archive_cross_test.sh LINUX_PACK WINDOWS_BUILD SOURCE_DIR
set -euo pipefail

pack=$1 windows=$2 source=$3
exe=$windows/launcher/MarrowFieldsPack.exe
[[ -f $exe ]] || { echo "no $exe: build the windows preset first"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An install's shape: programs by name, folders, an empty folder, an empty
# file, names outside ASCII, text that deflates and bytes that do not.
root=$work/MyGame
mkdir -p "$root/game" "$root/runtime/Release/locales" "$root/runtime/Release/Überschrift"
printf 'MZ launcher' >"$root/MarrowFields.exe"
python3 - "$root" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
with open(os.path.join(root, "game", "index.html"), "w") as f:
    f.write("<!doctype html><title>x</title>\n" * 50)
with open(os.path.join(root, "game", "caf\u00e9.1a2b.png"), "wb") as f:
    f.write(bytes(random.getrandbits(8) for _ in range(70000)))
with open(os.path.join(root, "runtime", "Release", "libcef.dll"), "wb") as f:
    f.write(bytes(random.getrandbits(8) for _ in range(300000)) * 2)
open(os.path.join(root, "runtime", "Release", "empty.pak"), "wb").close()
PY

SOURCE_DATE_EPOCH=1700000000 "$pack" archive "$root" "$work/linux.zip"
SOURCE_DATE_EPOCH=1700000000 "$source/scripts/wine-run" "$exe" archive "$root" "$work/windows.zip"
cmp "$work/linux.zip" "$work/windows.zip" ||
  { echo "the Linux and the Windows zip differ" >&2; exit 1; }
unzip -tq "$work/linux.zip"
python3 - "$work/linux.zip" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
modes = {i.filename: (i.external_attr >> 16) & 0o777 for i in z.infolist()}
assert modes["MarrowFields.exe"] == 0o755, modes
assert modes["runtime/Release/libcef.dll"] == 0o755, modes
assert modes["game/index.html"] == 0o644, modes
assert "runtime/Release/\u00dcberschrift/" in modes, modes
PY

# Both builds refuse the same names, naming the file, and leave no zip.
# Under Wine the Windows tool sees these as Linux wrote them: a stream's
# ':', a leading space, a '\', and two names that differ only in case.
for name in 'x:ads.txt' ' lead.js' 'a\b.js' 'App.js'; do
  rm -rf "$work/names" "$work"/names-*.zip*
  mkdir -p "$work/names/game"
  printf 'x' >"$work/names/game/$name"
  [[ $name == App.js ]] && printf 'y' >"$work/names/game/app.js"
  for build in linux windows; do
    if [[ $build == linux ]]; then
      run=("$pack")
    else
      run=("$source/scripts/wine-run" "$exe")
    fi
    if SOURCE_DATE_EPOCH=1700000000 "${run[@]}" archive "$work/names" \
         "$work/names-$build.zip" 2>"$work/names.err"; then
      echo "the $build build archived the name [$name]" >&2; exit 1
    fi
    grep -qF -- "$name" "$work/names.err" ||
      { echo "the $build build's refusal of [$name] does not name it:" >&2
        cat "$work/names.err" >&2; exit 1; }
    if [[ $name == App.js ]]; then
      grep -qF 'differ only in letter case' "$work/names.err"
    fi
    [[ ! -e $work/names-$build.zip && ! -e $work/names-$build.zip.partial ]] ||
      { echo "the $build build left a zip for [$name]" >&2; exit 1; }
  done
done
echo "both builds write the same zip: $(stat -c %s "$work/linux.zip") bytes"
