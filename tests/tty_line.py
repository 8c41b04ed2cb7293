#!/usr/bin/python3
# Runs in a terminal for the add-on's end-to-end tests: edits one line as a shell
# does (BackSpace takes out the last character, Return starts a new line), echoes
# it, and writes the line as it stands to FILE after every change, so that a test
# can read what the terminal sent without pressing a key. With LOG, each change is
# also added to LOG as it comes, stamped on the monotonic clock (report_log.py).
import os
import sys
import termios
import tty
import unicodedata

out = sys.argv[1]
log = None
if len(sys.argv) > 2:
    from report_log import ReportLog
    log = ReportLog(sys.argv[2])


def write(text):
    if log is not None:
        log.text(text)
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)


def width(c):
    return 2 if unicodedata.east_asian_width(c) in "WF" else 1


fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
line = []
pending = b""
write("")
try:
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        echo = ""
        for byte in chunk:
            if byte in (0x7F, 0x08):
                pending = b""
                if line:
                    echo += "\b \b" * width(line.pop())
            elif byte in (0x0D, 0x0A):
                pending = b""
                line = []
                echo += "\r\n"
            elif byte == 0x03:
                raise KeyboardInterrupt
            elif byte >= 0x20 or pending:
                pending += bytes([byte])
                try:
                    text = pending.decode("utf-8")
                except UnicodeDecodeError:
                    if len(pending) < 4:
                        continue
                    text = pending.decode("utf-8", "replace")
                pending = b""
                line.extend(text)
                echo += text
        os.write(sys.stdout.fileno(), echo.encode("utf-8"))
        write("".join(line))
except KeyboardInterrupt:
    pass
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
