#!/usr/bin/env python3
"""vboard diff: one run of a program on both engines, compared.

    vboard_diff.py NATIVE_CLI ARM_CLI ROOT PROGRAM [run options] [diff options]

Runs the program's host build (the native engine) and its chip build (the ARM engine) with the same run
options, and compares what a user would see:
  - the console's bytes, exactly;
  - each pin's sequence of levels, exactly; the instants of its changes within a tolerance, re-anchored at
    the start of each burst (a change after a quiet gap of 10 ms): --interval-tolerance per interval
    (default 20us) and --drift-tolerance from the burst's start (default 1ms);
  - the manifest's globals at the end, by value;
  - how the run ended: breakpoints, assertions and faults of the same kind at the same source line;
  - the ARM engine's deepest stack against the program's budget.
The first difference is reported with both sides' values (at its instant where it has one); exit 1.
Exit 0 when the two runs agree, 2 for bad usage or a run that could not start.
"""
import os
import re
import subprocess
import sys
import tempfile

OUTPUT_OPTIONS = {"--console", "--serial-log", "--vcd", "--watch", "--engine", "--web", "--screenshot",
                  "--wait-client", "--realtime", "--vcd-timescale", "--vcd-debug-pins", "--record-inputs",
                  "--web-record", "--web-bind", "--paused"}
BURST_GAP_PS = 10 * 10**9
UNITS = {"ps": 1, "ns": 10**3, "us": 10**6, "ms": 10**9, "s": 10**12}


def say(text):
    print(f"[vboard] {text}", file=sys.stderr)


def usage(text):
    say(f"error: {text}")
    sys.exit(2)


def duration(text):
    m = re.fullmatch(r"(\d+(?:\.\d+)?)(ps|ns|us|ms|s)", text)
    if not m:
        usage(f"'{text}' is not a time such as 20us or 1ms")
    return int(float(m.group(1)) * UNITS[m.group(2)])


def show(ps):
    for unit in ("s", "ms", "us", "ns"):
        if ps >= UNITS[unit]:
            return f"{ps / UNITS[unit]:.3f} {unit}"
    return f"{ps} ps"


def manifest_globals(root, program):
    for base in (root, os.path.join(root, "tests", "fixtures"), os.environ.get("VBOARD_EXTRA_PROGRAMS", "")):
        path = os.path.join(base, program, "board.yaml") if base else ""
        if path and os.path.exists(path):
            import yaml
            with open(path) as f:
                doc = yaml.safe_load(f) or {}
            return [g["name"] for g in doc.get("globals", []) or [] if "name" in g]
    return []


def read_vcd(path):
    """{signal name: [(time ps, value)]} with repeated values dropped, for the board's pins."""
    signals, names, scale, now, scope = {}, {}, 1, 0, []
    with open(path, errors="replace") as f:
        words = f.read().split()
    i = 0
    while i < len(words):
        w = words[i]
        if w == "$timescale":
            spec = words[i + 1]
            m = re.fullmatch(r"(\d+)(ps|ns|us|ms|s)", spec)
            if m:
                scale = int(m.group(1)) * UNITS[m.group(2)]
            else:
                scale = int(spec) * UNITS[words[i + 2]]
            while words[i] != "$end":
                i += 1
        elif w == "$scope":
            scope.append(words[i + 2])
            i += 3
        elif w == "$upscope":
            scope.pop()
            i += 1
        elif w == "$var":
            ident, name = words[i + 3], words[i + 4]
            if scope and scope[-1] == "board":
                names.setdefault(ident, name)
                signals.setdefault(name, [])
            while words[i] != "$end":
                i += 1
        elif w.startswith("#"):
            now = int(w[1:]) * scale
        elif w[0] in "rR":
            value, ident = w[1:], words[i + 1]
            i += 1
            add(signals, names, ident, now, value)
        elif w[0] in "01xXzZ" and len(w) > 1 and not w.startswith("$"):
            add(signals, names, w[1:], now, w[0].lower())
        i += 1
    return signals


def add(signals, names, ident, now, value):
    name = names.get(ident)
    if name is None:
        return
    seq = signals[name]
    if seq and seq[-1][1] == value:
        return
    if seq and seq[-1][0] == now:
        seq[-1] = (now, value)
        if len(seq) > 1 and seq[-2][1] == value:
            seq.pop()
        return
    seq.append((now, value))


def summary(stderr):
    lines = stderr.splitlines()
    end = next((l for l in reversed(lines) if re.search(r": ran .* of virtual time", l)), "")
    watched = {}
    for l in lines:
        m = re.fullmatch(r"\[vboard\] ([A-Za-z_][A-Za-z0-9_]*)=(.*)", l)
        if m:
            watched[m.group(1)] = m.group(2)
    stack = re.search(r"deepest stack (\d+) of (\d+) bytes", stderr)
    return end, watched, stack


def ending(end):
    m = re.search(r"breakpoints (\d+), assertions (\d+), (running|halted: (.*?))(; |$)", end)
    if not m:
        return None
    halted = m.group(4) or ""
    # The kind of stop and its source line, not the instant or the function offset (the code differs).
    kind = re.sub(r" at [0-9.]+ [a-z]+$", "", halted)
    kind = re.sub(r"[A-Za-z_][A-Za-z0-9_]*\+0x[0-9a-f]+ ", "", kind)
    return int(m.group(1)), int(m.group(2)), kind


def run(cli, program, options, out, engine):
    command = [cli, "run", program, *options, "--console", "none", "--serial-log", f"{out}.log",
               "--vcd", f"{out}.vcd"]
    if engine == "arm":
        command += ["--engine", "arm"]
    return command


def main():
    if len(sys.argv) < 5:
        usage("vboard diff PROGRAM [run options] [--interval-tolerance T] [--drift-tolerance T]")
    native, arm, root, program = sys.argv[1:5]
    args = sys.argv[5:]
    options, interval_tol, drift_tol = [], 20 * 10**6, 10**9
    i = 0
    while i < len(args):
        a = args[i]
        name = a.split("=", 1)[0]
        value = a.split("=", 1)[1] if "=" in a else (args[i + 1] if i + 1 < len(args) else None)
        step = 1 if "=" in a else 2
        if name in ("--interval-tolerance", "--drift-tolerance"):
            if value is None:
                usage(f"{name} takes a time such as 20us")
            if name == "--interval-tolerance":
                interval_tol = duration(value)
            else:
                drift_tol = duration(value)
            i += step
            continue
        if name in OUTPUT_OPTIONS:
            usage(f"diff makes its own outputs and picks both engines: {name} is not one of its options")
        options.append(a)
        i += 1
    if not any(o.split("=", 1)[0] in ("--for", "--timeout") for o in options):
        options += ["--for", "5s"]
    globals_ = manifest_globals(root, program)
    if globals_:
        options += ["--watch", ",".join(globals_)]

    with tempfile.TemporaryDirectory(prefix="vboard-diff-") as tmp:
        sides = {}
        for engine, cli in (("native", native), ("arm", arm)):
            out = os.path.join(tmp, engine)
            p = subprocess.run(run(cli, program, options, out, engine), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
            if p.returncode == 2 or not os.path.exists(f"{out}.log"):
                sys.stderr.write(p.stderr)
                usage(f"the {engine} run of {program} could not start")
            with open(f"{out}.log", "rb") as f:
                console = f.read()
            sides[engine] = (console, read_vcd(f"{out}.vcd"), summary(p.stderr))
        differences = compare(sides, interval_tol, drift_tol)
        n_console, n_vcd, (_, n_watch, _) = sides["native"]
        _, _, (_, _, stack) = sides["arm"]
        if stack and int(stack.group(1)) > int(stack.group(2)):
            differences.append((None, f"the ARM stack went {stack.group(1)} bytes deep, beyond its budget of {stack.group(2)}"))
        stack_note = f"; ARM stack {stack.group(1)} of {stack.group(2)} bytes" if stack else ""
        if differences:
            timed = [d for d in differences if d[0] is not None]
            first = min(timed, key=lambda d: d[0]) if timed else differences[0]
            say(f"diff {program}: {len(differences)} difference(s) between the engines; first: {first[1]}")
            for d in differences:
                if d is not first:
                    say(f"  also: {d[1]}")
            return 1
        changes = sum(max(len(s) - 1, 0) for s in n_vcd.values())
        say(f"diff {program}: the same on both engines: {len(n_console)} console bytes, {len(n_vcd)} pins "
            f"({changes} level changes), {len(n_watch)} globals{stack_note}")
        return 0


def timing_difference(pin, n, a, interval_tol, drift_tol):
    """The first change whose instant differs beyond the tolerances, as (instant, text), or None."""
    anchor = None
    for i in range(1, len(n)):
        if n[i][0] - n[i - 1][0] > BURST_GAP_PS and a[i][0] - a[i - 1][0] > BURST_GAP_PS:
            anchor = None
        if anchor is None:
            anchor = (n[i][0], a[i][0])
            continue
        step = abs((a[i][0] - a[i - 1][0]) - (n[i][0] - n[i - 1][0]))
        drift = abs((a[i][0] - anchor[1]) - (n[i][0] - anchor[0]))
        if step > interval_tol or drift > drift_tol:
            what, by, limit = ("interval", step, interval_tol) if step > interval_tol else \
                ("drift from the burst's start", drift, drift_tol)
            return (n[i][0], f"pin {pin}, change #{i} to {n[i][1]}: native at {show(n[i][0])}, arm at "
                             f"{show(a[i][0])} ({what} {show(by)}, beyond {show(limit)})")
    return None


def compare(sides, interval_tol, drift_tol):
    (nc, nv, (nend, nwatch, _)), (ac, av, (aend, awatch, _)) = sides["native"], sides["arm"]
    out = []
    if nc != ac:
        k = next((i for i in range(min(len(nc), len(ac))) if nc[i] != ac[i]), min(len(nc), len(ac)))
        def byte(b, k):
            return f"{b[k:k + 1]!r} after {b[max(0, k - 16):k]!r}" if k < len(b) else f"nothing more (it sent {len(b)} bytes)"
        out.append((None, f"console byte {k}: native {byte(nc, k)}, arm {byte(ac, k)}"))
    for pin in sorted(set(nv) | set(av)):
        n, a = nv.get(pin, []), av.get(pin, [])
        k = next((i for i in range(min(len(n), len(a))) if n[i][1] != a[i][1]), None)
        if k is not None:
            when = min(n[k][0], a[k][0])
            out.append((when, f"pin {pin}, level #{k}: native {n[k][1]} at {show(n[k][0])}, "
                              f"arm {a[k][1]} at {show(a[k][0])}"))
            continue
        # The same levels as far as both go: their instants within the tolerances, then the count.
        common = min(len(n), len(a))
        timing = timing_difference(pin, n[:common], a[:common], interval_tol, drift_tol)
        if timing:
            out.append(timing)
        elif len(n) != len(a):
            longer, name = (n, "native") if len(n) > len(a) else (a, "arm")
            out.append((longer[common][0], f"pin {pin}: the same {common} levels, then {name} goes on to "
                                           f"{longer[common][1]} at {show(longer[common][0])} and the other side "
                                           f"has no more changes ({len(n)} native, {len(a)} arm in all)"))
    for name in sorted(set(nwatch) | set(awatch)):
        if nwatch.get(name) != awatch.get(name):
            out.append((None, f"global {name} at the end: native {nwatch.get(name, 'unreadable')}, arm {awatch.get(name, 'unreadable')}"))
    ne, ae = ending(nend), ending(aend)
    if ne != ae:
        out.append((None, f"how the run ended: native '{nend.split(': ', 1)[-1]}', arm '{aend.split(': ', 1)[-1]}'"))
    return out


if __name__ == "__main__":
    sys.exit(main())
