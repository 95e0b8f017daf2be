"""Names the Python packages a tool lacks when it starts without them, instead of a traceback
from the first import. The tools run with Debian's /usr/bin/python3 and Debian's python3-*
packages; scripts/install_training_deps.sh installs every one they use."""
import importlib
import os
import sys

# Module, and the Debian package that provides it.
DEBIAN_PACKAGES = {
    "numpy": "python3-numpy",
    "scipy": "python3-scipy",
    "torch": "python3-torch",
    "onnx": "python3-onnx",
}


def require(*modules):
    """Imports each module. When one is missing, a tool run as a program exits with one line
    naming every missing package; a tool imported as a module (by another tool or a test)
    gets the ImportError, so that the importer decides."""
    missing = []
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError:
            if sys._getframe(1).f_globals.get("__name__") != "__main__":
                raise
            missing.append(DEBIAN_PACKAGES.get(name, name))
    if missing:
        tool = os.path.basename(sys.argv[0]) or "python3"
        sys.exit(f"{tool}: {', '.join(missing)} missing for {sys.executable}; "
                 "scripts/install_training_deps.sh installs the tools' packages, and the tools "
                 "run with /usr/bin/python3")
