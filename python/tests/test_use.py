"""The package as a user gets it: the README's example and the plotting one run, the install step
puts an importable package below a prefix, help() shows the package's own functions, every
function shows its arguments as the type stub names them, the stub holds the package's
docstrings, and a package folder without its compiled part says so at import."""

import ast
import inspect
import os
import pydoc
import re
import shutil
import subprocess
import sys

import pytest

import hmmharness
from conftest import BUILD_DIR, SOURCE_DIR

STUB = os.path.join(SOURCE_DIR, "python", "hmmharness", "__init__.pyi")
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
import update_stub  # noqa: E402  (python/update_stub.py)
sys.path.pop(0)


def PythonExample(document, containing):
    """The python code block of a document (README.md, docs/python.md) that holds a text."""
    text = open(os.path.join(SOURCE_DIR, document)).read()
    blocks = re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)
    found = [block for block in blocks if containing in block]
    assert len(found) == 1, "%s: %d python examples hold %r" % (document, len(found), containing)
    return found[0]


def test_the_plotting_example_plots_a_recording(tmp_path):
    # Run where the repository root would be, with the demo beside it.
    (tmp_path / "demo").symlink_to(os.path.join(SOURCE_DIR, "demo"))
    env = dict(os.environ, MPLBACKEND="Agg")
    code = PythonExample(os.path.join("docs", "python.md"), "savefig")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    assert (tmp_path / "anna_1.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_readme_example_prints_the_recognised_word(tmp_path):
    (tmp_path / "demo").symlink_to(os.path.join(SOURCE_DIR, "demo"))
    run = subprocess.run([sys.executable, "-c", PythonExample("README.md", "recognise(")], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    lines = run.stdout.decode().splitlines()
    # The numbers its comment shows, and the n-best list.
    assert lines[0] == "anna 37.331038200848134 4.35767647389109"
    assert [line.split()[0] for line in lines[1:]] == ["anna", "arthur", "martin"]
    assert all(line.endswith(" per frame") for line in lines[1:])


@pytest.mark.skipif("HMM_PYTHON_INSTALL_DIR" not in os.environ, reason="run by CTest, which names the install folder")
def test_install_puts_an_importable_module_below_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    # An install of the first release there before: its module was the
    # package's __init__, which would be imported in place of __init__.py.
    stale = prefix / os.environ["HMM_PYTHON_INSTALL_DIR"] / "hmmharness" / "__init__.cpython-311-x86_64-linux-gnu.so"
    stale.parent.mkdir(parents=True)
    stale.write_bytes(b"not a module")
    install = subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", BUILD_DIR, "--prefix", str(prefix),
                              "--component", "python"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert install.returncode == 0, install.stdout.decode()
    site = prefix / os.environ["HMM_PYTHON_INSTALL_DIR"]
    # Only the installed folder on the path, and run elsewhere than the build.
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", "import hmmharness; print(hmmharness.__file__)"], cwd=tmp_path,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    assert run.returncode == 0, run.stdout.decode()
    package = site / "hmmharness"
    assert os.path.dirname(run.stdout.decode().strip()) == str(package)
    assert sorted(p.name for p in package.iterdir() if not p.name.startswith("_core.cpython")) == [
        "__init__.py", "__init__.pyi", "py.typed"]


def StubFunctions():
    """{name: ast function definition} of the stub's module-level functions."""
    tree = ast.parse(open(STUB).read())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_every_function_shows_the_arguments_and_defaults_of_the_stub():
    functions = StubFunctions()
    public = {name for name, value in vars(hmmharness).items()
              if callable(value) and not isinstance(value, type) and not name.startswith("_")}
    assert set(functions) == public
    for name, node in functions.items():
        parameters = inspect.signature(getattr(hmmharness, name)).parameters
        assert list(parameters) == [a.arg for a in node.args.args], name
        without = len(node.args.args) - len(node.args.defaults)
        defaults = [inspect.Parameter.empty] * without + [ast.literal_eval(d) for d in node.args.defaults]
        assert [p.default for p in parameters.values()] == defaults, name
    assert str(inspect.signature(hmmharness.recognise)) == "(models, lexicon, features, nbest=0, threads=None, beam=None)"


def test_the_stub_names_every_class_member_and_constant():
    tree = ast.parse(open(STUB).read())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    constants = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert set(classes) == {name for name, value in vars(hmmharness).items() if isinstance(value, type)}
    assert constants == {name for name, value in vars(hmmharness).items()
                         if (isinstance(value, int) and name.isupper()) or name == "__version__"}
    for name, node in classes.items():
        members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
        own = {member for member in vars(getattr(hmmharness, name))
               if not member.startswith("_") or member in ("__len__",)}
        assert members == own, name


def test_the_version_is_pyprojects():
    text = open(os.path.join(SOURCE_DIR, "pyproject.toml")).read()
    line = next(line for line in text.splitlines() if line.startswith("version = "))
    assert hmmharness.__version__ == line.split('"')[1]


def test_every_function_and_attribute_says_what_it_does():
    import hmmharness
    for name in ("features", "load_models", "loglik", "read_parameter_file", "write_parameter_file",
                 "load_lexicon", "recognise", "Models", "Lexicon", "Recognition", "HarnessError", "HarnessWarning"):
        assert getattr(hmmharness, name).__doc__.strip(), name
    for name in ("__len__", "__repr__", "working_dir", "names", "num_states", "num_mixes", "mean", "inv_var",
                 "gconst", "weight", "log_trans"):
        assert getattr(hmmharness.Models, name).__doc__.strip(), name
    for name in ("__len__", "__repr__", "working_dir", "names", "spellings"):
        assert getattr(hmmharness.Lexicon, name).__doc__.strip(), name
    for name in ("__repr__", "frames", "word", "word_index", "score", "runner_up", "margin", "nbest", "log_scores",
                 "path"):
        assert getattr(hmmharness.Recognition, name).__doc__.strip(), name
    # Every call works in buffers of its own, and says so.
    for name in ("features", "load_models", "load_lexicon", "loglik", "recognise"):
        assert "Safe to call from several threads at once" in getattr(hmmharness, name).__doc__, name


def test_help_shows_the_packages_own_functions_with_their_signatures():
    text = pydoc.render_doc(hmmharness, renderer=pydoc.plaintext)
    assert "PyCapsule" not in text
    assert "recognise(models, lexicon, features, nbest=0, threads=None, beam=None)" in text
    functions = text[text.index("\nFUNCTIONS\n"):text.index("\nDATA\n")]
    for name, node in StubFunctions().items():
        function = getattr(hmmharness, name)
        assert function.__module__ == "hmmharness" and function.__qualname__ == name, name
        assert "\n    %s%s\n" % (name, inspect.signature(function)) in functions, name
        assert inspect.cleandoc(function.__doc__).split("\n")[-1] in functions, name
    for name in ("Models", "Lexicon", "Recognition", "HarnessError", "HarnessWarning"):
        assert getattr(hmmharness, name).__module__ == "hmmharness", name
        assert "\n    class %s" % name in text, name


def test_the_stub_holds_the_packages_docstrings():
    differ = update_stub.StubDifferences(open(STUB).read(), hmmharness)
    assert not differ, ("the docstrings of %s in python/hmmharness/__init__.pyi are not the package's: run "
                        "PYTHONPATH=%s /usr/bin/python3 python/update_stub.py" % (", ".join(differ),
                                                                                os.path.dirname(os.path.dirname(
                                                                                    hmmharness.__file__))))


def test_the_stub_update_places_every_docstring(tmp_path):
    # From a stub without any: the tool gives the stub the package's docstrings
    # and changes nothing else.
    tree = ast.parse(open(STUB).read())
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and ast.get_docstring(node) is not None:
            node.body = node.body[1:] or [ast.Expr(ast.Constant(Ellipsis))]
    bare = ast.unparse(tree)
    updated = update_stub.WithDocstrings(bare, hmmharness)
    assert update_stub.StubDifferences(updated, hmmharness) == []
    assert ast.dump(ast.parse(update_stub.WithDocstrings(updated, hmmharness))) == ast.dump(ast.parse(updated))
    assert ast.dump(ast.parse(open(STUB).read())) == ast.dump(ast.parse(updated))


@pytest.mark.parametrize("where", ["sources", "build without its module"])
def test_a_package_without_its_compiled_part_says_how_to_build_it_at_import(tmp_path, where):
    if where == "sources":
        path = os.path.join(SOURCE_DIR, "python")
    else:
        path = tmp_path / "python"
        shutil.copytree(os.path.dirname(hmmharness.__file__), path / "hmmharness",
                        ignore=shutil.ignore_patterns("_core.*", "__pycache__"))
    run = subprocess.run([sys.executable, "-c", "import hmmharness"], cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(path)),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    output = run.stdout.decode()
    assert run.returncode == 1, output
    last = output.splitlines()[-1]
    assert last.startswith("ImportError: hmmharness: %s holds no compiled module _core" % os.path.join(path, "hmmharness"))
    assert "cmake --build --preset default --target hmmharness" in last and "pip install" in last
