"""Generates the debug query's tables (DebugTables.generated.h) at build time.

Reads the inventory (inventory.toml), the entry table (PIXCOMP_ENTRIES in include/pixcomp/abi.h)
and the library's own sources, all through clang's parser with the flags of the build's compile
commands (parsing.py), so that a function is found and its spans measured as the compiler sees
them. Nothing of the build machine enters the tables: the same sources give the same tables
wherever they lie.

    generate_debug_tables.py --source-dir DIR --compile-commands FILE --output FILE
                             [--inventory FILE] [--depfile FILE]

The depfile, for the build, lists every file the tables were made from.

Every broken rule stops the build with a message that names the entry or method.
"""

import argparse
import hashlib
import os
import sys
import tomllib

import clang.cindex as ci

from parsing import (READ_FILES, CompileCommands, FileTokens, SourceError, Span, extent, fail,
                     find_function, function_definitions, parse, read_entry_table)

HERE = os.path.dirname(os.path.abspath(__file__))

# An engine method's source is not ours to read: it is taken to be one statement between its
# braces, unless an entry's fixed count gives it the rest.
ENGINE_POINTS = 3


# ---- An own method's points ---------------------------------------------------------------------


class Stops:
    """The places a debugger can stop in a function body, in three kinds: statements (a control
    head and each clause of a for head count as one), the braces of inner blocks, and the
    sub-expressions of statements, the outermost first."""

    def __init__(self, tokens, body):
        self.tokens = tokens
        self.statements = []
        self.braces = []
        self.expressions = []  # (depth, Span)
        self._block(body)

    def _next_token(self, location, spelling):
        """The token right after location when it is spelled `spelling`, else None."""
        following = self.tokens.after(location.offset)
        if following and following[0].spelling == spelling:
            return following[0]
        return None

    def _with_semicolon(self, span):
        token = self._next_token(span.end, ";")
        return Span(span.start, token.extent.end) if token is not None else span

    def _block(self, block):
        for child in block.get_children():
            self._statement(child)

    def _braces(self, block):
        tokens = list(block.get_tokens())
        self.braces.append(Span(tokens[0].extent.start, tokens[0].extent.end))
        self.braces.append(Span(tokens[-1].extent.start, tokens[-1].extent.end))

    def _branch(self, statement):
        if statement.kind == ci.CursorKind.COMPOUND_STMT:
            self._braces(statement)
            self._block(statement)
        else:
            self._statement(statement)

    def _head(self, keyword, condition):
        """if (...) or while (...): from the keyword to the parenthesis that closes it."""
        close = self._next_token(condition.extent.end, ")")
        if close is None:
            fail(f"no parenthesis closes the condition at line {condition.extent.start.line}")
        self.statements.append(Span(keyword, close.extent.end))
        self._expressions(condition)

    def _statement(self, statement):
        kind = statement.kind
        children = list(statement.get_children())
        if kind == ci.CursorKind.COMPOUND_STMT:
            self._branch(statement)
        elif kind in (ci.CursorKind.IF_STMT, ci.CursorKind.WHILE_STMT):
            self._head(statement.extent.start, children[0])
            for branch in children[1:]:
                self._branch(branch)
        elif kind == ci.CursorKind.FOR_STMT:
            for clause in children[:-1]:
                self.statements.append(extent(clause))
                self._expressions(clause)
            self._branch(children[-1])
        elif kind == ci.CursorKind.DO_STMT:
            self._branch(children[0])
            keyword = self._next_token(children[0].extent.end, "while")
            self._head(keyword.extent.start, children[1])
        else:
            self.statements.append(self._with_semicolon(extent(statement)))
            for child in children:
                self._expressions(child)

    def _expressions(self, cursor, depth=0):
        if cursor.kind.is_expression() or cursor.kind == ci.CursorKind.DECL_STMT:
            if cursor.kind.is_expression():
                self.expressions.append((depth, extent(cursor)))
            for child in cursor.get_children():
                self._expressions(child, depth + 1)
        else:
            for child in cursor.get_children():
                self._expressions(child, depth + 1)

    def choose(self, wanted):
        """wanted - 2 inner stops: statements first, then inner braces, then sub-expressions by
        depth, each kind in source order; a stop that starts where a chosen one starts adds
        nothing and is passed over. None when the function has too few."""
        inner = wanted - 2
        chosen = []
        starts = set()
        for span in self.statements + self.braces + [s for _, s in sorted(
                self.expressions, key=lambda e: (e[0], e[1].start.offset))]:
            if len(chosen) == inner:
                break
            if span.start.offset in starts:
                continue
            chosen.append(span)
            starts.add(span.start.offset)
        if inner < 0 or len(chosen) < inner:
            return None
        return sorted(chosen, key=lambda s: s.start.offset)

    def by_statement(self):
        """How many points the braces and the statements give: where a debugger steps."""
        return len({s.start.offset for s in self.statements}) + 2

    def offered(self):
        """How many points every stop gives: the most a function can offer."""
        starts = {s.start.offset for s in self.statements + self.braces}
        starts |= {s.start.offset for _, s in self.expressions}
        return len(starts) + 2


class OwnFunction:
    """The function that holds an own method's code, and the points it can give."""

    def __init__(self, query, tokens, found, every_stop):
        self.query = query  # as the inventory names it
        self.name = f"{found[0]}({found[1]})"
        cursor = found[2]
        self.body = next(c for c in cursor.get_children() if c.kind == ci.CursorKind.COMPOUND_STMT)
        self.stops = Stops(tokens, self.body)
        self.offered = self.stops.offered()
        self.natural = self.offered if every_stop else self.stops.by_statement()

    def points(self, count):
        body_tokens = list(self.body.get_tokens())
        opening, closing = body_tokens[0].extent, body_tokens[-1].extent
        chosen = self.stops.choose(count)
        spans = [Span(opening.start, opening.end)] + chosen + [Span(closing.start, closing.end)]
        base = opening.start.offset
        return [
            (s.start.offset - base, s.start.line, s.start.column, s.end.line, s.end.column)
            for s in spans
        ]


def synthetic_points(count, first_line):
    """An engine method's points: its opening brace, statements on the lines below, its closing
    brace, from first_line on. IL offsets start at 0 and grow by one opcode, then by eight per
    statement."""
    points = []
    for i in range(count):
        line = first_line + i
        if i == 0:
            points.append((0, line, 5, line, 6))
        elif i == count - 1:
            points.append((1 + 8 * (i - 1), line, 5, line, 6))
        else:
            points.append((1 + 8 * (i - 1), line, 9, line, 41))
    return points


# ---- The inventory ------------------------------------------------------------------------------


class Inventory:
    def __init__(self, path):
        with open(path, "rb") as file:
            data = tomllib.load(file)
        self.distinct_methods = data["distinct_methods"]
        self.documents = {}  # key -> path
        self.methods = {}  # "Document.Method" -> dict(document, name: function or signature)
        for document, record in data["documents"].items():
            self.documents[document] = record["path"]
            for name, method in record.get("methods", {}).items():
                if isinstance(method, str):
                    method = {"name": method}
                elif "function" in method:
                    method = dict(method, name=method["function"])
                else:
                    fail(f"method {document}.{name}: names no function")
                self.methods[f"{document}.{name}"] = dict(method, document=document)
        self.groups = data.get("groups", {})
        self.entries = {}  # "Class.Method" -> dict(M, D, P, methods, rest)
        for entry_class, entries in data["entries"].items():
            for method, entry in entries.items():
                self.entries[f"{entry_class}.{method}"] = entry

    def is_own(self, document):
        return not os.path.isabs(self.documents[document])

    def expand(self, names):
        """An entry's method list: a name, "@group" for a group, "*Document" for every method of
        a document in inventory order."""
        methods = []
        for name in names:
            if name.startswith("@"):
                if name[1:] not in self.groups:
                    fail(f"no group {name[1:]}")
                methods += self.expand(self.groups[name[1:]])
            elif name.startswith("*"):
                methods += [m for m, r in self.methods.items() if r["document"] == name[1:]]
            else:
                methods.append(name)
        return methods


def entry_methods(name, own_method, inventory):
    """The entry's methods in table order, its own first, each one the inventory defines."""
    if own_method not in inventory.entries:
        fail(f"{name} is missing from the inventory")
    methods = [own_method] + inventory.expand(inventory.entries[own_method].get("methods", []))
    for position, method in enumerate(methods):
        if method not in inventory.methods:
            fail(f"{name}: lists {method}, which the inventory does not define")
        if method in methods[:position]:
            fail(f"{name}: lists {method} twice")
    if not inventory.is_own(inventory.methods[own_method]["document"]):
        fail(f"{name}: its own method is not in one of the library's sources")
    return methods


def own_functions(inventory, source_dir, commands):
    """Every own method's function, and every own document's checksum."""
    checksums = {}
    units = {}
    for document, path in inventory.documents.items():
        if not inventory.is_own(document):
            continue
        full = os.path.join(source_dir, path)
        if not os.path.exists(full):
            fail(f"document {document}: {path} does not exist")
        with open(full, "rb") as file:
            checksums[document] = hashlib.md5(file.read()).digest()
        unit = parse(full, commands.arguments(path))
        units[document] = (FileTokens(unit), function_definitions(unit, full))

    functions = {}
    for method, record in inventory.methods.items():
        document = record["document"]
        if not inventory.is_own(document):
            continue
        tokens, definitions = units[document]
        found, status = find_function(definitions, record["name"])
        if found is None:
            fail(f"method {method}: its function {record['name']} is {status} in "
                 f"{inventory.documents[document]}")
        functions[method] = OwnFunction(record["name"], tokens, found,
                                        record.get("stops") == "every")
    return functions, checksums


def point_counts(inventory, listings, functions):
    """How many points each method has. An own method has the points its function gives by
    statement (or every stop, where the inventory says so), an engine method ENGINE_POINTS; the
    method an entry names as its rest has what remains of that entry's P once every other method
    it lists has its count, so entries are settled in the order their rests become known."""
    rest_of = {}
    for name, (own_method, methods) in listings.items():
        rest = inventory.entries[own_method].get("rest")
        if rest is None:
            continue
        if rest not in methods:
            fail(f"{name}: its rest goes to {rest}, which it does not list")
        if rest in rest_of:
            fail(f"{name}: its rest goes to {rest}, which takes the rest of {rest_of[rest]} too")
        rest_of[rest] = name

    counts = {}
    for method in inventory.methods:
        if method in rest_of:
            continue
        counts[method] = functions[method].natural if method in functions else ENGINE_POINTS

    waiting = {name for name, (own_method, _) in listings.items()
               if "rest" in inventory.entries[own_method]}
    while waiting:
        settled = set()
        for name in [n for n in listings if n in waiting]:
            own_method, methods = listings[name]
            entry = inventory.entries[own_method]
            rest = entry["rest"]
            if any(m not in counts for m in methods if m != rest):
                continue
            remaining = entry["P"] - sum(counts[m] for m in methods if m != rest)
            check_reach(name, entry["P"], rest, remaining, functions.get(rest))
            counts[rest] = remaining
            settled.add(name)
        if not settled:
            fail(f"the rests of {', '.join(n for n in listings if n in waiting)} wait on one "
                 f"another")
        waiting -= settled
    return counts


def check_reach(name, fixed, rest, remaining, function):
    """An engine method can take any number of points from one up; an own method from its two
    braces up to every stop its function offers."""
    if function is None and remaining < 1:
        fail(f"{name}: its P of {fixed} leaves {remaining} points for {rest}, which needs at "
             f"least one")
    if function is not None and not 2 <= remaining <= function.offered:
        fail(f"{name}: its P of {fixed} leaves {remaining} points for {rest}, but "
             f"{function.query} offers 2 to {function.offered}: its two braces, statements, inner "
             f"braces and sub-expressions")


def method_records(inventory, functions, counts):
    """Every method's points and hash."""
    records = {}
    hashes = {}
    next_line = {}
    for method, record in inventory.methods.items():
        count = counts[method]
        if method in functions:
            points = functions[method].points(count)
            hash_input = functions[method].name
        else:
            document = record["document"]
            line = next_line.get(document, 12)
            points = synthetic_points(count, line)
            next_line[document] = line + count + 2
            hash_input = record["name"]
        check_points(method, points)
        digest = hashlib.md5(hash_input.encode()).digest()
        if digest in hashes:
            fail(f"methods {hashes[digest]} and {method} have the same hash")
        hashes[digest] = method
        records[method] = (points, digest)
    return records


def check_points(method, points):
    """The rules a debugger relies on: IL offsets from 0 up, lines and columns from 1, every
    span ending after it starts."""
    previous = -1
    for point in points:
        il, start_line, start_column, end_line, end_column = point
        if previous == -1 and il != 0:
            fail(f"method {method}: its first IL offset is {il}, not 0")
        if il <= previous:
            fail(f"method {method}: IL offset {il} does not follow {previous}")
        if min(start_line, start_column, end_column) < 1:
            fail(f"method {method}: span {point} does not count from 1")
        if (end_line, end_column) <= (start_line, start_column):
            fail(f"method {method}: span {point} does not end after it starts")
        previous = il


# ---- The tables ---------------------------------------------------------------------------------


ENTRY_TEMPLATE = """
template <>
struct EntryTables<{index}> {{
    static constexpr const char* kMethod = "{method}";
    static constexpr EntrySource<{dimensions}> kSource = {{
        .id = {{{id}}},
        .methodDocuments = {{{methodDocuments}}},
        .methodPointCounts = {{{methodPointCounts}}},
        .pathOffsets = {{{pathOffsets}}},
        .paths = {paths},
        .points = {{
            {points}}},
        .methodHashes = {{
            {methodHashes}}},
        .checksumIndices = {{{checksumIndices}}},
        .checksums = {{
            {checksums}}},
    }};
}};
"""


def hex_bytes(data):
    return ", ".join(f"0x{byte:02x}" for byte in data)


def entry_tables(index, entry_id, name, methods, inventory, records, checksums):
    entry = inventory.entries[methods[0]]
    documents = []
    for method in methods:
        if inventory.methods[method]["document"] not in documents:
            documents.append(inventory.methods[method]["document"])
    points = [p for m in methods for p in records[m][0]]
    actual = {"M": len(methods), "D": len(documents), "P": len(points)}
    for count in ("M", "D", "P"):
        if actual[count] != entry[count]:
            fail(f"{name}: {count} comes out {actual[count]}, the table says {entry[count]}")

    paths = [inventory.documents[d] for d in documents]
    offsets = [sum(len(p) + 1 for p in paths[:i]) for i in range(len(paths))]
    own = [d for d in documents if inventory.is_own(d)]
    checksum_indices = [own.index(d) if d in own else -1 for d in documents]
    join = ",\n            ".join
    fields = {
        "id": hex_bytes(bytes.fromhex(entry_id)),
        "methodDocuments": ", ".join(
            str(documents.index(inventory.methods[m]["document"])) for m in methods),
        "methodPointCounts": ", ".join(str(len(records[m][0])) for m in methods),
        "pathOffsets": ", ".join(map(str, offsets)),
        "paths": ' "\\0" '.join(f'"{p}"' for p in paths),
        "points": join("{" + ", ".join(map(str, p)) + "}" for p in points),
        "methodHashes": join("{" + hex_bytes(records[m][1]) + "}" for m in methods),
        "checksumIndices": ", ".join(map(str, checksum_indices)),
        "checksums": join("{" + hex_bytes(checksums[d]) + "}" for d in own),
    }
    path_bytes = offsets[-1] + len(paths[-1]) + 1
    dimensions = f"{len(methods)}, {len(documents)}, {len(points)}, {len(own)}, {path_bytes}"
    return ENTRY_TEMPLATE.format(index=index, method=methods[0], dimensions=dimensions, **fields)


def generate(source_dir, compile_commands, inventory_path):
    commands = CompileCommands(compile_commands, source_dir)
    inventory = Inventory(inventory_path)
    entries = read_entry_table(source_dir, commands.arguments("src/frame/Exports.cpp"))
    listings = {}  # "entry 3 (PixelBlends.GetLuminosity)" -> (own method, methods)
    indices = {}
    for index, (_, own_method) in sorted(entries.items()):
        name = f"entry {index} ({own_method})"
        listings[name] = (own_method, entry_methods(name, own_method, inventory))
        indices[name] = index
    described = {own_method for _, own_method in entries.values()}
    for own_method in inventory.entries:
        if own_method not in described:
            fail(f"the inventory describes {own_method}, which is no entry of the entry table")
    used = {m for _, methods in listings.values() for m in methods}
    for method in inventory.methods:
        if method not in used:
            fail(f"method {method} is listed by no entry")
    if len(used) != inventory.distinct_methods:
        fail(f"the entries list {len(used)} distinct methods, the inventory says "
             f"{inventory.distinct_methods}")

    functions, checksums = own_functions(inventory, source_dir, commands)
    records = method_records(inventory, functions, point_counts(inventory, listings, functions))
    header = [
        "// Generated by generators/debug-tables/generate_debug_tables.py from its inventory, the\n"
        "// entry table and the library's own sources. Do not edit: change the inventory or the\n"
        "// sources.\n"
        "#pragma once\n\n"
        '#include "frame/DebugTables.h"\n\n'
        "namespace pixcomp::debug {\n"
    ]
    for name, (_, methods) in listings.items():
        index = indices[name]
        header.append(entry_tables(index, entries[index][0], name, methods, inventory, records,
                                   checksums))
    header.append("\n}  // namespace pixcomp::debug\n")
    return "".join(header)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--inventory", default=os.path.join(HERE, "inventory.toml"))
    parser.add_argument("--depfile")
    arguments = parser.parse_args()
    try:
        header = generate(arguments.source_dir, arguments.compile_commands, arguments.inventory)
    except SourceError as error:
        print(f"debug tables: {error}", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(arguments.output)), exist_ok=True)
    with open(arguments.output, "w", encoding="utf-8") as file:
        file.write(header)
    if arguments.depfile:
        write_depfile(arguments.depfile, arguments.output, arguments.inventory,
                      arguments.source_dir)
    return 0


def write_depfile(path, output, inventory, source_dir):
    """The inventory and every file of the project that the parses read."""
    root = os.path.abspath(source_dir) + os.sep
    read = sorted(f for f in map(os.path.abspath, READ_FILES) if f.startswith(root))
    escaped = [f.replace(" ", "\\ ") for f in [os.path.abspath(inventory)] + read]
    with open(path, "w", encoding="utf-8") as file:
        file.write(f"{os.path.abspath(output)}: " + " \\\n  ".join(escaped) + "\n")


if __name__ == "__main__":
    sys.exit(main())
