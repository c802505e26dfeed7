"""The module as a user gets it: the README's example runs, and the install
step puts an importable module below a prefix."""

import os
import subprocess
import sys

import pytest

from conftest import BUILD_DIR, SOURCE_DIR


def ReadmeExample():
    """The README's Python example: its first python code block."""
    text = open(os.path.join(SOURCE_DIR, "README.md")).read()
    start = text.index("```python\n") + len("```python\n")
    return text[start:text.index("```", start)]


def test_the_readme_example_plots_a_recording(tmp_path):
    # Run where the repository root would be, with the demo beside it.
    (tmp_path / "demo").symlink_to(os.path.join(SOURCE_DIR, "demo"))
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, "-c", ReadmeExample()], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    assert (tmp_path / "anna_1.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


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
                 "Models", "HarnessError", "HarnessWarning"):
        assert getattr(hmmharness, name).__doc__.strip(), name
    for name in ("__len__", "__repr__", "working_dir", "names", "num_states", "num_mixes", "mean", "inv_var",
                 "gconst", "weight", "log_trans"):
        assert getattr(hmmharness.Models, name).__doc__.strip(), name
    for name in ("features", "load_models", "loglik"):
        assert "Not re-entrant" in getattr(hmmharness, name).__doc__, name
