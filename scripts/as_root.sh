#!/usr/bin/env bash
# Runs its arguments as root: as they are when already root, else through
# sudo. The one place the CI scripts and deps.sh get root rights from.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
    exec "$@"
elif command -v sudo >/dev/null 2>&1; then
    exec sudo "$@"
fi
echo "as_root.sh: needs root or sudo to run $*" >&2
exit 1
