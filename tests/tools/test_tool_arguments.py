"""Arguments of the tools that make audio and train the embedding: a value they cannot work
with is a usage error before minutes of synthesis, not a traceback afterwards."""
import os
import subprocess
import sys
import wave

import pytest

TOOLS = os.path.join(os.path.dirname(__file__), "..", "..", "tools")


def run(tool, *args):
    return subprocess.run([sys.executable, os.path.join(TOOLS, tool), *args],
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("seconds", ["0.3", "1", "2"])
def test_a_sample_shorter_than_its_utterance_is_cut_not_a_crash(tmp_path, seconds):
    out = str(tmp_path / "s.wav")
    done = run("make_sample.py", out, seconds)
    assert done.returncode == 0, done.stderr
    with wave.open(out) as w:
        assert w.getnframes() == int(float(seconds) * 16000)


@pytest.mark.parametrize("seconds", ["0", "-1", "nan", "1e9"])
def test_a_sample_length_out_of_range_is_a_usage_error(tmp_path, seconds):
    done = run("make_sample.py", str(tmp_path / "s.wav"), "--", seconds)
    assert done.returncode == 2 and "SECONDS" in done.stderr
    assert not os.path.exists(tmp_path / "s.wav")


@pytest.mark.parametrize("args, reason", [
    (["--words", "0"], "--words"), (["--epochs", "0"], "--epochs"),
    (["--per-clip", "0"], "--per-clip"), (["--flite-runs", "-1"], "--flite-runs"),
    (["--espeak-runs", "1", "--flite-runs", "0"], "none to train on"),
    (["--speaker-shift", "1.3,0.85"], "--speaker-shift"), (["--speaker-shift", "x"], "LO,HI")])
def test_embedding_sizes_that_cannot_train_are_usage_errors(tmp_path, args, reason):
    pytest.importorskip("torch")
    done = run("train_embedding.py", "--data", str(tmp_path), "--out",
               str(tmp_path / "e.onnx"), *args)
    assert done.returncode == 2 and reason in done.stderr
    assert os.listdir(tmp_path) == []
