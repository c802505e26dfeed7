"""The HMM test harness from Python (the package's compiled part,
hmmharness._core, gives this text its own at import)."""

import functools as _functools
import importlib.util as _importlib_util
import os as _os
import sys as _sys

# Without its compiled part this folder is a package of nothing: say so at
# import, not at the first call. The source tree's python/hmmharness/ holds
# none, nor does a build folder whose module was never built.
if _importlib_util.find_spec(__name__ + "._core") is None:
    raise ImportError(
        "hmmharness: %s holds no compiled module _core for this interpreter (%s, Python %d.%d). Build it with "
        "'cmake --preset default && cmake --build --preset default --target hmmharness' and put build/default/python "
        "on PYTHONPATH (bash tools/demo.sh builds it too), or install the package with "
        "'pip install --no-build-isolation .' from the repository root (docs/python.md)."
        % (_os.path.dirname(_os.path.abspath(__file__)), _sys.executable, _sys.version_info[0], _sys.version_info[1]),
        name=__name__ + "._core")

from . import _core  # noqa: E402

__doc__ = _core.__doc__
__version__ = _core.__version__


def _OwnFunction(name, compiled):
    """The compiled function as a function of this package: the same call,
    with the compiled one's signature (inspect.signature follows
    __wrapped__) and docstring, named hmmharness.<name> by help(), tracebacks
    and pickle."""

    @_functools.wraps(compiled)
    def call(*args, **kwargs):
        return compiled(*args, **kwargs)

    call.__module__ = __name__
    call.__qualname__ = name
    return call


def _Exports():
    """Every public name of the compiled module: functions as the package's
    own, classes (their __module__ is already this package's) and constants
    as they are."""
    exports = {}
    for name, value in vars(_core).items():
        if name.startswith("_"):
            continue
        if callable(value) and not isinstance(value, type):
            exports[name] = _OwnFunction(name, value)
        else:
            exports[name] = value
    return exports


# No __all__: every public name is one of these, and help() lists them by
# their __module__.
globals().update(_Exports())
