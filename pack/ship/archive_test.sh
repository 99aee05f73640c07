#!/usr/bin/env bash
# marrowfields-pack archive: two installs of the same build, made apart,
# archive to the same bytes; the zip unpacks to the folder, programs (by
# name: .exe, .dll) executable; SOURCE_DATE_EPOCH sets every entry's time;
# an existing zip is replaced only with --force; names Windows would not
# keep are refused.
#
#   archive_test.sh PACK LAUNCHER GAME_DIR RUNTIME_PROGRAM
set -euo pipefail

pack=$1 launcher=$2 game=$3 shell=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The launcher under the name it ships with: the archive's modes go by name.
cp "$launcher" "$work/MarrowFields.exe"
launcher=$work/MarrowFields.exe
mkdir -p "$work/runtime/Release"
cp "$shell" "$work/runtime/Release/cefclient.exe"
chmod +x "$work/runtime/Release/cefclient.exe"
printf 'shell data\n' >"$work/runtime/Release/resources.pak"

"$pack" install "$game" "$work/runtime" "$work/one" --launcher "$launcher" >/dev/null
sleep 1.1  # a second install, a second later: the copies keep their times
"$pack" install "$game" "$work/runtime" "$work/two" --launcher "$launcher" >/dev/null
"$pack" archive "$work/one" "$work/one.zip"
"$pack" archive "$work/two" "$work/two.zip"
cmp "$work/one.zip" "$work/two.zip" || { echo "the two archives differ" >&2; exit 1; }

# The zip unpacks to the folder, byte for byte, with the programs' mode;
# both readers find every entry's CRC right.
if command -v unzip >/dev/null; then unzip -tq "$work/one.zip"; fi
python3 - "$work/one.zip" "$work/unpacked" <<'PY'
import os, stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    names = z.namelist()
    assert names == sorted(names), names
    for info in z.infolist():
        path = z.extract(info, sys.argv[2])
        mode = (info.external_attr >> 16) & 0o777
        if not info.is_dir():
            os.chmod(path, mode)
PY
diff -r "$work/one" "$work/unpacked"
[[ -x "$work/unpacked/$(basename "$launcher")" ]] || { echo "launcher lost its x bit" >&2; exit 1; }
[[ -x "$work/unpacked/runtime/Release/cefclient.exe" ]] || { echo "shell lost its x bit" >&2; exit 1; }
[[ ! -x "$work/unpacked/game/index.html" ]] || { echo "a page became a program" >&2; exit 1; }

# An existing zip is kept unless --force; with it, replaced whole.
printf 'keep me' >"$work/taken.zip"
if "$pack" archive "$work/one" "$work/taken.zip" 2>"$work/taken.err"; then
  echo "overwrote an existing zip without --force" >&2; exit 1
fi
grep -q -- '--force' "$work/taken.err"
[[ $(cat "$work/taken.zip") == 'keep me' ]]
"$pack" archive "$work/one" "$work/taken.zip" --force
cmp "$work/one.zip" "$work/taken.zip"
[[ ! -e "$work/taken.zip.partial" ]]

# A fixed epoch gives every entry that time, whatever the files say.
SOURCE_DATE_EPOCH=1700000000 "$pack" archive "$work/one" "$work/epoch.zip"
touch "$work/one/game/index.html"
SOURCE_DATE_EPOCH=1700000000 "$pack" archive "$work/one" "$work/epoch2.zip"
cmp "$work/epoch.zip" "$work/epoch2.zip"
python3 - "$work/epoch.zip" <<'PY'
import sys, zipfile
times = {i.date_time for i in zipfile.ZipFile(sys.argv[1]).infolist()}
assert times == {(2023, 11, 14, 22, 13, 20)}, times
PY
# Refusals: an archive inside the folder it archives; a bad epoch.
if "$pack" archive "$work/one" "$work/one/self.zip" 2>/dev/null ||
   [[ -e "$work/one/self.zip" ]]; then
  echo "archived the folder into itself" >&2; exit 1
fi
if SOURCE_DATE_EPOCH=soon "$pack" archive "$work/one" "$work/bad.zip" 2>/dev/null; then
  echo "took SOURCE_DATE_EPOCH=soon" >&2; exit 1
fi
# A name a Windows extractor reads as a path, or that a Windows disk does
# not keep as it is (two names that differ only in letter case: one is
# lost), is refused, naming the file; no zip is left, partial or whole.
for name in '..\..\..\evil.bat' 'x:ads.txt' 'CON.txt' 'nul.png' $'ctl\x01.js' \
            'trail.' 'trail ' ' lead.js' 'a<b.js' 'Index.html'; do
  rm -rf "$work/names" "$work/names.zip"
  cp -r "$work/one" "$work/names"
  printf 'x' >"$work/names/game/$name"
  if "$pack" archive "$work/names" "$work/names.zip" 2>"$work/names.err"; then
    echo "archived the name [$name]" >&2; exit 1
  fi
  grep -qF -- "$name" "$work/names.err" ||
    { echo "the refusal of [$name] does not name it:" >&2; cat "$work/names.err" >&2; exit 1; }
  [[ ! -e $work/names.zip && ! -e $work/names.zip.partial ]] ||
    { echo "a zip was left for [$name]" >&2; exit 1; }
done
grep -qF 'index.html differ only in letter case' "$work/names.err"
echo "archives are reproducible and unpack to the folder"
