"""The harness's constants for our Python scripts, read from the C++ headers
that define them (common/common.h, common/workdir.h), so that each is written
in one place: the fixed names of a working directory, the sample rate, the
feature layout and the capacities.

    from harness_constants import CONSTANTS
    CONSTANTS["LEXICON_FILE"], CONSTANTS["VEC_SIZE"], CONSTANTS["SAMPLE_RATE"]
"""

import ast
import os
import re

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_HEADERS = ("common/common.h", "common/workdir.h")
_STRING = re.compile(r'^\s*inline constexpr char (\w+)\[\] = "([^"]*)";', re.M)
_INTEGER = re.compile(r"^\s*constexpr int (\w+) = ([^;]+);", re.M)


def _Evaluate(expression, known):
    """An integer expression of literals, known names, + - * / and brackets,
    with C++'s integer division (the operands here are positive)."""
    tree = ast.parse(expression.strip(), mode="eval")

    def value(node):
        if isinstance(node, ast.Expression):
            return value(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name) and node.id in known:
            return known[node.id]
        if isinstance(node, ast.BinOp):
            a, b = value(node.left), value(node.right)
            ops = {ast.Add: lambda: a + b, ast.Sub: lambda: a - b,
                   ast.Mult: lambda: a * b, ast.Div: lambda: a // b}
            if type(node.op) in ops:
                return ops[type(node.op)]()
        raise ValueError("cannot evaluate %r" % expression)

    return value(tree)


def ReadConstants(root=_ROOT):
    constants = {}
    for header in _HEADERS:
        with open(os.path.join(root, header)) as f:
            text = f.read()
        for name, value in _STRING.findall(text):
            constants[name] = value
        for name, expression in _INTEGER.findall(text):
            constants[name] = _Evaluate(expression, constants)
    return constants


CONSTANTS = ReadConstants()
