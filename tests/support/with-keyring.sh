#!/usr/bin/env bash
# Runs a command beside a Secret Service of its own: a private session bus and a
# gnome-keyring-daemon whose login keyring lives in a temporary folder and is unlocked.
# The command sees WRENLET_TEST_KEYRING=service.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
    exec dbus-run-session -- bash "$0" --inside "$@"
fi
shift
keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/wrenlet-keyring.XXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
eval "$(printf 'wrenlet-test' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" \
    XDG_RUNTIME_DIR="$keyring_home" gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
export WRENLET_TEST_KEYRING=service
"$@"
