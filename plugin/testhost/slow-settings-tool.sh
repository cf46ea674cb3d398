#!/bin/sh
# Runs a command with the desktop's settings tool, /usr/bin/gsettings, answering only after a
# second, as it does on a busy machine, which JUCE's desktop waits 200 ms for: inside a private
# mount namespace a stand-in that sleeps covers it; nothing outside changes. Where this machine
# has no gsettings or allows no private mount namespace, the command runs as it is.
#   slow-settings-tool.sh COMMAND [ARGUMENTS...]
set -eu

if [ ! -e /usr/bin/gsettings ] || ! unshare --map-root-user --mount true 2>/dev/null; then
  echo "slow-settings-tool: no gsettings or no private mount namespace here; the command runs as it is" >&2
  exec "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec sleep 1\n' > "$work/gsettings"
chmod +x "$work/gsettings"

unshare --map-root-user --mount sh -eu -c '
  stand_in=$1
  shift
  mount --bind "$stand_in" /usr/bin/gsettings
  exec "$@"
' sh "$work/gsettings" "$@"
