#!/usr/bin/env bash
# Checks that code points one way down the layers: the sources as text, and,
# for each build folder given, what that build really includes and links.
# The rules and how each is read: scripts/check-layers.py.
#   check-layers.sh [BUILD_DIR...]
exec python3 "$(dirname "${BASH_SOURCE[0]}")/check-layers.py" "$@"
