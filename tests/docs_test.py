"""Every code block of README.md and docs/*.md runs as a reader runs it, on a
copy of the repository with this build's programs, and ends with status 0.

The conventions the documents follow (docs/builds.md repeats them):

- Every fenced block names its language. ```sh (or bash, shell) blocks are
  commands and run with bash -e -o pipefail; ```python blocks run as a script
  (multiprocessing's spawn imports it again, as a user's script); any other
  language (```text for output, usage or a log) is shown, never run.
- A block that cannot run in a test is marked on the last line before its
  fence with an HTML comment that says why, e.g.
      <!-- not run: needs a sound card -->
  It is not run and counts nowhere; it must still parse (bash -n, compile).
  A shell block that installs (sudo, apt-get, pip, tools/install_deps.sh),
  builds (cmake --preset/--build/--workflow/--install, tools/demo.sh,
  tools/plot_demo.sh, tools/make_demo.sh) or runs CI (.ci/) must be marked:
  unmarked, it is refused, never run.
- Every document's blocks run in its order in one fresh copy of the
  repository (without build/, .git and CMakePresets.json, so that no block
  configures or builds anything), each block starting at the copy's root: a
  block may use what an earlier block of its document made.
- build/default/ in the copy is this build: its programs are linked there
  (build/default/hmm_recognise, ../build/default/hmm_batch from demo/), and
  build/default/python holds its Python package. Our programs are not on
  PATH: the documents name them by their path, as a user runs them.
- Python blocks run with this build's interpreter and build/default/python
  on PYTHONPATH; shell blocks get no PYTHONPATH and set it themselves. In a
  build without the Python module (HMM_PYTHON=OFF: asan, dev-clang) blocks
  that use it are skipped.
- Each block runs with no standard input, HOME, TMPDIR and TMUX_TMPDIR in the
  scratch folder, MPLBACKEND=Agg, and at most BLOCK_SECONDS.
- In a python block, a print(...) that starts a line and has a comment after
  it shows what it prints: the output must hold that text as a line of its
  own (print(x.shape)  # (157, 39)).

CTest runs this file (Docs, CMakeLists.txt) with HMM_SOURCE_DIR, HMM_BUILD_DIR
and, when the build has the module, HMM_PYTHON_PACKAGE_DIR (the build's
python/hmmharness)."""

import collections
import glob
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tokenize

import pytest

SOURCE_DIR = os.environ.get("HMM_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("HMM_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "default"))
PACKAGE_DIR = os.environ.get("HMM_PYTHON_PACKAGE_DIR", "")
BLOCK_SECONDS = 120
SHELL_LANGUAGES = ("sh", "bash", "shell")
NOT_RUN = re.compile(r"^<!--\s*not run:\s*(\S.*?)\s*-->$")
FENCE = re.compile(r"^( *)(```+|~~~+)\s*([^`\s]*)\s*$")
# What a block run in a test must not do to the machine or the build: it says
# why it is not run instead.
UNSAFE = re.compile(r"\bsudo\b|\bapt-get\b|\bapt install\b|\bpip3? install\b|-m pip\b|install_deps\.sh|\.ci/|"
                    r"tools/(plot_|make_)?demo\.sh|\bcmake (--preset|--build|--workflow|--install|-S|-B)\b")

Block = collections.namedtuple("Block", "document line language code not_run")


def Documents():
    """README.md and docs/*.md, relative to the repository."""
    return ["README.md"] + sorted(os.path.relpath(p, SOURCE_DIR) for p in glob.glob(os.path.join(SOURCE_DIR, "docs", "*.md")))


def ReadBlocks(document):
    """(blocks, problems): the fenced blocks of a document in order, and what
    breaks the conventions, each as "document line N: what"."""
    lines = open(os.path.join(SOURCE_DIR, document), encoding="utf-8").read().split("\n")
    blocks, problems = [], []
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        indent, fence, language = len(opening.group(1)), opening.group(2), opening.group(3)
        start = index
        body = []
        index += 1
        while index < len(lines):
            closing = FENCE.match(lines[index])
            if closing and closing.group(2)[0] == fence[0] and len(closing.group(2)) >= len(fence) \
                    and not closing.group(3):
                break
            line = lines[index]
            body.append(line[indent:] if line[:indent].strip() == "" else line.lstrip())
            index += 1
        else:
            problems.append("%s line %d: the block is never closed" % (document, start + 1))
        index += 1
        before = next((lines[i].strip() for i in range(start - 1, -1, -1) if lines[i].strip()), "")
        marker = NOT_RUN.match(before)
        if before.startswith("<!--") and "not run" in before and not marker:
            problems.append("%s line %d: write the marker as <!-- not run: REASON -->, not %s" % (
                document, start, before))
        if not language:
            problems.append("%s line %d: the block names no language: ```sh or ```python for what runs, "
                            "```text for output, usage or a log" % (document, start + 1))
        elif marker and language not in SHELL_LANGUAGES + ("python",):
            problems.append("%s line %d: a ```%s block never runs; it needs no not-run marker" % (
                document, start + 1, language))
        elif not marker and language in SHELL_LANGUAGES and UNSAFE.search("\n".join(body)):
            problems.append("%s line %d: the block runs %s, which a test must not: mark it "
                            "<!-- not run: REASON -->" % (document, start + 1, UNSAFE.search("\n".join(body)).group(0)))
        blocks.append(Block(document, start + 1, language, "\n".join(body) + "\n", marker.group(1) if marker else None))
    return blocks, problems


def AllBlocks():
    return [block for document in Documents() for block in ReadBlocks(document)[0]]


def Runnable(block):
    return block.not_run is None and block.language in SHELL_LANGUAGES + ("python",)


def UsesModule(block):
    return block.language == "python" or "hmmharness" in block.code or "build/default/python" in block.code


# The scratch copy of each document, made at its first block.
_copies = {}


def Programs():
    """The build's programs: executable files at the top of its folder."""
    return sorted(name for name in os.listdir(BUILD_DIR)
                  if os.path.isfile(os.path.join(BUILD_DIR, name)) and os.access(os.path.join(BUILD_DIR, name), os.X_OK))


def CopyOfRepository(base):
    """base/repo: the repository without what a block must not reach (the
    build folders, .git, CMakePresets.json), with build/default/ the build
    under test. Returns the folder."""
    root = os.path.join(base, "repo")

    def Ignore(folder, names):
        if os.path.abspath(folder) == os.path.abspath(SOURCE_DIR):
            return [n for n in names if n in ("build", ".git", "CMakePresets.json") or n.endswith(".egg-info")]
        return [n for n in names if n == "__pycache__"]

    shutil.copytree(SOURCE_DIR, root, ignore=Ignore, symlinks=True)
    default = os.path.join(root, "build", "default")
    os.makedirs(default)
    for name in Programs():
        os.symlink(os.path.join(BUILD_DIR, name), os.path.join(default, name))
    if PACKAGE_DIR:
        os.makedirs(os.path.join(default, "python"))
        os.symlink(PACKAGE_DIR, os.path.join(default, "python", "hmmharness"))
    for folder in ("home", "tmp", "blocks"):
        os.makedirs(os.path.join(base, folder))
    return root


def Environment(base, root, language):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.update(HOME=os.path.join(base, "home"), TMPDIR=os.path.join(base, "tmp"), TMUX_TMPDIR=os.path.join(base, "tmp"),
               MPLBACKEND="Agg", PYTHONDONTWRITEBYTECODE="1")
    if language == "python":
        env["PYTHONPATH"] = os.path.join(root, "build", "default", "python")
    return env


def Numbered(block):
    return "\n".join("  %4d | %s" % (block.line + 1 + n, text) for n, text in enumerate(block.code.rstrip("\n").split("\n")))


def Hints(output):
    hints = []
    for program in sorted(set(re.findall(r"(hmm_\w+): (?:command )?not found", output))):
        hints.append("%s is not on PATH: a block names our programs by their path, build/default/%s "
                     "(../build/default/%s from demo/)" % (program, program, program))
    if re.search(r"(?<!hmm_)\b[\w.-]+: (command )?not found", output) and not hints:
        hints.append("a command the block runs is not installed: add its Debian package to tools/install_deps.sh")
    if "ModuleNotFoundError: No module named 'numpy'" in output:
        hints.append("run Python as /usr/bin/python3, the interpreter with Debian's numpy")
    return "".join("\nhint: " + h for h in hints)


def StopTmux(env):
    """Ends a tmux server a block left running in its own TMUX_TMPDIR."""
    if shutil.which("tmux") and glob.glob(os.path.join(env["TMUX_TMPDIR"], "tmux-*", "*")):
        subprocess.run(["tmux", "kill-server"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)


SPACING = (tokenize.INDENT, tokenize.DEDENT, tokenize.NL, tokenize.NEWLINE)


def PrintedLines(block):
    """(document line, text) of each print(...) that starts a line of a
    python block (at any indent) and has a comment after it: what it prints."""
    shown = []
    tokens = list(tokenize.generate_tokens(io.StringIO(block.code).readline))
    for index, token in enumerate(tokens):
        if token.type == tokenize.COMMENT and index > 0:
            first = next(t for t in tokens if t.start[0] == token.start[0] and t.type not in SPACING)
            if first.type == tokenize.NAME and first.string == "print":
                shown.append((block.line + token.start[0], token.string[1:].strip()))
    return shown


def RunBlock(block, base, root):
    """(status or None on a timeout, output)."""
    script = os.path.join(base, "blocks", "%s-line-%d.%s" % (
        block.document.replace(os.sep, "-"), block.line, "py" if block.language == "python" else "sh"))
    with open(script, "w") as f:
        f.write(block.code)
    command = [sys.executable, script] if block.language == "python" else ["bash", "-e", "-o", "pipefail", script]
    env = Environment(base, root, block.language)
    process = subprocess.Popen(command, cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=BLOCK_SECONDS)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        status = None
    finally:
        StopTmux(env)
    return status, output.decode("utf-8", "replace")


def test_every_block_follows_the_conventions():
    problems = [p for document in Documents() for p in ReadBlocks(document)[1]]
    assert not problems, "\n".join(problems)


def Cases(blocks):
    return [pytest.param(b, id="%s:%d" % (b.document, b.line)) for b in blocks]


@pytest.mark.parametrize("block", Cases(b for b in AllBlocks() if b.not_run is not None))
def test_a_block_not_run_still_parses(block):
    if block.language == "python":
        compile(block.code, "%s line %d" % (block.document, block.line), "exec")
        return
    run = subprocess.run(["bash", "-n"], input=block.code.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=30)
    assert run.returncode == 0, "%s line %d (not run: %s) is no valid shell:\n%s\n%s" % (
        block.document, block.line, block.not_run, Numbered(block), run.stdout.decode())


@pytest.mark.parametrize("block", Cases(b for b in AllBlocks() if Runnable(b)))
def test_the_block_runs(block, tmp_path_factory):
    if block.language in SHELL_LANGUAGES and UNSAFE.search(block.code):
        pytest.fail("%s line %d: not run: it runs %s (mark it <!-- not run: REASON -->)" % (
            block.document, block.line, UNSAFE.search(block.code).group(0)), pytrace=False)
    if UsesModule(block) and not PACKAGE_DIR:
        pytest.skip("this build has no Python module (HMM_PYTHON=OFF)")
    if block.document not in _copies:
        base = str(tmp_path_factory.mktemp(re.sub(r"\W", "-", block.document)))
        _copies[block.document] = (base, CopyOfRepository(base))
    base, root = _copies[block.document]
    status, output = RunBlock(block, base, root)
    if status == 0:
        lines = output.split("\n")
        wrong = ["line %d shows %r" % (line, text) for line, text in PrintedLines(block) if text not in lines]
        if not wrong:
            return
        pytest.fail("%s line %d: the ```python block printed what its comments do not show (%s):\n%s\noutput:\n%s" % (
            block.document, block.line, "; ".join(wrong), Numbered(block), output.rstrip("\n")), pytrace=False)
    tail = output.rstrip("\n").split("\n")[-60:]
    pytest.fail("%s line %d: the ```%s block %s (run in a copy of the repository, %s, after the blocks before it "
                "in %s; build/default is %s):\n%s\noutput%s:\n%s%s" % (
                    block.document, block.line, block.language,
                    "ran past %d s and was stopped" % BLOCK_SECONDS if status is None else "ended with status %d" % status,
                    root, block.document, BUILD_DIR, Numbered(block),
                    " (its last 60 lines)" if len(output.split("\n")) > 60 else "", "\n".join(tail), Hints(output)),
                pytrace=False)


def DemoTargets():
    """The targets tools/demo.sh builds."""
    text = open(os.path.join(SOURCE_DIR, "tools", "demo.sh")).read()
    found = re.search(r"cmake --build --preset default --target ((?:[\w-]+ ?)+)", text)
    assert found, "tools/demo.sh builds no targets with cmake --build --preset default --target ..."
    return set(found.group(1).split())


@pytest.mark.parametrize("document", ["README.md", "docs/first-steps.md"])
def test_the_demo_builds_every_program_the_first_documents_run_after_it(document):
    # Their blocks follow bash tools/demo.sh, which builds only some targets
    # of the default build.
    used = set()
    for block in ReadBlocks(document)[0]:
        if block.language in SHELL_LANGUAGES + ("python",):
            used |= set(re.findall(r"build/default/(hmm_\w+)", block.code))
            if UsesModule(block):
                used.add("hmmharness")
    missing = sorted(used - DemoTargets())
    assert not missing, "%s runs %s, which tools/demo.sh does not build: add %s to its --target list" % (
        document, ", ".join(missing), " ".join(missing))
