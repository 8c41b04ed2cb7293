# What an application reports of its text, as lines that the fix-delay benchmark
# reads (bench/key_delay.py): the time on the monotonic clock, which every process
# on the machine shares, then the text and the input method's composition, each
# with its backslashes, tabs and line feeds escaped. A line is added as the report
# comes, whenever either has changed.
import time


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


class ReportLog:
    def __init__(self, path):
        self.out = open(path, "a", encoding="utf-8")
        self.state = None
        self.composition = ""
        self.current = ""

    # stamp: when the report came, where that was before this call.
    def report(self, text, composition, stamp=None):
        stamp = time.monotonic() if stamp is None else stamp
        if (text, composition) == self.state:
            return
        self.state = (text, composition)
        self.out.write(f"{stamp:.6f}\t{escape(text)}\t{escape(composition)}\n")
        self.out.flush()

    def text(self, text):
        self.current = text
        self.report(text, self.composition)

    def preedit(self, composition):
        self.composition = composition
        self.report(self.current, composition)
