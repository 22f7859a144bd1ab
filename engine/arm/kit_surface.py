#!/usr/bin/env python3
"""The kit's surface for the ARM engine, generated from kit/include.

Reads the kit's headers through clang's syntax tree (as the chip's compiler sees them: arm-none-eabi with
newlib's headers) and writes:

  --shim FILE      ARM assembly: one stub per kit function (`movw r12, #n; svc #0; bx lr`), so a kit
                   call traps into the engine with its number in r12 and its arguments where the
                   procedure call standard puts them;
  --data FILE      C for the chip: the kit's data (SystemCoreClock), each operation table as an empty
                   record of its type (the engine fills it with the stubs' addresses at load), and the
                   layout table: sizeof of every record of the kit and offsetof/sizeof of each field,
                   measured by the chip's compiler itself;
  --host FILE      C++ for the engine (a source file of its own): every function with its parameters' kinds and a caller, every
                   record with its fields' kinds and host layout, in the layout table's order.

A new kit function or record needs nothing written by hand: its stub, caller and layout come from here.
Untyped pointers (a control block, a driver's extension) take their type from engine/arm/kit_hints.txt.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

# Declared by the kit's headers but provided by the program itself.
PROGRAM_PROVIDED = {"main", "hal_entry", "R_BSP_WarmStart", "g_vector_table", "g_interrupt_event_link_select"}
QUALIFIERS = {"const", "volatile", "restrict"}
RAW = "<raw bytes>"  # the type of a field copied as its bytes


def syntax_tree(include_dir, clang):
    headers = sorted(h for h in os.listdir(include_dir) if h.endswith(".h"))
    source = "".join(f'#include "{h}"\n' for h in headers)
    command = [clang, "--target=arm-none-eabi", "-mcpu=cortex-m33", "-mthumb", "-mfloat-abi=hard",
               "-isystem", "/usr/lib/arm-none-eabi/include", "-I", include_dir, "-fsyntax-only",
               "-Xclang", "-ast-dump=json", "-x", "c", "-"]
    out = subprocess.run(command, input=source.encode(), capture_output=True, check=False)
    if out.returncode != 0:
        sys.exit("kit_surface: clang could not read the kit's headers:\n" + out.stderr.decode())
    return json.loads(out.stdout), source


def kit_nodes(tree, include_dir):
    """Top-level declarations made in the kit's own headers, in source order."""
    include_dir = os.path.realpath(include_dir)
    current = ""
    for node in tree.get("inner", []):
        for where in (node.get("loc", {}), node.get("loc", {}).get("expansionLoc", {}),
                      node.get("range", {}).get("begin", {})):
            if "file" in where:
                current = os.path.realpath(where["file"])
                break
        if os.path.dirname(current) == include_dir:
            yield node


def split_params(text):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    last = text[start:].strip()
    if last and last != "void":
        parts.append(last)
    return parts


class Surface:
    def __init__(self, tree, include_dir):
        self.typedefs = {}
        self.records = {}  # spelling ("struct st_x") -> record node
        self.record_names = {}  # spelling -> C name to use
        self.enums = set()
        self.functions = []
        self.variables = []
        for node in tree.get("inner", []):
            self.collect(node, top=True)
        for node in kit_nodes(tree, include_dir):
            if node["kind"] == "FunctionDecl" and node["name"] not in PROGRAM_PROVIDED:
                if node.get("storageClass") == "static":
                    continue
                self.functions.append(node)
            elif node["kind"] == "VarDecl" and node["name"] not in PROGRAM_PROVIDED:
                self.variables.append(node)
        seen = set()
        self.functions = [f for f in self.functions if not (f["name"] in seen or seen.add(f["name"]))]

    def collect(self, node, top=False):
        kind = node["kind"]
        if kind == "TypedefDecl":
            self.typedefs[node["name"]] = node["type"]["qualType"]
            target = node["type"].get("desugaredQualType", node["type"]["qualType"])
            if target.startswith(("struct ", "union ")) and self.record_names.get(target, target) == target:
                self.record_names[target] = node["name"]
        elif kind == "RecordDecl" and node.get("completeDefinition"):
            spelling = f"{node['tagUsed']} {node['name']}" if node.get("name") else None
            if spelling:
                self.records[spelling] = node
                self.record_names.setdefault(spelling, spelling)
        elif kind == "EnumDecl":
            if node.get("name"):
                self.enums.add("enum " + node["name"])

    def resolve(self, t):
        """The type with its typedefs expanded, qualifiers dropped: a string clang would print."""
        t = t.strip()
        words = t.replace("*", " * ").split()
        words = [w for w in words if w not in QUALIFIERS]
        t = " ".join(words).replace(" *", "*").replace("* ", "*")
        m = re.fullmatch(r"(.*?)(\**)", t)
        base, stars = m.group(1).strip(), m.group(2)
        if base in self.typedefs:
            expanded = self.resolve(self.typedefs[base])
            if stars and "(*)" in expanded:
                return expanded + stars  # a pointer to a function pointer
            return expanded + stars
        return base + stars

    def record_of(self, base):
        if base in self.records:
            return base
        return None

    def kind(self, t, size_hint=None):
        """(kind, detail) of a type: int, float, struct, raw, ptr-struct, ptr-data, ptr-void, fn, array, none."""
        if t == RAW:
            return ("raw", None)
        r = self.resolve(t)
        if "(*)" in r:
            if r.endswith(")"):
                params = split_params(r[r.index("(*)(") + 4:-1])
                arg = None
                if len(params) == 1:
                    k, d = self.kind(params[0])
                    if k == "ptr-struct":
                        arg = d
                return ("fn", arg)
            return ("unsupported", r)
        m = re.fullmatch(r"(.*)\[(\d+)\]", r)
        if m:
            return ("array", (m.group(1).strip(), int(m.group(2))))
        if r.endswith("*"):
            base = r[:-1]
            if base == "void":
                return ("ptr-void", None)
            if base.endswith("*") or "(*)" in base:
                return ("unsupported", r)
            if self.record_of(base):
                return ("ptr-struct", base)
            return ("ptr-data", base)
        if self.record_of(r):
            return ("struct", r)
        if r.startswith(("struct ", "union ")):
            return ("raw", r)
        if r in ("float", "double"):
            return ("float", r)
        if r == "void":
            return ("none", None)
        if r.startswith("enum ") or r in self.enums:
            return ("int", "u")
        signed = not ("unsigned" in r or r in ("_Bool", "bool") or r.startswith("uint"))
        return ("int", "s" if signed else "u")

    def fields(self, spelling):
        node = self.records[spelling]
        out = []
        inner_record = None
        for f in node.get("inner", []):
            if f["kind"] == "RecordDecl":
                inner_record = f
                continue
            if f["kind"] != "FieldDecl":
                continue
            if f.get("isBitfield"):
                return None  # bit fields: the record is copied as bytes
            if not f.get("name"):
                # An anonymous union or struct: reached by its first named member, copied as bytes (the
                # same bytes on both sides: its members are scalars or bit fields over one word).
                named = [x for x in (inner_record or {}).get("inner", [])
                         if x["kind"] == "FieldDecl" and x.get("name") and not x.get("isBitfield")]
                if not named:
                    return None
                out.append((named[0]["name"], RAW))
                continue
            out.append((f["name"], f["type"]["qualType"]))
        return out


def read_hints(path):
    hints = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "ARRAY":
                if len(words) != 3 or "." not in words[1]:
                    sys.exit(f"{path}:{number}: ARRAY takes RECORD.FIELD COUNT_FIELD")
                hints.setdefault("ARRAY", {})[words[1]] = words[2]
                continue
            entries = {}
            for w in words[1:]:
                if ":" not in w:
                    sys.exit(f"{path}:{number}: '{w}' is not NAME:TYPE")
                name, typ = w.split(":", 1)
                entries[name] = typ
            hints[words[0]] = entries
    return hints


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--include", required=True)
    ap.add_argument("--hints", required=True)
    ap.add_argument("--clang", default="clang")
    ap.add_argument("--shim")
    ap.add_argument("--data")
    ap.add_argument("--host")
    a = ap.parse_args()

    tree, headers = syntax_tree(a.include, a.clang)
    s = Surface(tree, a.include)
    hints = read_hints(a.hints)

    # Records in the layout table: those the kit declares, and every record they or its functions reach.
    reach = [s.resolve(n["type"]["qualType"]) for n in kit_nodes(tree, a.include) if n["kind"] == "TypedefDecl"]
    for f in s.functions:
        reach += [p["type"]["qualType"] for p in f.get("inner", []) if p["kind"] == "ParmVarDecl"]
    arrays = hints.pop("ARRAY", {})
    for entries in hints.values():
        reach += list(entries.values())
    wanted = set()
    while reach:
        k, d = s.kind(reach.pop())
        if k == "array":
            k, d = s.kind(d[0])
        if k in ("struct", "ptr-struct") and d not in wanted:
            wanted.add(d)
            reach += [t for _, t in s.fields(d) or []]
        elif k == "fn" and d:
            reach.append(d + "*")
    records = sorted(wanted)
    index = {r: i for i, r in enumerate(records)}
    layout = []  # (record, field or None, c expression name)
    record_fields = {}
    for r in records:
        fields = s.fields(r)
        record_fields[r] = fields
        layout.append((r, None))
        for name, _ in fields or []:
            layout.append((r, name))
    digest = hashlib.sha256(("\n".join(f"{r}.{f}" for r, f in layout) + "\n" +
                             "\n".join(f["name"] for f in s.functions)).encode()).hexdigest()[:8]
    stamp = int(digest, 16)

    def cname(r):
        return s.record_names.get(r, r)

    if a.shim:
        with open(a.shim, "w") as out:
            out.write("@ Generated by engine/arm/kit_surface.py from kit/include: do not edit.\n")
            out.write("@ Each kit function traps into the ARM engine with its number in r12.\n")
            out.write("    .syntax unified\n    .thumb\n    .section .text.vboard_kit_shim,\"ax\",%progbits\n")
            for n, f in enumerate(s.functions):
                out.write(f"    .global {f['name']}\n    .type {f['name']}, %function\n    .thumb_func\n"
                          f"{f['name']}:\n    movw r12, #{n}\n    svc #0\n    bx lr\n"
                          f"    .size {f['name']}, . - {f['name']}\n")

    if a.data:
        with open(a.data, "w") as out:
            out.write("/* Generated by engine/arm/kit_surface.py from kit/include: do not edit. */\n")
            out.write("#include <stddef.h>\n#include <stdint.h>\n")
            out.write(headers)
            for v in s.variables:
                t = v["type"]["qualType"]
                if t.startswith("const "):
                    # An operation table: the engine writes the stubs' addresses into it at load.
                    out.write(f"{t} {v['name']} __attribute__((section(\".vboard_tables\"))) = {{0}};\n")
                else:
                    out.write(f"{t} {v['name']};\n")
            out.write("/* sizeof of each record, then offsetof and sizeof of each of its fields. */\n")
            out.write("__attribute__((used, section(\".vboard_layouts\"))) const uint32_t vboard_kit_layouts[] = {\n")
            out.write(f"    0x{stamp:08x}u, {len(layout)}u,\n")
            for r, f in layout:
                if f is None:
                    out.write(f"    sizeof({cname(r)}), 0,\n")
                else:
                    out.write(f"    offsetof({cname(r)}, {f}), sizeof((({cname(r)} *) 0)->{f}),\n")
            out.write("};\n")

    if a.host:
        write_host(a.host, s, records, index, record_fields, hints, stamp, cname, headers, arrays)


def kind_code(s, t, index):
    k, d = s.kind(t)
    if k == "struct":
        return "Kind::Struct", index[d]
    if k == "ptr-struct":
        return "Kind::StructPtr", index[d]
    if k == "fn":
        return "Kind::Function", index[d] if d else -1
    if k == "array":
        ek, ed = s.kind(d[0])
        if ek in ("int", "float"):
            return "Kind::Raw", -1  # an array of scalars: the same bytes on both sides
        if ek == "struct":
            return "Kind::StructArray", index[ed]
        return "Kind::Unsupported", -1
    return {"int": "Kind::Int", "float": "Kind::Raw", "raw": "Kind::Raw", "ptr-data": "Kind::DataPtr",
            "ptr-void": "Kind::VoidPtr", "none": "Kind::None", "unsupported": "Kind::Unsupported"}[k], -1


def signed_of(s, t):
    k, d = s.kind(t)
    return "true" if k == "int" and d == "s" else "false"


def write_host(path, s, records, index, record_fields, hints, stamp, cname, headers, arrays):
    out = []
    out.append("// Generated by engine/arm/kit_surface.py from kit/include: do not edit.")
    out.append("// The kit's functions and records, in the order of the layout table the ARM image carries.")
    out.append('#include "engine/arm/kit_surface.hpp"')
    out.append("#include <cstddef>")
    out += [line for line in headers.splitlines()]
    out.append('#pragma GCC diagnostic ignored "-Winvalid-offsetof"')
    out.append("namespace vb::arm {")
    out.append(f"const std::uint32_t kLayoutStamp = 0x{stamp:08x}u;")
    out.append("const std::vector<RecordInfo>& kit_records() {")
    out.append("  static const std::vector<RecordInfo> records = {")
    for r in records:
        fields = record_fields[r]
        c = cname(r)
        if fields is None:
            out.append(f'    {{"{c}", sizeof({c}), true, {{}}}},')
            continue
        items = []
        names = [n for n, _ in fields]
        for name, t in fields:
            code, ref = kind_code(s, t, index)
            count = arrays.get(f"{c}.{name}")
            if count is not None and count not in names:
                sys.exit(f"kit_surface: ARRAY {c}.{name}: {c} has no field {count}")
            count_index = names.index(count) if count is not None else -1
            items.append(f'{{"{name}", offsetof({c}, {name}), sizeof((({c}*) nullptr)->{name}), {code}, {ref}, '
                         f'{signed_of(s, t)}, {count_index}}}')
        out.append(f'    {{"{c}", sizeof({c}), false, {{' + ", ".join(items) + "}},")
    out.append("  };\n  return records;\n}")

    # A function the headers declare but the board does not implement links as null: calling it from
    # the chip's code is reported, not a link error of the engine.
    for f in s.functions:
        out.append(f"#pragma weak {f['name']}")
    out.append("const std::vector<FunctionInfo>& kit_functions() {")
    out.append("  static const std::vector<FunctionInfo> functions = {")
    for n, f in enumerate(s.functions):
        params = [p for p in f.get("inner", []) if p["kind"] == "ParmVarDecl"]
        ftype = f["type"]["qualType"]
        ret = ftype[:ftype.index("(")].strip()
        rk, _ = s.kind(ret)
        variadic = f.get("variadic", False)
        hint = {}
        for prefix, entries in hints.items():
            if f["name"].startswith(prefix):
                hint.update(entries)
        pitems, casts = [], []
        for i, p in enumerate(params):
            code, ref = kind_code(s, p["type"]["qualType"], index)
            pname = p.get("name", f"arg{i}")
            if code == "Kind::VoidPtr" and pname in hint:
                code, ref = "Kind::StructPtr", index[s.resolve(hint[pname])] if s.resolve(hint[pname]) in index else -1
            pt = p["type"]["qualType"]
            casts.append(f"reinterpret_cast<{pt.replace('*const', '*').replace('* const', '*')}>(a[{i}])"
                         if "*" in pt else f"static_cast<{pt.removeprefix('const ')}>(a[{i}])")
            pitems.append(f'{{"{pname}", {code}, {ref}, {"true" if "const" in pt.split("*")[0] else "false"}}}')
        call = f"{f['name']}({', '.join(casts)})"
        if variadic:
            invoke = "nullptr"
        elif rk == "none":
            invoke = f"[](const std::uint64_t* a) -> std::uint64_t {{ (void)a; {call}; return 0; }}"
        else:
            invoke = (f"[](const std::uint64_t* a) -> std::uint64_t {{ (void)a; "
                      f"return static_cast<std::uint64_t>({call}); }}")
        hint_items = ", ".join(f'{{"{k}", {index.get(s.resolve(v), -1)}}}' for k, v in sorted(hint.items()))
        out.append(f'    {{"{f["name"]}", reinterpret_cast<const void*>(&{f["name"]}), '
                   f'{"Kind::None" if rk == "none" else "Kind::Int"}, {{' + ", ".join(pitems) +
                   f"}}, {{{hint_items}}}, {invoke}}},")
    out.append("  };\n  return functions;\n}")

    out.append("const std::vector<TableInfo>& kit_tables() {")
    out.append("  static const std::vector<TableInfo> tables = {")
    for v in s.variables:
        t = v["type"]["qualType"]
        if not t.startswith("const "):
            continue
        r = s.resolve(t)
        hint = hints.get(v["name"], {})
        hint_items = ", ".join(f'{{"{k}", {index.get(s.resolve(h), -1)}}}' for k, h in sorted(hint.items()))
        out.append(f'    {{"{v["name"]}", &{v["name"]}, {index.get(r, -1)}, {{{hint_items}}}}},')
    out.append("  };\n  return tables;\n}")
    out.append("const std::vector<VariableInfo>& kit_variables() {")
    out.append("  static const std::vector<VariableInfo> variables = {")
    for v in s.variables:
        t = v["type"]["qualType"]
        if t.startswith("const "):
            continue
        out.append(f'    {{"{v["name"]}", &{v["name"]}, sizeof({v["name"]})}},')
    out.append("  };\n  return variables;\n}")
    out.append("}  // namespace vb::arm")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
