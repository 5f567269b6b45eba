# Sourced: brings a Wine prefix up with a persistent server, and down again.
#   wine_up PREFIX     makes the prefix if need be and starts its persistent server
#   wine_down PREFIX   ends the prefix's server and everything running in it

wine_up() {
  local prefix=$1
  export WINEDEBUG=-all
  unset DISPLAY
  # A server left by an earlier run cut short would not be a persistent one.
  wine_down "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    echo "== preparing the Wine prefix $prefix"
    WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  fi
  # The server that wineboot started ends a few seconds after it; only then can a
  # persistent one start. Without one, the server ended after every program and
  # started again with the next (about three seconds each), and a program that came
  # while it was ending died at once ("recvmsg: Connection reset by peer").
  WINEPREFIX=$prefix timeout 120 wineserver -w >/dev/null 2>&1 || true
  if ! WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1; then
    echo "warning: the Wine server of $prefix could not be made persistent"
  fi
  # Wine's first program starts the prefix's services, which live on with the
  # persistent server and keep whatever output they inherit open. Started here, they
  # hold /dev/null; started by a test, they would hold ctest's pipe and hang it.
  WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

wine_down() {
  WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$1 timeout 60 wineserver -w >/dev/null 2>&1 || true
}
