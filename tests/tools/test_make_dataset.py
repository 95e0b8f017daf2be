"""make_dataset.py makes the data ahead of the training tools: it must ask for exactly the
files they look for with their defaults, or they would build everything again (it once made
a smaller embedding vocabulary and only one of the two versions of the wake streams). Needs
the training tools' packages (python3-torch); skipped where they are not installed."""
import os
import sys

import pytest

pytest.importorskip("torch")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import make_dataset  # noqa: E402
import train_embedding  # noqa: E402
import train_wakeword  # noqa: E402


class Enough(Exception):
    """Stops a training tool once it has asked for its data."""


def test_make_dataset_asks_for_the_files_the_training_tools_read(monkeypatch, tmp_path):
    # Festival's voices for other languages speak a share of the wake streams by default,
    # and the share is in their file names; whether this machine has them does not matter.
    monkeypatch.setattr(make_dataset.wd, "missing_festival_voices", lambda voices: [])
    monkeypatch.setattr(make_dataset.wd, "FESTIVAL_TRAIN_SHARE", 0.0)
    asked = []
    monkeypatch.setattr(train_wakeword.wakeset, "ensure",
                        lambda path, *a, **k: asked.append(os.path.basename(path)) or path)

    def features(data, *args):
        asked.append(("embedding features", args))
        if tool == "training":
            raise Enough

    monkeypatch.setattr(train_embedding, "features", features)
    monkeypatch.setattr(make_dataset.ev, "eval_sets", lambda *a, **k: None)

    def run(main, argv):
        asked.clear()
        monkeypatch.setattr(sys, "argv", argv)
        try:
            main()
        except Enough:
            pass
        return list(asked)

    tool = "dataset"
    made = run(make_dataset.main, ["make_dataset.py", "--data", str(tmp_path)])
    tool = "training"
    wanted = run(train_embedding.main, ["train_embedding.py", "--data", str(tmp_path)])

    def stop(*a, **k):
        raise Enough

    monkeypatch.setattr(train_wakeword.wakenet, "OnnxEmbedder", stop)  # after the audio
    wanted += run(train_wakeword.main, ["train_wakeword.py", "--phrase", "hey kalmoris",
                                        "--out", str(tmp_path / "w.onnx"), "--data",
                                        str(tmp_path), "--no-eval"])
    assert len(made) == 5 and made == wanted
    assert sum("fest20" in name for name in made if isinstance(name, str)) == 4


def test_make_dataset_refuses_missing_festival_voices_before_any_audio(monkeypatch, capsys):
    monkeypatch.setattr(make_dataset.wd, "FESTIVAL_TRAIN_SHARE", 0.5)  # restored afterwards
    monkeypatch.setattr(make_dataset.wd, "missing_festival_voices", lambda voices: ["czech_ph"])
    monkeypatch.setattr(make_dataset.train_embedding, "features",
                        lambda *a, **k: pytest.fail("audio was made"))
    monkeypatch.setattr(sys, "argv", ["make_dataset.py", "--data", "/nonexistent"])
    with pytest.raises(SystemExit) as stop:
        make_dataset.main()
    err = capsys.readouterr().err
    assert stop.value.code == 2 and "czech_ph" in err and "festvox-czech-ph" in err
    # Without festival's voices in the wake streams, festival is not asked.
    monkeypatch.setattr(make_dataset.wd, "missing_festival_voices",
                        lambda voices: pytest.fail("festival was asked"))
    monkeypatch.setattr(make_dataset.ev, "eval_sets", lambda *a, **k: None)
    monkeypatch.setattr(make_dataset.train_wakeword, "training_sets", lambda *a, **k: None)
    monkeypatch.setattr(make_dataset.train_embedding, "features", lambda *a, **k: None)
    monkeypatch.setattr(sys, "argv", ["make_dataset.py", "--data", "/nonexistent",
                                      "--festival-share", "0"])
    make_dataset.main()
    assert make_dataset.wd.FESTIVAL_TRAIN_SHARE == 0.0
