"""The module as a user gets it: the README's example runs, and the install
step puts an importable module below a prefix."""

import os
import subprocess
import sys

import pytest

from conftest import BUILD_DIR, SOURCE_DIR


def ReadmeExample(number=0):
    """One of the README's Python examples: its python code blocks in order."""
    text = open(os.path.join(SOURCE_DIR, "README.md")).read()
    start = -1
    for _ in range(number + 1):
        start = text.index("```python\n", start + 1)
    start += len("```python\n")
    return text[start:text.index("```", start)]


def test_the_readme_example_plots_a_recording(tmp_path):
    # Run where the repository root would be, with the demo beside it.
    (tmp_path / "demo").symlink_to(os.path.join(SOURCE_DIR, "demo"))
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, "-c", ReadmeExample()], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    assert (tmp_path / "anna_1.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_readme_example_prints_the_recognised_word(tmp_path):
    (tmp_path / "demo").symlink_to(os.path.join(SOURCE_DIR, "demo"))
    run = subprocess.run([sys.executable, "-c", ReadmeExample(1)], cwd=tmp_path, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    lines = run.stdout.decode().splitlines()
    # The numbers its comment shows, and the n-best list.
    assert lines[0] == "anna 37.331038200848134 4.35767647389109"
    assert [line.split()[0] for line in lines[1:]] == ["anna", "arthur", "margaret"]
    assert all(line.endswith(" per frame") for line in lines[1:])


@pytest.mark.skipif("HMM_PYTHON_INSTALL_DIR" not in os.environ, reason="run by CTest, which names the install folder")
def test_install_puts_an_importable_module_below_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    install = subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", BUILD_DIR, "--prefix", str(prefix),
                              "--component", "python"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert install.returncode == 0, install.stdout.decode()
    site = prefix / os.environ["HMM_PYTHON_INSTALL_DIR"]
    # Only the installed folder on the path, and run elsewhere than the build.
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", "import hmmharness; print(hmmharness.__file__)"], cwd=tmp_path,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    assert run.returncode == 0, run.stdout.decode()
    assert os.path.dirname(run.stdout.decode().strip()) == str(site)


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
    # What runs over the global buffers says so; what has buffers of its own says that.
    for name in ("features", "load_models", "load_lexicon"):
        assert "Not re-entrant" in getattr(hmmharness, name).__doc__, name
    for name in ("loglik", "recognise"):
        assert "Safe to call from several threads at once" in getattr(hmmharness, name).__doc__, name
