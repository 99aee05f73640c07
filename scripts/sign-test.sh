#!/usr/bin/env bash
# Signs copies of the Windows programs with a throwaway code-signing
# certificate made here, checks that the signatures verify against that
# certificate and break when a byte changes, and that the signed programs
# still run under Wine.
#
#   sign-test.sh LAUNCHER_EXE PACK_EXE GAME_DIR
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
launcher=$1 pack=$2 game=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A self-signed certificate for code signing, valid for a day; its key is
# never kept.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Test Studio" \
  -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

cp "$launcher" "$work/MarrowFields.exe"
cp "$pack" "$work/MarrowFieldsPack.exe"
for exe in MarrowFields.exe MarrowFieldsPack.exe; do
  bash "$here/sign.sh" "$work/$exe" "$work/cert.pem" "$work/key.pem" >/dev/null 2>"$work/sign.log" ||
    { cat "$work/sign.log"; exit 1; }
  osslsigncode verify -CAfile "$work/cert.pem" -in "$work/$exe" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; echo "sign-test: $exe does not verify" >&2; exit 1; }
  grep -q "Test Studio" "$work/verify.log" ||
    { cat "$work/verify.log"; echo "sign-test: $exe signed by someone else" >&2; exit 1; }
done

# One byte changed in the signed code: the signature no longer holds.
cp "$work/MarrowFieldsPack.exe" "$work/tampered.exe"
printf '\x90' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1; then
  echo "sign-test: a tampered program still verifies" >&2
  exit 1
fi

# The signed programs run: the tool checks a game, and the launcher, started
# outside an install with no display, reports the incomplete install
# (its message box returns at once) and exits with status 1.
#
# A Wine prefix has one desktop, made by the first program of its
# wineserver from that program's DISPLAY: started from here it would have
# none, and every later message box of the other Windows tests would fail
# at once. So this test runs alone (RUN_SERIAL), waits until the server of
# the tests before it has gone, and ends its own before the next test.
source "$here/wine-init"
mf_wine_init
timeout 60 "$MF_WINESERVER" -w
trap 'timeout 60 "$MF_WINESERVER" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
out=$(DISPLAY= "$here/wine-run" "$work/MarrowFieldsPack.exe" check "$game") ||
  { echo "$out"; echo "sign-test: the signed MarrowFieldsPack.exe failed" >&2; exit 1; }
grep -q " 0 errors" <<<"$out" || { echo "$out"; exit 1; }
status=0
DISPLAY= "$here/wine-run" "$work/MarrowFields.exe" || status=$?
[[ $status == 1 ]] || { echo "sign-test: the signed MarrowFields.exe exited $status" >&2; exit 1; }
echo "sign-test: both programs signed, verified and run"
