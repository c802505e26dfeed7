"""The package as a user installs it: pip, in a fresh virtual environment that
sees the system's packages (numpy, setuptools, wheel), builds a copy of the
sources with nothing downloaded; then, outside the source tree, the installed
package gives its version, its signatures and its stub, and every Python
example of docs/python.md runs on the demo.

Run by CTest (PythonPackage): install_package.py SOURCE_DIR, under the
interpreter the module is built for; HMM_VERSION is the version CMake read.
Status 0 when all holds, 1 with the reason on standard error otherwise."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.abspath(sys.argv[1])
EXPECTED_PRINTS = {
    # The recognition example prints what its comment says.
    "result.word, result.score, result.margin": "anna 37.331038200848134 4.35767647389109",
}


def Fail(message):
    print("install_package: " + message, file=sys.stderr)
    sys.exit(1)


def Run(command, **options):
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600, **options)
    if run.returncode != 0:
        Fail("%s failed with status %d:\n%s" % (" ".join(command), run.returncode, run.stdout.decode()))
    return run.stdout.decode()


def CopySources(target):
    """The repository without its build folders and metadata: pip builds in the
    folder it is given and leaves its files there."""
    def Ignore(folder, names):
        if os.path.abspath(folder) == SOURCE_DIR:
            return [n for n in names if n in ("build", ".git") or n.endswith(".egg-info")]
        return [n for n in names if n == "__pycache__"]
    shutil.copytree(SOURCE_DIR, target, ignore=Ignore, symlinks=True)


def Examples():
    """The python code blocks of docs/python.md, in order."""
    text = open(os.path.join(SOURCE_DIR, "docs", "python.md")).read()
    return re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)


CHECK_INSTALLED = r"""
import importlib.metadata, inspect, os, sys
import hmmharness
site = sys.argv[1]
folder = os.path.dirname(hmmharness.__file__)
assert folder == os.path.join(site, "hmmharness"), folder
assert hmmharness.__version__ == importlib.metadata.version("hmmharness") == sys.argv[2], hmmharness.__version__
assert sorted(f for f in os.listdir(folder) if not f.startswith("_core.cpython") and f != "__pycache__") == [
    "__init__.py", "__init__.pyi", "py.typed"], os.listdir(folder)
assert str(inspect.signature(hmmharness.recognise)) == "(models, lexicon, features, nbest=0, threads=None, beam=None)"
assert hmmharness.recognise.__module__ == "hmmharness" and hmmharness._core.__name__ == "hmmharness._core"
print(hmmharness.__version__)
"""


def main():
    if not os.path.isdir(os.path.join(SOURCE_DIR, "demo")):
        Fail("no demo folder in " + SOURCE_DIR)
    with tempfile.TemporaryDirectory() as scratch:
        sources = os.path.join(scratch, "src")
        venv = os.path.join(scratch, "venv")
        CopySources(sources)
        Run([sys.executable, "-m", "venv", "--system-site-packages", venv])
        python = os.path.join(venv, "bin", "python")
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        # No index, no build isolation: setuptools and wheel are the system's,
        # nothing is fetched.
        Run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
             "--disable-pip-version-check", sources], env=env)
        site = Run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"], env=env).strip()

        # Used where a user would: a folder of their own with the demo in it,
        # far from the sources and the build.
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        os.symlink(os.path.join(SOURCE_DIR, "demo"), os.path.join(work, "demo"))
        version = Run([python, "-c", CHECK_INSTALLED, site, os.environ.get("HMM_VERSION", "")], cwd=work,
                      env=env).strip()
        examples = Examples()
        if not examples:
            Fail("docs/python.md has no python examples")
        seen = set()
        for number, code in enumerate(examples):
            # From a file, as a user's script: multiprocessing's spawn imports it again.
            script = os.path.join(work, "example_%d.py" % (number + 1))
            with open(script, "w") as f:
                f.write(code)
            output = Run([python, script], cwd=work, env=dict(env, MPLBACKEND="Agg"))
            for statement, line in EXPECTED_PRINTS.items():
                if "print(" + statement + ")" in code:
                    if line not in output.splitlines():
                        Fail("example %d printed %r, not %r" % (number + 1, output, line))
                    seen.add(statement)
        if seen != set(EXPECTED_PRINTS):
            Fail("docs/python.md lost an example: %s" % sorted(set(EXPECTED_PRINTS) - seen))
        print("hmmharness %s installed by pip; %d examples ran" % (version, len(examples)))


if __name__ == "__main__":
    main()
