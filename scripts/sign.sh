#!/usr/bin/env bash
# Signs a Windows program with the studio's Authenticode code-signing
# certificate, in place, with osslsigncode (Debian's package), SHA-256.
#
#   sign.sh EXE CERT KEY [--timestamp URL] [--description TEXT] [--url URL]
#
#   CERT  the certificate, PEM or DER, with its chain (-certs)
#   KEY   its private key, PEM or DER; if the key is encrypted, put its
#         password in a file and name it in MF_SIGN_PASSWORD_FILE (never on
#         the command line, where other users of the machine can read it),
#         or name the environment variable that holds it in
#         MF_SIGN_PASSWORD_VAR (it reaches osslsigncode through a pipe)
#   --timestamp URL  an RFC 3161 time-stamping service, so the signature
#         stays valid after the certificate expires (needs the network)
#
# Nothing is signed without a key the studio gives; this repository holds
# no key and no certificate. The file is replaced only when signing worked.
set -euo pipefail

usage() {
  echo "usage: $0 EXE CERT KEY [--timestamp URL] [--description TEXT] [--url URL]" >&2
  exit 2
}
(($# >= 3)) || usage
exe=$1 cert=$2 key=$3
shift 3
options=(-h sha256 -n "${MF_SIGN_DESCRIPTION:-MarrowFields}")
while (($#)); do
  case $1 in
    --timestamp) (($# >= 2)) || usage; options+=(-ts "$2"); shift 2 ;;
    --description) (($# >= 2)) || usage; options[3]=$2; shift 2 ;;
    --url) (($# >= 2)) || usage; options+=(-i "$2"); shift 2 ;;
    *) usage ;;
  esac
done
for file in "$exe" "$cert" "$key"; do
  [[ -f $file ]] || { echo "sign.sh: no file $file" >&2; exit 2; }
done
if [[ -n ${MF_SIGN_PASSWORD_FILE:-} ]]; then
  options+=(-readpass "$MF_SIGN_PASSWORD_FILE")
elif [[ -n ${MF_SIGN_PASSWORD_VAR:-} ]]; then
  [[ $MF_SIGN_PASSWORD_VAR =~ ^[A-Za-z_][A-Za-z0-9_]*$ && -n ${!MF_SIGN_PASSWORD_VAR:-} ]] ||
    { echo "sign.sh: MF_SIGN_PASSWORD_VAR names no set variable" >&2; exit 2; }
  # osslsigncode reads a password only from a file (not a pipe): one only
  # we can read, in memory where the system has such a folder, removed on
  # the way out.
  shm=/dev/shm
  [[ -d $shm && -w $shm ]] || shm=${TMPDIR:-/tmp}
  password_file=$(umask 077 && mktemp "$shm/sign-pass.XXXXXX")
  trap 'rm -f "$password_file"' EXIT
  printf '%s' "${!MF_SIGN_PASSWORD_VAR}" >"$password_file"
  options+=(-readpass "$password_file")
fi
# The signing time then comes from the sources, so that signing the same
# bytes twice gives the same signature (a time stamp, if any, still varies).
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  options+=(-time "$SOURCE_DATE_EPOCH")
fi
command -v osslsigncode >/dev/null ||
  { echo "sign.sh: osslsigncode not found; run scripts/install-deps.sh" >&2; exit 1; }

# Beside the program, so the final rename stays on one file system.
signed=$(mktemp "$exe.signing.XXXXXX")
trap 'rm -f "$signed" ${password_file:+"$password_file"}' EXIT
rm -f "$signed"  # osslsigncode refuses to overwrite
osslsigncode sign "${options[@]}" -certs "$cert" -key "$key" -in "$exe" -out "$signed" >&2
chmod --reference="$exe" "$signed"
mv "$signed" "$exe"
[[ -z ${password_file:-} ]] || rm -f "$password_file"
trap - EXIT
echo "sign.sh: signed $exe"
