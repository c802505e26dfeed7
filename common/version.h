// The version of the whole project, written once (pyproject.toml's
// "version", which pip reads too): our programs' --version and the Python
// module's __version__ give it.
#pragma once

// "0.1.0", say: the version's text, with no program name or line end.
const char* ProjectVersion();
