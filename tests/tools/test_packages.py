"""A tool started by a Python without its packages names them in one line, not a traceback;
imported as a module it leaves the ImportError to its importer."""
import os
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "tools")

# Runs a tool as a program with the given modules hidden from the interpreter.
HIDE_AND_RUN = """
import runpy, sys
for name in sys.argv[1].split(","):
    sys.modules[name] = None
tool = sys.argv[2]
sys.argv = [tool] + sys.argv[3:]
runpy.run_path(tool, run_name="__main__")
"""


def run_without(modules, tool, *args):
    return subprocess.run([sys.executable, "-c", HIDE_AND_RUN, ",".join(modules),
                           os.path.join(TOOLS, tool), *args],
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("tool, hidden, named", [
    ("train_wakeword.py", ["torch"], "python3-torch"),
    ("train_embedding.py", ["torch", "scipy"], "python3-scipy, python3-torch"),
    ("evaluate.py", ["scipy"], "python3-scipy"),
    ("merge_wake_models.py", ["torch"], "python3-torch"),
])
def test_a_tool_without_its_packages_names_them(tool, hidden, named):
    done = run_without(hidden, tool, "--help")
    assert done.returncode == 1
    assert "Traceback" not in done.stderr
    assert done.stderr.startswith(f"{tool}: {named} missing for ")
    assert "scripts/install_training_deps.sh" in done.stderr


def test_imported_as_a_module_the_import_error_reaches_the_importer():
    code = ("import sys; sys.modules['scipy'] = None; sys.path.insert(0, sys.argv[1])\n"
            "try:\n    import evaluate\nexcept ImportError:\n    print('import error')\n")
    done = subprocess.run([sys.executable, "-c", code, TOOLS], capture_output=True, text=True,
                          timeout=60)
    assert done.stdout.strip() == "import error", done.stderr
