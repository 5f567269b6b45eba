"""A test script that is cut short (by CTest's time limit, say) ends whole.

Called first thing, it puts the script at the head of a process group of its own,
ties the script to whoever started it, and forks a guardian that, once the script
has ended however it ended, ends the whole group: the Console, the release host,
the client (natively, or the Wine process that is the Windows client, whose job
then ends the client's children) and anything they started. Linux only; elsewhere
it does nothing.
"""
import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1


def ends_whole():
    if not sys.platform.startswith("linux"):
        return
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    try:
        os.setpgid(0, 0)
    except OSError as e:
        print(f"test script: no process group of its own ({e}); its children may outlive it", file=sys.stderr)
        return
    leader = os.getpid()
    sys.stdout.flush()
    sys.stderr.flush()
    if os.fork() != 0:
        return
    # The guardian holds nothing of the script's: a runner reading its output must see the end.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.closerange(3, 1024)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() == leader:  # the script may have ended before the signal was armed
        signal.sigwait({signal.SIGTERM})
    os.killpg(leader, signal.SIGKILL)  # this guardian is a member too, and goes last
    os._exit(0)
