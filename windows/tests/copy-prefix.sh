#!/usr/bin/env bash
# Copies an initialised wine prefix for a test of its own: copy-prefix.sh FROM TO.
# Other tests may be running in FROM meanwhile, making and removing their
# files in its users' Temp folders and the server rewriting its registry:
# a plain `cp -a` fails on a file that goes while it copies. The Temp
# folders' contents are not copied (they are other tests' passing files),
# and a file gone before it was read is left out.
set -euo pipefail
from=${1:?usage: copy-prefix.sh FROM TO}
to=${2:?usage: copy-prefix.sh FROM TO}
mkdir -p "$to"
tar -C "$from" --exclude='./drive_c/users/*/Temp/*' --ignore-failed-read \
    --warning=no-file-changed --warning=no-file-removed --warning=no-file-shrank \
    -cf - . | tar -C "$to" -xf - || true
# What a test needs of the copy: a prefix wine knows as made.
[ -f "$to/system.reg" ] && [ -f "$to/.initialised" ]
