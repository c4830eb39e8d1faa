#!/bin/sh
# Runs a command inside a private D-Bus session that has an unlocked keyring serving the Secret
# Service, with HOME and the XDG folders in a fresh temporary folder (removed afterwards).
#   with_keyring.sh <program> [args...]
set -eu
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with_keyring.sh: dbus-run-session and gnome-keyring-daemon are needed" >&2
  exit 1
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/corvu-keyring.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/run"
unset DISPLAY GNOME_KEYRING_CONTROL
dbus-run-session -- sh -c '
  # A throw-away keyring; the password only unlocks this test folder.
  printf "%s" "corvu-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' with_keyring "$@"
