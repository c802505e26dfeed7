"""Builds the package hmmharness for pip: CMake configures the repository and
builds the module's target alone; the package is python/hmmharness/ (its
__init__.py, type stub and py.typed) with the module as hmmharness._core, as
python/CMakeLists.txt lays them out in its build folder. The metadata is
pyproject.toml's.

The build uses the flags of the repository's default build (CMakeLists.txt
sets the ones results depend on) and the interpreter that runs pip. Its CMake
folder is build/temp*/cmake below the sources, so that installing again
builds only what changed; HMM_PACKAGE_BUILD_DIR names another.
CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs (default: one per
processor)."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


class CMakeModule(Extension):
    """The module, built by CMake rather than by setuptools."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("HMM_PACKAGE_BUILD_DIR") or os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", SOURCE_DIR, "-B", build_dir,
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                     "-DHMM_PYTHON=ON", "-DHMM_BUILD_BENCH=OFF",
                     "-DPython_EXECUTABLE=" + sys.executable]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        build = ["cmake", "--build", build_dir, "--target", "hmmharness"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(build + ["--parallel", jobs], check=True)

        # The module as CMake named it, where setuptools expects it.
        built = os.path.join(build_dir, "python", "hmmharness", os.path.basename(self.get_ext_filename(ext.name)))
        if not os.path.isfile(built):
            sys.exit("setup.py: CMake built no %s" % built)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copymode(built, target)


setup(
    packages=["hmmharness"],
    package_dir={"hmmharness": "python/hmmharness"},
    package_data={"hmmharness": ["__init__.pyi", "py.typed"]},
    ext_modules=[CMakeModule("hmmharness._core")],
    cmdclass={"build_ext": BuildWithCMake},
    zip_safe=False,
)
