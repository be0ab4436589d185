"""The debug tables against the sources they describe, read through the built object's query.

Each checksum is the MD5 of the file its path names. The sequence points of each of the library's
own methods lie in one function of that file, as clang's parser sees it: the first on the opening
brace of the function's body, the last on its closing brace, and between them spans of whole
tokens of the body, in source order, each nested in an earlier one or after it. Method 0 lies in
the entry's own method, as the entry table names it. The sources, their flags and the entry table
are read through the generator's parsing module; the points only through the built object.

    check_debug_sources.py LIBRARY SOURCE_DIR COMPILE_COMMANDS
"""

import ctypes
import hashlib
import os
import struct
import sys


def load_parsing(source_dir):
    """The generator's own reading of the sources, so that both see the same functions and flags."""
    sys.path.insert(0, os.path.join(source_dir, "generators", "debug-tables"))
    import parsing

    return parsing


class Tables:
    """One entry's tables, read as bytes from the addresses its query answers."""

    def __init__(self, query, index):
        def answer(arg):
            return query(index, arg)

        def read(arg, size):
            return ctypes.string_at(answer(arg), size) if size else b""

        methods, documents, points = answer(0), answer(1), answer(2)
        records = read(4, 16 * methods)
        self.method_documents = struct.unpack(f"<{methods}i", read(3, 4 * methods))
        self.method_counts = [struct.unpack_from("<i", records, 16 * m)[0] for m in range(methods)]
        offsets = struct.unpack(f"<{documents}i", read(5, 4 * documents))
        self.paths = [ctypes.string_at(answer(6) + offset).decode() for offset in offsets]
        raw = read(7, 24 * points)
        self.points = [struct.unpack_from("<6i", raw, 24 * p)[:5] for p in range(points)]
        self.checksum_indices = struct.unpack(f"<{documents}i", read(10, 4 * documents))
        checksums = read(11, 16 * sum(1 for i in self.checksum_indices if i >= 0))
        self.checksums = [checksums[16 * i:16 * i + 16] for i in range(len(checksums) // 16)]

    def method_points(self, method):
        first = sum(self.method_counts[:method])
        return self.points[first:first + self.method_counts[method]]


def open_query(library):
    query = ctypes.CDLL(library)["dravo.debug_query"]
    query.argtypes = [ctypes.c_int32, ctypes.c_int32]
    query.restype = ctypes.c_uint64
    return query


class SourceFile:
    """A source's function bodies and token boundaries, as the generator's parse sees them."""

    def __init__(self, parsing, path, arguments):
        unit = parsing.parse(path, arguments)
        self.bodies = {}  # (line, column) of a body's opening brace -> (function name, body)
        for name, _, cursor in parsing.function_definitions(unit, path):
            for child in cursor.get_children():
                if child.kind == parsing.ci.CursorKind.COMPOUND_STMT:
                    start = child.extent.start
                    self.bodies[(start.line, start.column)] = (name, child)
        self.token_starts = set()
        self.token_ends = set()
        for token in parsing.FileTokens(unit).tokens:
            self.token_starts.add((token.extent.start.line, token.extent.start.column))
            self.token_ends.add((token.extent.end.line, token.extent.end.column))


def check_method(problems, where, source, points, own_name):
    first, last = points[0], points[-1]
    body = source.bodies.get((first[1], first[2]))
    if body is None:
        problems.append(f"{where}: its first point {first} opens no function body")
        return
    name, compound = body
    end = compound.extent.end
    if (last[1], last[2] + 1, last[3], last[4]) != (end.line, end.column, end.line, end.column):
        problems.append(f"{where}: its last point {last} is not the closing brace of {name}")
    if (first[3], first[4]) != (first[1], first[2] + 1):
        problems.append(f"{where}: its first point {first} is not one brace")
    if own_name is not None and not ("::" + name).endswith("::" + own_name.replace(".", "::")):
        problems.append(f"{where}: in {name}, not {own_name}")
    earlier = []
    for point in points[1:-1]:
        start, stop = (point[1], point[2]), (point[3], point[4])
        if start not in source.token_starts or stop not in source.token_ends:
            problems.append(f"{where}: point {point} does not span whole tokens")
        if earlier and start <= earlier[-1][0]:
            problems.append(f"{where}: point {point} does not follow the one before")
        if not (first[1], first[2]) < start or not stop <= (last[1], last[2]):
            problems.append(f"{where}: point {point} leaves the body of {name}")
        if any(s < start < e < stop for s, e in earlier):
            problems.append(f"{where}: point {point} overlaps an earlier one without nesting in it")
        earlier.append((start, stop))


def main(library, source_dir, compile_commands):
    parsing = load_parsing(source_dir)
    commands = parsing.CompileCommands(compile_commands, source_dir)
    entries = parsing.read_entry_table(source_dir, commands.arguments("src/frame/Exports.cpp"))
    query = open_query(library)
    sources = {}
    problems = []
    checked = 0
    for index, (_, own_method) in sorted(entries.items()):
        tables = Tables(query, index)
        for document, path in enumerate(tables.paths):
            checksum = tables.checksum_indices[document]
            if checksum < 0:
                continue
            with open(os.path.join(source_dir, path), "rb") as file:
                if hashlib.md5(file.read()).digest() != tables.checksums[checksum]:
                    problems.append(f"entry {index}: the checksum of {path} is not its MD5")
        for method, document in enumerate(tables.method_documents):
            path = tables.paths[document]
            if path.startswith("/"):
                continue
            if path not in sources:
                full = os.path.join(source_dir, path)
                sources[path] = SourceFile(parsing, full, commands.arguments(path))
            where = f"entry {index} method {method} in {path}"
            own_name = own_method if method == 0 else None
            check_method(problems, where, sources[path], tables.method_points(method), own_name)
            checked += 1
    for problem in problems:
        print(problem)
    print(f"{checked} own method listings of {len(entries)} entries checked, "
          f"{len(problems)} problems")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
