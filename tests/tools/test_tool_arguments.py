"""Arguments of the tools that make audio and train the embedding: a value they cannot work
with is a usage error before minutes of synthesis, not a traceback afterwards."""
import os
import subprocess
import sys
import wave

import numpy as np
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


@pytest.mark.parametrize("kind", ["music", "beeps", "knocks"])
def test_a_nonspeech_recording_has_its_length_and_a_level_that_moves(tmp_path, kind):
    out = str(tmp_path / "n.wav")
    done = run("make_nonspeech.py", kind, out, "0.5", "--seed", "3")
    assert done.returncode == 0, done.stderr
    with wave.open(out) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 16000)
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    assert x.size == 30 * 16000
    # Each 10 s block peaks somewhere in -30..-3 dBFS, and not all at one level.
    peaks = [20 * np.log10(np.max(np.abs(x[a:a + 160000])) / 32767) for a in (0, 160000, 320000)]
    assert all(-30.5 < p < -2.5 for p in peaks) and max(peaks) - min(peaks) > 0.5
    assert np.std(x) > 5.0  # not just the hiss


def test_nonspeech_kinds_and_lengths_out_of_range_are_usage_errors(tmp_path):
    cases = [(["speech", "n.wav"], "invalid choice"), (["music", "n.wav", "nan"], "MINUTES"),
             (["music", "n.wav", "0"], "MINUTES")]
    for args, reason in cases:
        args[1] = str(tmp_path / args[1])
        done = run("make_nonspeech.py", *args)
        assert done.returncode == 2 and reason in done.stderr
    assert os.listdir(tmp_path) == []
