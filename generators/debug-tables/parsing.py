"""The library's sources as clang's parser sees them, with the flags of the build's compile
commands: the entry table as the compiler expands it, every function a source defines with its
full name and parameter types, and a source's tokens in order. The debug tables' generator and
the test that checks the built tables against the sources both read the sources through this
module, so that they see the same functions and spans.
"""

import bisect
import json
import os
import shlex

import clang.cindex as ci


class SourceError(Exception):
    """A broken rule or an unreadable source; the message names what and where."""


def fail(text):
    raise SourceError(text)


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


class FileTokens:
    """A source file's tokens in order, to find the one that follows a place."""

    def __init__(self, unit):
        self.tokens = list(unit.cursor.get_tokens())
        self.starts = [t.extent.start.offset for t in self.tokens]

    def after(self, offset):
        return self.tokens[bisect.bisect_left(self.starts, offset):]
