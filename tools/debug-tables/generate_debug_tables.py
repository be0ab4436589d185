"""Generates the debug query's tables (DebugTables.generated.h) at build time.

Reads the inventory (inventory.toml), the entry table (PIXCOMP_ENTRIES in include/pixcomp/abi.h)
and the library's own sources, all through clang's parser with the flags of the build's compile
commands, so that a function is found and its spans measured as the compiler sees them. Nothing of
the build machine enters the tables: the same sources give the same tables wherever they lie.

    generate_debug_tables.py --source-dir DIR --compile-commands FILE --output FILE
                             [--inventory FILE] [--depfile FILE]

The depfile, for the build, lists every file the tables were made from.

Every broken rule stops the build with a message that names the entry or method.
"""

import argparse
import bisect
import hashlib
import json
import os
import shlex
import sys
import tomllib

import clang.cindex as ci

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRY_COUNT = 42
DISTINCT_METHODS = 108


class InventoryError(Exception):
    pass


def fail(text):
    raise InventoryError(text)


# ---- Parsing with the build's flags -------------------------------------------------------------


class CompileCommands:
    """The build's compile commands, moved to the source folder the generator reads.

    A command names its file by an absolute path under the source folder the build was configured
    from; every argument that points into that folder is pointed into the one being read instead,
    so that a copy of the sources is parsed as the copy, with the flags of the original build.
    """

    def __init__(self, path, source_dir):
        with open(path, encoding="utf-8") as file:
            self.commands = json.load(file)
        self.source_dir = os.path.abspath(source_dir)

    def arguments(self, relative_path):
        suffix = "/" + relative_path
        for command in self.commands:
            if not command["file"].endswith(suffix):
                continue
            built_root = command["file"][: -len(suffix)]
            arguments = command.get("arguments") or shlex.split(command["command"])
            return self._moved(arguments[1:], command["file"], built_root, command["directory"])
        fail(f"no compile command builds {relative_path}")

    def _moved(self, arguments, built_file, built_root, directory):
        kept = []
        skip = False
        for argument in arguments:
            if skip:
                skip = False
                continue
            if argument in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if argument in ("-c", built_file) or argument.startswith("-o"):
                continue
            if argument.startswith("-I") and not os.path.isabs(argument[2:]):
                argument = "-I" + os.path.normpath(os.path.join(directory, argument[2:]))
            if os.path.abspath(directory) not in argument:  # the build's own folders stay
                argument = argument.replace(built_root, self.source_dir)
            kept.append(argument)
        return kept


# Every file a parse read, for the depfile.
READ_FILES = set()


def parse(path, arguments, unsaved=None):
    unit = ci.Index.create().parse(path, args=arguments, unsaved_files=unsaved)
    errors = [d for d in unit.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errors:
        fail(f"clang cannot parse {os.path.basename(path)}: {errors[0]}")
    if not unsaved:
        READ_FILES.add(path)
    READ_FILES.update(include.include.name for include in unit.get_includes())
    return unit


# ---- The entry table ----------------------------------------------------------------------------

ENTRY_ROWS = b"""#include "pixcomp/abi.h"
#define PIXCOMP_ENTRY_ROW(index, id, Class, Method, ...) {#index, id, #Class "." #Method},
static const char* const kEntryRows[][3] = {PIXCOMP_ENTRIES(PIXCOMP_ENTRY_ROW)};
"""


def read_entry_table(source_dir, arguments):
    """The rows of PIXCOMP_ENTRIES as the compiler expands them: index, id, Class.Method."""
    name = os.path.join(source_dir, "include", "pixcomp", "entry_rows.cpp")
    unit = parse(name, arguments, unsaved=[(name, ENTRY_ROWS)])
    table = next(c for c in unit.cursor.get_children() if c.spelling == "kEntryRows")
    rows = list(list(table.get_children())[-1].get_children())
    entries = {}
    for row in rows:
        index, entry_id, method = (literal(cell) for cell in row.get_children())
        entries[int(index)] = (entry_id, method)
    return entries


def literal(cursor):
    for node in cursor.walk_preorder():
        if node.kind == ci.CursorKind.STRING_LITERAL:
            return json.loads(node.spelling)
    fail("the entry table holds a value that is not a literal")


# ---- Functions and their spans ------------------------------------------------------------------


class Span:
    def __init__(self, start, end):
        self.start = start  # SourceLocation
        self.end = end  # one past the last character


def extent(cursor):
    return Span(cursor.extent.start, cursor.extent.end)


FUNCTION_KINDS = (
    ci.CursorKind.FUNCTION_DECL,
    ci.CursorKind.CXX_METHOD,
    ci.CursorKind.FUNCTION_TEMPLATE,
)


def qualified_name(cursor):
    parts = []
    node = cursor
    while node is not None and node.kind != ci.CursorKind.TRANSLATION_UNIT:
        parts.append(node.spelling or "(anonymous)")
        node = node.semantic_parent
    return list(reversed(parts))


def parameter_types(cursor):
    types = [c.type.spelling for c in cursor.get_children() if c.kind == ci.CursorKind.PARM_DECL]
    return ", ".join(t.replace(" &", "&").replace(" *", "*") for t in types)


def kind_of(cursor):
    """The cursor's kind, None for kinds newer than these bindings know (only ever in headers)."""
    try:
        return cursor.kind
    except ValueError:
        return None


def function_definitions(unit, path):
    """Every function defined in the file itself, by its full name and parameter types."""
    found = []
    scopes = (ci.CursorKind.NAMESPACE, ci.CursorKind.STRUCT_DECL, ci.CursorKind.CLASS_DECL)

    def visit(scope):
        for cursor in scope.get_children():
            if cursor.location.file is None or cursor.location.file.name != path:
                continue
            kind = kind_of(cursor)
            if kind in scopes:
                visit(cursor)
            elif kind in FUNCTION_KINDS and cursor.is_definition():
                found.append(("::".join(qualified_name(cursor)), parameter_types(cursor), cursor))

    visit(unit.cursor)
    return found


def find_function(definitions, query):
    """The definition a query such as "PixelBlends::Normal(Color32&, Color32&, Color32&)" names:
    qualified as far as needed to tell it apart."""
    name, _, parameters = query.partition("(")
    parameters = parameters.rstrip(")")
    matches = [
        d
        for d in definitions
        if ("::" + d[0]).endswith("::" + name) and d[1] == parameters
    ]
    if len(matches) != 1:
        return None, "missing" if not matches else "ambiguous"
    return matches[0], "found"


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

    def offered(self):
        starts = {s.start.offset for s in self.statements + self.braces}
        starts |= {s.start.offset for _, s in self.expressions}
        return len(starts) + 2


class FileTokens:
    """A source file's tokens in order, to find the one that follows a place."""

    def __init__(self, unit):
        self.tokens = list(unit.cursor.get_tokens())
        self.starts = [t.extent.start.offset for t in self.tokens]

    def after(self, offset):
        return self.tokens[bisect.bisect_left(self.starts, offset):]


def function_points(tokens, cursor, wanted):
    body = next(c for c in cursor.get_children() if c.kind == ci.CursorKind.COMPOUND_STMT)
    body_tokens = list(body.get_tokens())
    opening, closing = body_tokens[0].extent, body_tokens[-1].extent
    stops = Stops(tokens, body)
    chosen = stops.choose(wanted)
    if chosen is None:
        return None, stops.offered()
    spans = [Span(opening.start, opening.end)] + chosen + [Span(closing.start, closing.end)]
    base = opening.start.offset
    return [
        (s.start.offset - base, s.start.line, s.start.column, s.end.line, s.end.column)
        for s in spans
    ], len(spans)


# ---- The inventory ------------------------------------------------------------------------------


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


class Inventory:
    def __init__(self, path):
        with open(path, "rb") as file:
            data = tomllib.load(file)
        self.documents = {}  # key -> path
        self.methods = {}  # "Document.Method" -> dict(document, points, function | signature)
        for document, record in data["documents"].items():
            self.documents[document] = record["path"]
            for name, method in record.get("methods", {}).items():
                self.methods[f"{document}.{name}"] = dict(method, document=document)
        self.groups = data.get("groups", {})
        self.entries = {int(index): entry for index, entry in data["entries"].items()}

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


def method_records(inventory, source_dir, commands):
    """Every method's points and hash, and every own document's checksum."""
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

    records = {}
    hashes = {}
    next_line = {}
    for method, record in inventory.methods.items():
        document = record["document"]
        count = record["points"]
        if count < 1:
            fail(f"method {method}: every method has at least one sequence point")
        if inventory.is_own(document):
            if "function" not in record:
                fail(f"method {method}: an own method names its function")
            tokens, definitions = units[document]
            found, status = find_function(definitions, record["function"])
            if found is None:
                fail(f"method {method}: its function {record['function']} is {status} in "
                     f"{inventory.documents[document]}")
            points, offered = function_points(tokens, found[2], count)
            if points is None:
                fail(f"method {method}: needs {count} sequence points but {record['function']} "
                     f"offers {offered}: its two braces, statements, inner braces and "
                     f"sub-expressions")
            hash_input = f"{found[0]}({found[1]})"
        else:
            if "signature" not in record:
                fail(f"method {method}: an engine method gives its signature")
            line = next_line.get(document, 12)
            points = synthetic_points(count, line)
            next_line[document] = line + count + 2
            hash_input = record["signature"]
        check_points(method, points)
        digest = hashlib.md5(hash_input.encode()).digest()
        if digest in hashes:
            fail(f"methods {hashes[digest]} and {method} have the same hash")
        hashes[digest] = method
        records[method] = (points, digest)
    return records, checksums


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


def entry_tables(index, entry_id, own_method, inventory, records, checksums):
    name = f"entry {index} ({own_method})"
    if index not in inventory.entries:
        fail(f"{name} is missing from the inventory")
    entry = inventory.entries[index]
    methods = inventory.expand(entry["methods"])
    if methods[0] != own_method:
        fail(f"{name}: method 0 is {methods[0]}, not the entry's own method")
    for position, method in enumerate(methods):
        if method not in inventory.methods:
            fail(f"{name}: lists {method}, which the inventory does not define")
        if method in methods[:position]:
            fail(f"{name}: lists {method} twice")
    documents = []
    for method in methods:
        if inventory.methods[method]["document"] not in documents:
            documents.append(inventory.methods[method]["document"])
    if not inventory.is_own(documents[0]):
        fail(f"{name}: document 0, {documents[0]}, is not one of the library's sources")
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
    text = ENTRY_TEMPLATE.format(index=index, method=own_method, dimensions=dimensions, **fields)
    return text, methods


def generate(source_dir, compile_commands, inventory_path):
    commands = CompileCommands(compile_commands, source_dir)
    inventory = Inventory(inventory_path)
    entries = read_entry_table(source_dir, commands.arguments("src/frame/Exports.cpp"))
    if len(entries) != ENTRY_COUNT or len(inventory.entries) != ENTRY_COUNT:
        fail(f"the entry table has {len(entries)} rows and the inventory "
             f"{len(inventory.entries)}; both need {ENTRY_COUNT}")
    records, checksums = method_records(inventory, source_dir, commands)

    header = [
        "// Generated by tools/debug-tables/generate_debug_tables.py from its inventory, the\n"
        "// entry table and the library's own sources. Do not edit: change the inventory or the\n"
        "// sources.\n"
        "#pragma once\n\n"
        '#include "frame/DebugTables.h"\n\n'
        "namespace pixcomp::debug {\n"
    ]
    used = set()
    for index in range(1, ENTRY_COUNT + 1):
        entry_id, own_method = entries[index]
        text, methods = entry_tables(index, entry_id, own_method, inventory, records, checksums)
        header.append(text)
        used.update(methods)
    header.append("\n}  // namespace pixcomp::debug\n")
    for method in inventory.methods:
        if method not in used:
            fail(f"method {method} is listed by no entry")
    if len(used) != DISTINCT_METHODS:
        fail(f"the entries list {len(used)} distinct methods, the table says {DISTINCT_METHODS}")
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
    except InventoryError as error:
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
