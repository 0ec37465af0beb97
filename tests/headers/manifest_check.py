#!/usr/bin/env python3
"""manifest_check.py CLANG MANIFEST GENERATION INCLUDE_DIR...

Holds the stand-in headers that a build presenting GENERATION writes
(INCLUDE_DIR, host/present_headers.cmake) to the list of what
the router's headers of that generation declare (MANIFEST: header, kind,
name[, type], tab-separated). Every name a stand-in header declares in a
public form must be in the list under the same header, of the same kind and,
for functions, typedefs, variables and enumerators, of the same type; a macro
takes the same parameters (or none); a struct's members are, in order, a
subset of the router's struct's members. Only include guards are the
stand-ins' own: what the stand-in libraries need for themselves belongs in
their private headers. A name the router declares and the stand-in leaves
out is fine.

Macros are read as the lists read them: every #define of the file, whichever
#if branch it stands in. Everything else is read as the C compiler sees it
(gnu99), from clang's JSON syntax tree, top-level declarations only. Prints one line per difference
and exits 1 when there is any.
"""
import json
import os
import re
import subprocess
import sys

NUMBERS = {"15.05": 1505, "18.06": 1806, "19.07": 1907, "21.02": 2102, "23.05": 2305, "current": 9999}


def load_manifest(path):
    """{(header, name): [(kind, type), ...]}; a macro's name carries its parameters."""
    decls = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            header, kind, name = fields[0], fields[1], fields[2]
            typ = fields[3] if len(fields) > 3 else ""
            if kind == "macro":
                base = name.split("(", 1)[0]
                decls.setdefault((header, base), []).append((kind, name))
            else:
                decls.setdefault((header, name), []).append((kind, typ))
    return decls


def split_members(body):
    """'{a; b; union {c; d}; e}' -> ['a', 'b', 'union {c; d}', 'e'], at brace depth 0."""
    assert body.startswith("{") and body.endswith("}"), body
    inner, out, depth, cur = body[1:-1], [], 0, ""
    i = 0
    while i < len(inner):
        c = inner[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        if depth == 0 and inner.startswith("; ", i):
            out.append(cur)
            cur = ""
            i += 2
            continue
        cur += c
        i += 1
    if cur:
        out.append(cur)
    return out


def normalise(text):
    """Drops what names a place in a file from clang's names of unnamed records
    and from the nested record's qualification, which the lists write apart."""
    text = re.sub(r" at [^()]*?:\d+:\d+\)", ")", text)
    text = re.sub(r"(struct|union|enum) \w+::\((anonymous)\)", r"\1 (\2)", text)
    text = re.sub(r"\((anonymous|unnamed) (struct|union|enum)\)", r"(unnamed)", text)
    text = re.sub(r"\(anonymous\)", "(unnamed)", text)
    # clang writes bool as _Bool or bool depending on where stdbool.h came in.
    return re.sub(r"\b_Bool\b", "bool", text)


def is_subsequence(mine, theirs):
    it = iter(theirs)
    return all(any(m == t for t in it) for m in mine)


def include_guard(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^\s*#\s*ifndef\s+(\w+)\s*\n\s*#\s*define\s+(\w+)\s*$", text, re.M)
    return m.group(1) if m and m.group(1) == m.group(2) else None


class LocTracker:
    """clang's JSON writes a location's file only where it differs from the
    location written before it, so the file is followed in document order."""

    def __init__(self):
        self.file = None

    def feed(self, node):
        if isinstance(node, dict):
            if "file" in node and ("offset" in node or "line" in node or "col" in node):
                self.file = node["file"]
            for value in node.values():
                self.feed(value)
        elif isinstance(node, list):
            for value in node:
                self.feed(value)

    def decl_file(self, decl):
        """The file the declaration stands in (where a macro expanded it);
        consumes every location the declaration holds."""
        loc = decl.get("loc", {})
        if "expansionLoc" in loc:
            self.feed(loc["spellingLoc"])
            self.feed(loc["expansionLoc"])
            where = self.file
        else:
            self.feed(loc)
            where = self.file
        rest = {k: v for k, v in decl.items() if k != "loc"}
        self.feed(rest)
        return where


def render_record(record):
    """The members of a record as the lists write them: 'type name', and a
    nested unnamed record as 'struct {members}' before its field."""
    members = []
    for child in record.get("inner", []):
        if child.get("kind") == "FieldDecl":
            members.append("%s %s" % (child["type"]["qualType"], child.get("name", "")))
        elif child.get("kind") == "RecordDecl" and child.get("completeDefinition") and not child.get("name"):
            members.append("%s {%s}" % (child["tagUsed"], "; ".join(render_record(child))))
    return [normalise(m).rstrip() for m in members]


def standin_decls(clang, header, path, inc):
    """[(kind, name, type)] of the top-level declarations that the stand-in
    header at path makes."""
    tu_src = "#include <%s>\n" % header
    out = []
    real = os.path.realpath(path)
    # Macros: every #define of the file, whichever branch it stands in.
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"\\\n", " ", f.read())
    for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(\([^)]*\))?", text, re.M):
        out.append(("macro", m.group(1), m.group(1) + (m.group(2) or "").replace(" ", "")))
    # Everything else, from the syntax tree.
    ast = subprocess.run([clang, "-std=gnu99", "-fsyntax-only", "-Xclang", "-ast-dump=json",
                          "-x", "c", "-"] + inc, input=tu_src, capture_output=True, text=True,
                         check=True).stdout
    tree = json.loads(ast)
    tracker = LocTracker()
    for decl in tree.get("inner", []):
        where = tracker.decl_file(decl)
        if where is None or os.path.realpath(where) != real or decl.get("isImplicit"):
            continue
        kind, name = decl.get("kind"), decl.get("name")
        if kind == "FunctionDecl":
            typ = decl["type"]["qualType"]
            if decl.get("storageClass") == "static":
                typ = "static " + typ
            typ = normalise(typ)
            out.append(("function", name, typ))
        elif kind == "VarDecl":
            out.append(("variable", name, normalise(decl["type"]["qualType"])))
        elif kind == "TypedefDecl":
            out.append(("typedef", name, normalise(decl["type"]["qualType"])))
        elif kind == "RecordDecl" and name and decl.get("completeDefinition"):
            out.append((decl["tagUsed"], name, render_record(decl)))
        elif kind == "EnumDecl":
            for c in decl.get("inner", []):
                if c.get("kind") == "EnumConstantDecl":
                    out.append(("enumerator", c["name"], name or "(anonymous)"))
    return out


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    clang, manifest, gen = sys.argv[1:4]
    dirs = sys.argv[4:]
    if gen not in NUMBERS:
        sys.exit("unknown generation %s" % gen)
    inc = []
    for d in dirs:
        inc += ["-I", d]
    headers = {}
    for d in dirs:
        for root, _, files in os.walk(d):
            for fname in files:
                if fname.endswith(".h"):
                    rel = os.path.relpath(os.path.join(root, fname), d)
                    headers.setdefault(rel, os.path.join(root, fname))
    router = load_manifest(manifest)
    diffs = []
    checked = 0
    for header in sorted(headers):
        path = headers[header]
        guard = include_guard(path)
        seen = set()
        for kind, name, typ in standin_decls(clang, header, path, inc):
            if name == guard or (kind, name) in seen:
                continue
            seen.add((kind, name))
            checked += 1
            theirs = router.get((header, name), [])
            where = [h for (h, n) in router if n == name and h != header]
            shown = typ if kind != "struct" and kind != "union" else "{%s}" % "; ".join(typ)
            if not theirs:
                if where:
                    diffs.append("%s: %s %s: the router declares it in %s" % (header, kind, name, where[0]))
                else:
                    diffs.append("%s: %s %s: the router does not declare it" % (header, kind, name))
                continue
            kinds = [k for k, _ in theirs]
            if kind not in kinds:
                diffs.append("%s: %s %s: the router's is a %s" % (header, kind, name, kinds[0]))
                continue
            types = [t for k, t in theirs if k == kind]
            if kind == "macro":
                if typ not in types:
                    diffs.append("%s: macro %s: the router's is %s" % (header, typ, types[0]))
            elif kind in ("struct", "union"):
                router_members = [normalise(m).rstrip() for m in split_members(types[0])]
                extra = [m for m in typ if m not in router_members]
                for m in extra:
                    diffs.append("%s: %s %s: member '%s' is not the router's" % (header, kind, name, m))
                if not extra and not is_subsequence(typ, router_members):
                    diffs.append("%s: %s %s: members out of the router's order %s" % (header, kind, name, shown))
            elif typ not in types:
                diffs.append("%s: %s %s: type '%s', the router's '%s'" % (header, kind, name, typ, types[0]))
    for d in diffs:
        print("%s: %s" % (gen, d))
    print("%s: %d public declaration(s) of %d stand-in headers checked, %d difference(s) from the router's"
          % (gen, checked, len(headers), len(diffs)))
    if checked == 0:
        print("%s: nothing was read from the stand-in headers" % gen)
        return 1
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
