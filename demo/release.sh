#!/usr/bin/env bash
# The demo game's release from demo/release.json, as a studio's CI makes
# one: the Windows launcher and the Linux tool built, the game's web build
# and a browser shell's folder put where the config says, a throwaway
# code-signing certificate made (a studio gives its own), and then one
# command:
#
#   build/demo-release/
#     install/                          the signed install folder
#     MarrowFields Demo-0.1.0-setup.exe the signed installer
#     MarrowFields Demo-0.1.0.zip       the same install as a zip
#
# The browser shell is the probe shell (probe-shell.exe), which stands in
# for the Chromium Embedded Framework's sample client here.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
bash scripts/install-deps.sh
mkdir -p build
for preset in windows linux; do
  cmake --preset "$preset" >"build/configure-$preset.log" 2>&1 ||
    { cat "build/configure-$preset.log"; exit 1; }
done
cmake --build --preset windows -j "$(nproc)" --target marrowfields probe_shell
# The Linux launcher and probe shell beside the tool: release's smoke step
# loads the game with them in Debian's Chromium before the installer.
cmake --build --preset linux -j "$(nproc)" --target marrowfields marrowfields_pack probe_shell

inputs=$root/build/demo-release-inputs
rm -rf "$inputs" build/demo-release
# The game's web build: demo/install.sh builds it into an install's game/.
bash demo/install.sh build/linux/launcher/marrowfields "$inputs/demo"
mv "$inputs/demo/game" "$inputs/game"
rm -rf "$inputs/demo"
mkdir -p "$inputs/runtime/Release"
cp build/windows/launcher/probe-shell.exe "$inputs/runtime/Release/cefclient.exe"

# A throwaway certificate whose key is encrypted with a password that only
# this run knows, handed over in the variable the config names.
MF_DEMO_KEY_PASSWORD=$(openssl rand -hex 16)
export MF_DEMO_KEY_PASSWORD
openssl req -x509 -newkey rsa:2048 -days 1 -subj "/CN=MarrowFields Demo" \
  -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" -passout env:MF_DEMO_KEY_PASSWORD \
  -keyout "$inputs/key.pem" -out "$inputs/cert.pem" 2>/dev/null

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) \
  build/linux/launcher/marrowfields-pack release demo/release.json
