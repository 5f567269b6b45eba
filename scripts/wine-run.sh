#!/usr/bin/env bash
# Runs a Windows test program under Wine with one reused prefix and no display,
# so message boxes return at once and Wine's own chatter stays out of the output.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-/tmp/tervan-wine-$(id -u)}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
