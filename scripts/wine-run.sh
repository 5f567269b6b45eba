#!/usr/bin/env bash
# Runs a Windows test program under Wine with one reused prefix and no display,
# so message boxes return at once and Wine's own chatter stays out of the output.
export WINEDEBUG=${WINEDEBUG:--all}
# The checkout's own prefix, as scripts/test.sh makes it.
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wine-prefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# No display unless a test asks for one (top-level windows exist under Wine only with
# a display; message boxes then wait for a click).
unset WAYLAND_DISPLAY
if [ -n "${TERVAN_WINE_DISPLAY:-}" ]; then export DISPLAY=$TERVAN_WINE_DISPLAY; else unset DISPLAY; fi
exec wine "$@"
