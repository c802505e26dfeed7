"""Copies the docstrings of the built package into its type stub,
python/hmmharness/__init__.pyi, which editors and type checkers read in
place of the compiled module: every function, class, method and property of
the stub gets the docstring the package gives it at run time (none where it
has none). The stub's types are written by hand; only docstrings change.

Usage, with the built package on the path:
    PYTHONPATH=build/dev/python /usr/bin/python3 python/update_stub.py [STUB]
python/tests/test_use.py checks that the stub holds the package's docstrings
and names this command when it does not."""

import ast
import inspect
import os
import sys

STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hmmharness", "__init__.pyi")


def RuntimeObjects(tree, package):
    """(stub node, run-time object) for every function, class, method and
    property the stub defines: nodes of the package's top level, and of each
    class's body."""
    pairs = []
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            value = getattr(package, node.name, None)
            pairs.append((node, value))
            if isinstance(node, ast.ClassDef) and value is not None:
                for item in node.body:
                    if isinstance(item, ast.FunctionDef):
                        pairs.append((item, vars(value).get(item.name, getattr(value, item.name, None))))
    return pairs


def RuntimeDocstring(value):
    """The docstring help() shows for value, cleaned as ast.get_docstring
    cleans a stub's; None when it has none of its own."""
    doc = getattr(value, "__doc__", None)
    if not isinstance(doc, str) or not doc.strip():
        return None
    if isinstance(value, type) and doc == type(value).__doc__:
        return None
    return inspect.cleandoc(doc)


def Literal(doc, indent):
    """The docstring as triple-quoted source lines at the indent."""
    text = doc.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if text.endswith('"'):
        text = text[:-1] + '\\"'
    lines = text.split("\n")
    if len(lines) == 1:
        return [indent + '"""' + lines[0] + '"""']
    body = [indent + '"""' + lines[0]] + [(indent + line) if line else "" for line in lines[1:]]
    return body + [indent + '"""']


def WithDocstrings(text, package):
    """The stub text with the package's docstrings in place of its own."""
    tree = ast.parse(text)
    lines = text.split("\n")
    edits = []  # (first line index, one past the last, new lines)
    for node, value in RuntimeObjects(tree, package):
        wanted = RuntimeDocstring(value) if value is not None else None
        if ast.get_docstring(node) == wanted:
            continue
        first = node.body[0]
        indent = " " * (node.col_offset + 4)
        has_doc = isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) and \
            isinstance(first.value.value, str)
        if has_doc:
            new = Literal(wanted, indent) if wanted is not None else [indent + "..."]
            edits.append((first.lineno - 1, first.end_lineno, new))
            continue
        if wanted is None:
            continue
        if not (isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) and
                first.value.value is Ellipsis):
            # A class body of definitions: the docstring goes before the first
            # (before its decorators).
            row = min([first.lineno] + [d.lineno for d in getattr(first, "decorator_list", [])]) - 1
            edits.append((row, row, Literal(wanted, indent)))
            continue
        # A body of "..." alone: on the header's last line ("def f() -> int: ...")
        # or on its own.
        row = first.lineno - 1
        header = lines[row][:first.col_offset].rstrip()
        if header.endswith(":"):
            edits.append((row, row + 1, [header] + Literal(wanted, indent)))
        else:
            edits.append((row, row + 1, Literal(wanted, indent)))
    for start, end, new in sorted(edits, reverse=True):
        lines[start:end] = new
    return "\n".join(lines)


def StubDifferences(text, package):
    """Names of the stub's entries whose docstring is not the package's."""
    tree = ast.parse(text)
    differ = []
    for node, value in RuntimeObjects(tree, package):
        wanted = RuntimeDocstring(value) if value is not None else None
        if ast.get_docstring(node) != wanted:
            differ.append(node.name)
    return differ


def main():
    stub = sys.argv[1] if len(sys.argv) > 1 else STUB
    # The built package, not the sources beside this script (python/hmmharness/
    # has no compiled part).
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != here]
    import hmmharness
    text = open(stub).read()
    updated = WithDocstrings(text, hmmharness)
    left = StubDifferences(updated, hmmharness)
    if left:
        sys.exit("update_stub.py: cannot place the docstrings of %s" % ", ".join(left))
    if updated != text:
        with open(stub, "w") as f:
            f.write(updated)
        print("update_stub.py: %s now holds the docstrings of %s" % (stub, os.path.dirname(hmmharness.__file__)))
    else:
        print("update_stub.py: %s already holds the package's docstrings" % stub)


if __name__ == "__main__":
    main()
