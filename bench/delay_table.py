#!/usr/bin/python3
# delay_table.py DIR COMMIT: the fix-delay benchmark's figures from the lines of
# bench/key_delay.py in DIR/*.tsv, the warm-up runs left out: the median and the
# worst of each case, with its target (50 ms where the application told the input
# method its text after the deletion, 300 ms where it did not, and the input
# method's wait for a sign of the deletion ran out in most runs), and where the
# time went: when the application reported its first change (negative: while the key
# was down), and by the input method's log when it wrote its text and how often its
# time for the client to show the deletion ran out first.
# A text that came while the key was down counts as 0 ms. Prints them and writes them
# as a Markdown table to DIR/table.md, with the notes of DIR/*.notes (an application
# started again).
import datetime
import pathlib
import statistics
import sys

out, commit = pathlib.Path(sys.argv[1]), sys.argv[2]
STEPS = {"1": "fix", "2": "undo"}
WHAT = {"composition": "fix into the composition", "key": "a key typed, for comparison"}
SESSIONS = {"fcitx5": "fcitx5", "ibus": "IBus", "fcitx5-anthy": "fcitx5, Anthy on", "fcitx5-mozc": "fcitx5, Mozc on",
            "ibus-anthy": "IBus, Anthy hosted", "ibus-mozc": "IBus, Mozc hosted"}
cases = {}
# Each set-up's fields, then its editors and terminals.
for path in sorted(out.glob("*.tsv"), key=lambda p: (list(SESSIONS).index(p.stem.split(".")[0]), "editors" in p.stem)):
    for line in path.read_text(encoding="utf-8").splitlines():
        fields = line.split("\t")
        if len(fields) < 9 or fields[0].split(" ")[1] == "warm-up":
            continue
        name, step, done, from_press, between, release, written, timed_out, first = fields
        words = name.split(" ")
        what = WHAT.get(words[-1], STEPS[step])
        # Kana shown while the key was still down wait for nothing once it is up.
        cases.setdefault((words[0], words[1], what), []).append(
            (None if done == "-" else max(0.0, float(done)), between == "1",
             None if written == "-" else float(written), None if release == "-" else float(release),
             timed_out == "1", None if from_press == "-" else float(from_press),
             None if first == "-" or between != "1" else float(first)))


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ms(value):
    return "—" if value is None else f"{value:.0f} ms" if value >= 10 else f"{value:.1f} ms"


rows = []
for (session, app, what), runs in cases.items():
    times = [r[0] for r in runs if r[0] is not None]
    lost = len(runs) - len(times)
    stepped = any(r[1] for r in runs)
    worst = max(times) if times else None
    written = median(r[2] for r in runs)
    timers = sum(r[4] for r in runs)
    # A key typed straight from the keyboard is the application's own time, with no target.
    target = None if what == WHAT["key"] else 300 if 2 * timers > len(runs) else 50
    met = not lost and worst is not None and (target is None or worst < target)
    part = "add-on" if session.startswith("fcitx5") else "engine"
    where = []
    reported = None
    shown = median(r[6] for r in runs)
    if shown is not None and what != WHAT["key"]:
        where.append(f"the first change{' (the deletion)' if stepped else ''} reported at {ms(shown)}")
    if written is not None:
        where.append(f"the {part} wrote at {ms(written)}")
        reported = median(r[0] - r[2] for r in runs if None not in (r[0], r[2]))
        where.append(f"the application reported it {ms(reported)} later")
    if timers:
        where.append(f"its wait for the deletion to show ran out in {timers} of {len(runs)}")
    # Why a target is missed, by the figures above: the input method's own wait for a
    # sign of the deletion, the application's time to report the text once written,
    # or runs in which the text never came.
    why = []
    if target is not None and times and max(times) >= target:
        if written is not None and written >= target / 2 and timers:
            why.append(f"the {part}'s wait for the application to tell it the characters are out")
        if written is not None and reported is not None and reported >= target / 2:
            why.append("the keys typed again into the input method and the application's report of its composition"
                       if what == WHAT["composition"] else "the application's own time to report the text written")
        if not why:
            why.append("a few slow runs")
    if lost:
        why.append("runs whose text never came")
    # fcitx5's key trace tells a key that never reached it: the application's doing.
    unseen = sum(1 for r in runs if r[0] is None and r[3] is None)
    if lost and session.startswith("fcitx5"):
        where.append(f"fcitx5 never had the key in {unseen} of the {lost} never reported")
    pressed = median(r[5] for r in runs)
    where += [f"missed by {', '.join(why)}"] if why and not met else []
    rows.append((SESSIONS[session], app, what, len(runs), median(times), worst, lost, target, stepped, met, where,
                 pressed))
    goal = ("" if target is None else f" (target: under {target} ms, the application"
            f"{' told the input method its text after the deletion' if target == 50 else ' silent after the deletion'}"
            f"): {'met' if met else 'MISSED'}")
    print(f"bench: {SESSIONS[session]}, {app}, {what}: median {ms(median(times))} ({ms(pressed)} from the press),"
          f" worst {ms(worst)} of {len(runs)}"
          f"{f', {lost} never reported' if lost else ''}{goal}{'; ' + ', '.join(where) if where else ''}")

load = [(out / f"load-{when}").read_text().split()[:3] for when in ("before", "after")]
header = (f"Measured on {datetime.date.today()} at {commit}, load average {' '.join(load[0])} before and "
          f"{' '.join(load[1])} after.\n\n")
table = ["| framework | application | what | median | worst | from the press | target | where the time went |",
         "|---|---|---|---|---|---|---|---|"]
for session, app, what, n, med, worst, lost, target, stepped, met, where, pressed in rows:
    verdict = "—" if target is None else f"under {target} ms{'' if met else ': **missed**'}"
    table.append(f"| {session} | {app} | {what} | {ms(med)} | {ms(worst)}{f' ({lost} of {n} never came)' if lost else ''}"
                 f" | {ms(pressed)} | {verdict} | {', '.join(where)} |")
notes = [line for path in sorted(out.glob("*.notes")) for line in path.read_text(encoding="utf-8").splitlines()]
for note in notes:
    print(f"bench: {note}")
(out / "table.md").write_text(header + "\n".join(table) + "\n" + "".join(f"\n- {note}" for note in notes),
                              encoding="utf-8")
