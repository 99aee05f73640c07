#!/usr/bin/env bash
# Builds the Windows programs a second time, in another folder, and checks
# that the bytes are the same as those of the windows preset's own build:
# what a studio ships can be rebuilt and compared by anyone. When they
# differ, names the PE header fields and the sections that differ. Then
# rebuilds that second copy with a studio's icon and version settings and
# reads them back from both programs.
#
#   repro-test.sh [FIRST_BUILD_DIR]   (default build/windows, configured)
#
# MF_JOBS: parallel jobs for the second build (default 6).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
first=${1:-build/windows}
# Another name and another depth, so any build path left in the binary shows.
second=build/repro/windows-second
programs=(launcher/MarrowFields.exe launcher/MarrowFieldsPack.exe)

[[ -f $first/CMakeCache.txt ]] ||
  { echo "repro-test: no build in $first; configure the windows preset first" >&2; exit 1; }
# Brought up to date first (nothing to do right after a build), so the two
# copies are built from the same sources.
cmake --build "$first" -j "${MF_JOBS:-6}" --target marrowfields marrowfields_pack >/dev/null ||
  { echo "repro-test: building $first failed" >&2; exit 1; }

# The studio's settings of the first build (MF_*), so that both are the
# same build of the same sources.
settings=()
while IFS= read -r line; do
  settings+=("-D$line")
done < <(grep -E '^MF_[A-Z0-9_]+:(STRING|FILEPATH|PATH|BOOL)=' "$first/CMakeCache.txt")

rm -rf "$second"
mkdir -p "$(dirname "$second")"
cmake --preset windows -B "$second" "${settings[@]}" >"$second.configure.log" 2>&1 ||
  { cat "$second.configure.log"; exit 1; }
cmake --build "$second" -j "${MF_JOBS:-6}" --target marrowfields marrowfields_pack \
  >"$second.build.log" 2>&1 || { tail -50 "$second.build.log"; exit 1; }

status=0
for program in "${programs[@]}"; do
  if cmp -s "$first/$program" "$second/$program"; then
    echo "repro-test: $program is byte-identical ($(stat -c %s "$first/$program") bytes)"
    continue
  fi
  status=1
  echo "repro-test: $program differs between $first and $second:"
  python3 - "$first/$program" "$second/$program" <<'PY'
import struct, sys

def pe(path):
    data = open(path, "rb").read()
    at = struct.unpack_from("<I", data, 0x3C)[0]
    machine, count, stamp, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, at + 4)
    opt = at + 24
    checksum = struct.unpack_from("<I", data, opt + 64)[0]
    sections = {}
    for i in range(count):
        h = opt + optsize + 40 * i
        name = data[h:h + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, _, rawsize, rawptr = struct.unpack_from("<IIII", data, h + 8)
        sections[name] = data[rawptr:rawptr + rawsize]
    return data, {"TimeDateStamp": stamp, "CheckSum": checksum}, sections, opt + optsize

a, fa, sa, ha = pe(sys.argv[1])
b, fb, sb, hb = pe(sys.argv[2])
if len(a) != len(b):
    print(f"  size: {len(a)} vs {len(b)} bytes")
for field in fa:
    if fa[field] != fb[field]:
        print(f"  header {field}: {fa[field]:#x} vs {fb[field]:#x}")
if a[:ha] != b[:hb] and all(fa[f] == fb[f] for f in fa):
    print("  headers differ")
for name in sorted(set(sa) | set(sb)):
    x, y = sa.get(name), sb.get(name)
    if x != y:
        first = next((i for i, (p, q) in enumerate(zip(x or b"", y or b"")) if p != q), None)
        where = f", first at offset {first:#x}" if first is not None else ""
        print(f"  section {name}: {len(x or b'')} vs {len(y or b'')} bytes{where}")
PY
done
((status == 0)) || exit 1

# The studio's settings reach both programs' resources: reconfigure the
# second build with them; only the resources and the links are redone.
python3 - "$second/studio.ico" <<'PY'
import sys
sys.path.insert(0, "demo")
import art
open(sys.argv[1], "wb").write(art.icon_file(sizes=(16, 24, 32, 48, 256)))
PY
company='Field & Furrow "Games"'
copyright='© 2026 Field & Furrow'
cmake "$second" -DMF_ICON="$PWD/$second/studio.ico" -DMF_COMPANY="$company" \
  -DMF_COPYRIGHT="$copyright" -DMF_PRODUCT_VERSION=2.5.1 >>"$second.configure.log" 2>&1 ||
  { cat "$second.configure.log"; exit 1; }
cmake --build "$second" -j "${MF_JOBS:-6}" --target marrowfields marrowfields_pack \
  >>"$second.build.log" 2>&1 || { tail -50 "$second.build.log"; exit 1; }
for program in "${programs[@]}"; do
  python3 launcher/check_resources.py "$second/$program" icon-sizes=16,24,32,48,256 \
    "CompanyName=$company" "LegalCopyright=$copyright" ProductVersion=2.5.1
done
# A product version that is no version stops the configuration.
if cmake "$second" -DMF_PRODUCT_VERSION=2.5-beta >/dev/null 2>&1; then
  echo "repro-test: MF_PRODUCT_VERSION=2.5-beta was accepted" >&2
  exit 1
fi
