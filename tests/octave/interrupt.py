#!/usr/bin/python3
"""Ctrl-C in an interactive Octave session, over a pseudo-terminal.

    interrupt.py FOLDER [--latency]

FOLDER holds the toolbox and the modules (build/octave). For each call of
the table, a long estimate with 'Verbose', true is started; once it has
printed a progress line, Octave is sent SIGINT, as a terminal's Ctrl-C
does. Checked: the prompt comes back long before the call would have ended,
the session is alive, nothing was assigned, and the next call gives the
value of a fresh session. Exits non-zero on a failure.

With --latency it prints, for each call, the seconds from SIGINT to the
prompt, which the benchmark reports; no test asserts on time.
"""
import os
import re
import pty
import select
import signal
import sys
import time

# The calls: setup, then a call of some 10 s or more on this machine.
CALLS = [
    ("entkl", "x = randn(3e5, 10);", "v = entkl(x, 4, 'Verbose', true);"),
    ("mikl", "x = randn(2e5, 5);", "v = mikl(x, x + randn(2e5, 5), 4, 'Verbose', true);"),
    ("miksg", "x = randn(3e5, 5);", "v = miksg(x, x + randn(3e5, 5), 4, 'Verbose', true);"),
    ("cmiksg", "x = randn(2e5, 4);",
     "v = cmiksg(x, x + randn(2e5, 4), randn(2e5, 4), 4, 'Verbose', true);"),
    ("miksg surrogates", "x = randn(2000, 1);",
     "[v, S] = miksg(x, x + randn(2000, 1), 'Surrogates', 1e6, 'Verbose', true);"),
    ("teksg delay scan", "x = randn(2e5, 2); y = [0 0; x(1:end-1, :)] + randn(2e5, 2);",
     "v = teksg(x, y, 4, 'History', [3 3], 'Delay', 1:20, 'Verbose', true);"),
    ("teksg surrogates", "x = randn(3000, 1); y = [0; x(1:end-1)] + randn(3000, 1);",
     "[v, S] = teksg(x, y, 'Surrogates', 1e6, 'Verbose', true);"),
]
PROMPT = b"ARVEL> "
CHECK = "printf('%.17g\\n', entkl([1; 2; 4; 8.5], 1));"


class Session:
    def __init__(self, folder):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp("octave-cli", ["octave-cli", "-q", "-f", "-H",
                                     "--no-line-editing"])
        self.out = b""
        self.send("addpath('%s'); PS1('%s'); more off;" % (folder, PROMPT.decode()))
        self.wait_for(PROMPT, 60)
        self.drain()

    def send(self, line):
        os.write(self.fd, (line + "\n").encode())

    def drain(self):
        time.sleep(0.2)
        while select.select([self.fd], [], [], 0.1)[0]:
            if not os.read(self.fd, 65536):
                break
        self.out = b""

    def wait_for(self, token, timeout):
        end = time.time() + timeout
        while token not in self.out:
            left = end - time.time()
            if left <= 0:
                return False
            if select.select([self.fd], [], [], min(left, 0.01))[0]:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                self.out += data
        return True

    def alive(self):
        return os.waitpid(self.pid, os.WNOHANG) == (0, 0)

    def close(self):
        try:
            self.send("exit")
            time.sleep(0.3)
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass


def main():
    folder = sys.argv[1]
    latency = "--latency" in sys.argv
    fresh = Session(folder)
    fresh.send(CHECK)
    fresh.wait_for(PROMPT, 30)
    want = fresh.out.split(b"\n")[-2].strip() if b"\n" in fresh.out else b""
    fresh.close()

    failures = 0
    s = Session(folder)
    for name, setup, call in CALLS:
        s.send(setup)
        s.wait_for(PROMPT, 60)
        s.drain()
        s.send(call + " disp('finished');")
        started = time.time()
        # The call prints its first progress line after 2 seconds, named
        # by the function (the first word of the name).
        line = s.wait_for(("%s: " % name.split()[0]).encode(), 30)
        time.sleep(0.5)
        sent = time.time()
        os.kill(s.pid, signal.SIGINT)
        back = s.wait_for(PROMPT, 60)
        seconds = time.time() - sent
        problems = []
        if not line:
            problems.append("no progress line before the interrupt")
        if not back:
            problems.append("no prompt within 60 s")
        if b"error:" in s.out:
            problems.append("an error instead of the interrupt: %r"
                            % s.out[s.out.index(b"error:"):][:200])
        if re.search(rb"(^|\n)finished\r?\n", s.out):
            problems.append("the call finished")
        if not s.alive():
            problems.append("Octave ended")
        s.drain()
        s.send("disp(exist('v'));")
        s.wait_for(PROMPT, 30)
        if b"0" not in s.out.split(b"\n")[-2]:
            problems.append("v was assigned")
        s.drain()
        s.send(CHECK)
        s.wait_for(PROMPT, 30)
        got = s.out.split(b"\n")[-2].strip() if b"\n" in s.out else b""
        if got != want:
            problems.append("the next call gave %r, not %r" % (got, want))
        s.drain()
        if latency:
            print("%-7s interrupted after %.1f s: prompt %.3f s after SIGINT"
                  % (name, sent - started, seconds))
        if problems:
            failures += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("PASS %s: interrupted after %.1f s, prompt back, session alive, "
                  "next call right" % (name, sent - started))
    s.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
