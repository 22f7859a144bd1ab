#!/usr/bin/env python3
"""Size, stack and allocator report of the target build.

Reads the folder the target build writes (one sub-folder of ARM relocatable objects per program, each
object with the .su stack-usage file and .ci call graph GCC emits beside it, and programs.txt naming the
programs and their objects) and prints one row per program:

- code, const, data and bss bytes of the program's own objects, from their sections;
- the deepest stack of its own call tree from hal_entry and from each callback, from the .su frame sizes
  along the .ci call edges. Calls into functions that none of the program's objects define (the kit, the
  C library) are not counted and are listed by name; so are calls through pointers;
- the worst case against the stack budget: the thread (main, or the warm-start hook before it) plus every
  interrupt and library-hook entry on top of it at most once each;
- whether the objects reference an allocator.

With --check the exit status is 1, and a line names the program, when a program's stack is over its
budget or cannot be bounded, when a program without a heap references an allocator, or when an object is
not an ARM relocatable object.
"""

import argparse
import re
import struct
import sys
from pathlib import Path

# Main stack of each program; every program not listed has the small one.
STACK_BUDGET = {"radiobridge": 8192}
DEFAULT_STACK_BUDGET = 1024

# Programs that reserve a heap (the C library's stdout buffer, radiobridge's own needs). All others must
# not allocate at all.
HEAP_PROGRAMS = {"radiobridge", "alarmclock", "scanlog", "framedump", "greeter"}
HEAP_BYTES = 8192

# Entry points that something other than the program's own code calls.
THREAD_ENTRIES = ("main", "hal_entry")          # the reset handler calls main, main calls hal_entry
STARTUP_ENTRIES = ("R_BSP_WarmStart",)          # runs from the reset handler before main, never with it
LIBRARY_HOOKS = ("_write", "_read")             # called back from inside the C library
CALLBACK_SUFFIX = "_callback"                   # called by the kit's interrupt handlers

# Symbols of the C library's and C++ runtime's allocators, and of library calls that allocate.
ALLOCATOR_SYMBOLS = re.compile(
    r"^(?:"
    r"_?(?:malloc|free|calloc|realloc|reallocf|reallocarray|memalign|aligned_alloc|posix_memalign"
    r"|valloc|pvalloc|sbrk|strdup|strndup|asprintf|vasprintf|open_memstream|mallinfo)(?:_r)?"
    r"|_Zn[wa]\w*"      # operator new, new[]
    r"|_Zd[la]\w*"      # operator delete, delete[]
    r")$")

CXX_ALLOCATORS = {"_Znw": "new", "_Zna": "new[]", "_Zdl": "delete", "_Zda": "delete[]"}


def allocator_name(symbol, long=False):
    """C++ operators by their operator name, the C library's by their symbol."""
    op = CXX_ALLOCATORS.get(symbol[:4])
    if op is None:
        return symbol
    return f"operator {op} ({symbol})" if long else op


SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
SHT_SYMTAB, SHT_NOBITS = 2, 8
ET_REL, EM_ARM = 1, 40


class ReportError(Exception):
    pass


class ElfObject:
    """The parts of a 32-bit little-endian ELF relocatable object the report needs."""

    def __init__(self, path):
        self.path = path
        data = path.read_bytes()
        if len(data) < 52 or data[:4] != b"\x7fELF":
            raise ReportError(f"{path}: not an ELF file")
        self.is_arm_relocatable = False
        if data[4] != 1 or data[5] != 1:
            return  # not ELF32 little-endian: certainly not what the target build makes
        e_type, e_machine = struct.unpack_from("<HH", data, 16)
        self.is_arm_relocatable = e_type == ET_REL and e_machine == EM_ARM
        e_shoff, = struct.unpack_from("<I", data, 32)
        e_shentsize, e_shnum, e_shstrndx = struct.unpack_from("<HHH", data, 46)
        sections = []
        for i in range(e_shnum):
            fields = struct.unpack_from("<10I", data, e_shoff + i * e_shentsize)
            sections.append(dict(zip(
                ("name", "type", "flags", "addr", "offset", "size", "link", "info", "align", "entsize"),
                fields)))

        def string_at(table, offset):
            start = table["offset"] + offset
            return data[start:data.index(b"\0", start)].decode("utf-8", "replace")

        shstr = sections[e_shstrndx]
        self.sections = [(string_at(shstr, s["name"]), s) for s in sections]
        self.undefined = set()
        for _, s in self.sections:
            if s["type"] != SHT_SYMTAB:
                continue
            strtab = sections[s["link"]]
            for off in range(s["offset"], s["offset"] + s["size"], 16):
                st_name, _, _, _, _, st_shndx = struct.unpack_from("<IIIBBH", data, off)
                if st_name and st_shndx == 0:
                    self.undefined.add(string_at(strtab, st_name))

    def sizes(self):
        """Bytes of code, read-only data, initialised data and zeroed data."""
        code = const = init = zero = 0
        for _, s in self.sections:
            flags = s["flags"]
            if not flags & SHF_ALLOC:
                continue
            if flags & SHF_EXECINSTR:
                code += s["size"]
            elif s["type"] == SHT_NOBITS:
                zero += s["size"]
            elif flags & SHF_WRITE:
                init += s["size"]
            else:
                const += s["size"]
        return code, const, init, zero


QUOTED = r'"((?:[^"\\]|\\.)*)"'
NODE = re.compile(r"^node: \{ title: " + QUOTED + r" label: " + QUOTED)
EDGE = re.compile(r"^edge: \{ sourcename: " + QUOTED + r" targetname: " + QUOTED)
SU_LINE = re.compile(r"^(.*:\d+:\d+):(.*)\t(\d+)\t(\S+)$")
INDIRECT = "__indirect_call"


def unescape(text):
    return text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


class Function:
    def __init__(self, title, name, where):
        self.title = title        # assembler name; "file:name" for a file-local function
        self.name = name          # as the source spells it
        self.where = where
        self.frame = None         # bytes of its own frame; None: not defined in the program
        self.bounded = True       # False: dynamic stack GCC cannot bound
        self.calls = []           # titles, in call order

    @property
    def symbol(self):
        """The assembler name, without the "file:" that GCC puts before a file-local one."""
        return self.title.rsplit(":", 1)[-1]

    @property
    def short(self):
        """How the report names it: as the source spells it (a C++ function with its signature)."""
        return self.name or self.symbol


class CallGraph:
    """The call graph of one program, merged from the .ci and .su files of its objects."""

    def __init__(self):
        self.functions = {}

    def add_unit(self, ci_path, su_path):
        frames = {}
        for line in su_path.read_text().splitlines():
            m = SU_LINE.match(line)
            if m:
                frames[(m.group(1), m.group(2))] = (int(m.group(3)), m.group(4))
        for line in ci_path.read_text().splitlines():
            m = NODE.match(line)
            if m:
                title, label = unescape(m.group(1)), unescape(m.group(2)).split("\n")
                name = label[0]
                where = label[1] if len(label) > 1 else ""
                fn = self.functions.setdefault(title, Function(title, name, where))
                if len(label) > 2 and "bytes" in label[2]:
                    frame = frames.get((where, name))
                    if frame is None:  # the .ci label carries the same numbers
                        size, qual = re.match(r"(\d+) bytes \((.*)\)", label[2]).groups()
                        frame = (int(size), qual)
                    fn.frame, qualifier = frame
                    fn.bounded = qualifier != "dynamic"
                    fn.name, fn.where = name, where
                continue
            m = EDGE.match(line)
            if m:
                source, target = unescape(m.group(1)), unescape(m.group(2))
                self.functions.setdefault(source, Function(source, source, "")).calls.append(target)

    def defined(self, title):
        fn = self.functions.get(title)
        return fn is not None and fn.frame is not None

    def deepest(self, title):
        """(bytes, path of titles, problem) for the deepest own call chain from title."""
        memo = {}

        def walk(t, active):
            if t in memo:
                return memo[t]
            fn = self.functions[t]
            if t in active:
                return None, [t], "recursion"
            active.append(t)
            best, best_path, problem = 0, [], None
            for callee in dict.fromkeys(fn.calls):
                if not self.defined(callee):
                    continue
                depth, path, callee_problem = walk(callee, active)
                if depth is None:  # recursion: no bound from here up
                    active.pop()
                    return None, [t] + path, "recursion"
                problem = problem or callee_problem
                if depth > best or not best_path:
                    best, best_path = depth, path
            active.pop()
            if not fn.bounded:
                problem = problem or f"unbounded dynamic stack in {fn.short}"
            memo[t] = (fn.frame + best, [t] + best_path, problem)
            return memo[t]

        return walk(title, [])

    def reachable(self, title):
        seen, todo = set(), [title]
        while todo:
            t = todo.pop()
            if t in seen or not self.defined(t):
                continue
            seen.add(t)
            todo.extend(self.functions[t].calls)
        return seen

    def not_counted(self, titles):
        """Names called from the given own functions that the program does not define."""
        names = set()
        for t in titles:
            fn = self.functions[t]
            for callee in fn.calls:
                if callee == INDIRECT:
                    names.add(f"(call through a pointer in {fn.short})")
                elif not self.defined(callee):
                    name = self.functions[callee].short if callee in self.functions else callee
                    names.add(name.removeprefix("__builtin_"))  # GCC's name for a call to memset etc.
        return sorted(names)

    def entry(self, name):
        """The title of an own function with this plain name, global first."""
        if self.defined(name):
            return name
        for t, fn in self.functions.items():
            if fn.frame is not None and fn.symbol == name:
                return t
        return None

    def callbacks(self):
        return sorted(t for t, fn in self.functions.items()
                      if fn.frame is not None and fn.symbol.endswith(CALLBACK_SUFFIX))


class Program:
    def __init__(self, name, folder, stems):
        self.name = name
        self.budget = STACK_BUDGET.get(name, DEFAULT_STACK_BUDGET)
        self.has_heap = name in HEAP_PROGRAMS
        self.problems = []
        self.sizes = [0, 0, 0, 0]
        self.allocators = set()
        graph = CallGraph()
        for stem in stems:
            obj = folder / f"{stem}.o"
            for path in (obj, folder / f"{stem}.su", folder / f"{stem}.ci"):
                if not path.is_file():
                    raise ReportError(f"{name}: {path} is missing; run the target build first")
            elf = ElfObject(obj)
            if not elf.is_arm_relocatable:
                self.problems.append(f"{obj.name} is not an ARM relocatable object")
                continue
            self.sizes = [a + b for a, b in zip(self.sizes, elf.sizes())]
            self.allocators |= {s for s in elf.undefined if ALLOCATOR_SYMBOLS.match(s)}
            graph.add_unit(folder / f"{stem}.ci", folder / f"{stem}.su")
        self.graph = graph
        self.entries = []   # (kind, title, bytes or None when recursive, path)
        self.unbounded = False
        self.analyse()

    def note(self, problem):
        if problem not in self.problems:
            self.problems.append(problem)

    def analyse(self):
        g = self.graph
        if g.entry("hal_entry") is None:
            self.problems.append("defines no hal_entry")
            self.hal_entry = self.callback_max = self.worst = 0
            self.not_counted = []
            return

        def measure(kind, title):
            depth, path, problem = g.deepest(title)
            if problem == "recursion":
                cycle = path[path.index(path[-1]):]
                self.note(f"recursion, no bound on the stack: {' > '.join(g.functions[t].short for t in cycle)}")
                self.unbounded = True
            elif problem:
                self.note(problem)
                self.unbounded = True
            self.entries.append((kind, title, depth, path))
            return depth or 0

        thread = 0
        for name in THREAD_ENTRIES + STARTUP_ENTRIES:
            title = g.entry(name)
            if title is not None:
                thread = max(thread, measure("thread" if name in THREAD_ENTRIES else "start-up", title))
        self.hal_entry = next(d for _, t, d, _ in self.entries if g.functions[t].symbol == "hal_entry")

        # Entries that preempt the thread or run inside a library call, each counted once on top of it;
        # one reached from another such entry is already inside that one's depth.
        extra = [("callback", t) for t in g.callbacks()]
        extra += [("library hook", t) for t in map(g.entry, LIBRARY_HOOKS) if t is not None]
        inner = set()
        for _, t in extra:
            inner |= g.reachable(t) - {t}
        stacked = 0
        self.callback_max = 0
        for kind, t in extra:
            depth = measure(kind, t)
            if kind == "callback":
                self.callback_max = max(self.callback_max, depth)
            if t not in inner:
                stacked += depth
        self.worst = thread + stacked

        own = set()
        for _, t, _, _ in self.entries:
            own |= g.reachable(t)
        self.not_counted = g.not_counted(sorted(own))

        if self.worst > self.budget:
            self.note(f"stack {self.worst} bytes is over its budget of {self.budget} bytes")
        if self.allocators and not self.has_heap:
            self.note("has no heap but references an allocator: "
                      + ", ".join(allocator_name(a, long=True) for a in sorted(self.allocators)))


def read_manifest(root):
    manifest = root / "programs.txt"
    if not manifest.is_file():
        raise ReportError(f"{manifest} is missing; run the target build first")
    programs = []
    for line in manifest.read_text().splitlines():
        if line.strip():
            name, _, stems = line.partition("\t")
            programs.append(Program(name, root / name, stems.split()))
    return programs


def bytes_or_unbounded(depth):
    return "unbounded" if depth is None else str(depth)


def print_report(programs, out):
    head = ("program", "code", "const", "data", "bss", "hal_entry", "callbacks", "worst", "budget",
            "heap", "allocator", "result")
    rows = []
    for p in programs:
        worst = "unbounded" if p.unbounded else str(p.worst)
        allocators = sorted({allocator_name(a) for a in p.allocators})
        rows.append((p.name, *map(str, p.sizes), bytes_or_unbounded(p.hal_entry), str(p.callback_max), worst,
                     str(p.budget), str(HEAP_BYTES) if p.has_heap else "none",
                     ",".join(allocators) or "none", "FAIL" if p.problems else "ok"))
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    left = {0, 9, 10, 11}
    for r in [head] + rows:
        cells = [c.ljust(w) if i in left else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))]
        print("  ".join(cells).rstrip(), file=out)
    print(file=out)
    print("Stack bytes of each program's own frames; worst = thread (main, or the warm-start hook) plus "
          "each callback and library hook once.", file=out)
    for p in programs:
        print(f"\n{p.name}", file=out)
        width = max([len(p.graph.functions[t].short) for _, t, _, _ in p.entries] + [1])
        for kind, t, depth, path in p.entries:
            chain = " > ".join(p.graph.functions[x].short for x in path)
            depth = bytes_or_unbounded(depth)
            print(f"  {p.graph.functions[t].short:<{width}}  {depth:>9}  {kind:<12}  {chain}", file=out)
        print("  not counted: " + (", ".join(p.not_counted) or "nothing"), file=out)
        for problem in p.problems:
            print(f"  problem: {problem}", file=out)


class OneLineParser(argparse.ArgumentParser):
    """Bad usage is one line on standard error and exit status 2."""

    def error(self, message):
        print(f"{self.prog}: {message} (usage: {self.prog} --objects DIR [--check])", file=sys.stderr)
        sys.exit(2)


def main(argv):
    parser = OneLineParser(
        prog="target_report.py", description="Size, stack and allocator report of the target build.")
    parser.add_argument("--objects", required=True, type=Path,
                        help="the target build's output folder (with programs.txt)")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when a program breaks its stack budget or heap rule")
    args = parser.parse_args(argv)
    try:
        programs = read_manifest(args.objects)
    except (ReportError, OSError) as e:
        print(f"target report: {e}", file=sys.stderr)
        return 1
    print_report(programs, sys.stdout)
    failed = [p for p in programs if p.problems]
    if args.check:
        for p in failed:
            for problem in p.problems:
                print(f"target check: {p.name}: {problem}", file=sys.stderr)
        if failed:
            return 1
        count = f"{len(programs)} program" + ("s" if len(programs) != 1 else "")
        print(f"target check: {count} within stack budget and heap rule", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
