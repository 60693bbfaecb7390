#!/usr/bin/env python3
"""Runs a command at a terminal (a new pseudo-terminal) and answers its
questions: usage: pty-run.py [ANSWER...] -- COMMAND [ARG...]

Each answer is typed, followed by Enter, when the command's output ends with
a question (": " or "] "). Prints everything the terminal showed and exits
with the command's exit code (124 after 30 seconds without an end)."""
import os
import pty
import select
import sys
import time


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    sep = argv.index("--")
    answers, command = argv[:sep], argv[sep + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = b""
    since_answer = b""
    deadline = time.time() + 30
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
            since_answer += data
        if answers and since_answer.endswith((b": ", b"] ")):
            time.sleep(0.05)  # the prompt is out; the terminal's echo is set before it
            os.write(fd, answers.pop(0).encode() + b"\n")
            since_answer = b""
    else:
        os.kill(pid, 9)
        sys.stdout.write(shown.decode(errors="replace"))
        return 124
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace"))
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
