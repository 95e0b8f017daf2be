"""train_wakeword's choice of embedding model: the wake model must be trained on the
embeddings the library will compute, so training on one embedding model and evaluating
through a front end with another must be refused rather than print figures that mean
nothing. Needs the training tools' packages (python3-torch); skipped where they are not
installed."""
import os
import sys

import numpy as np
import pytest

torch = pytest.importorskip("torch")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import train_wakeword as tw  # noqa: E402
import wakenet  # noqa: E402

E = wakenet.EMBEDDING_SIZE


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def test_the_embedding_comes_from_the_front_end_unless_named(tmp_path):
    front = str(tmp_path / "front")
    own = write(os.path.join(front, "embedding_model.onnx"), b"front end's model")
    same = write(str(tmp_path / "copy.onnx"), b"front end's model")
    other = write(str(tmp_path / "other.onnx"), b"another model")

    assert tw.embedding_for(None, front, True) == (own, None)
    assert tw.embedding_for(same, front, True) == (same, None)
    path, problem = tw.embedding_for(other, front, True)
    assert path is None and "--frontend" in problem
    # Without an evaluation nothing runs through the front end: any embedding may be used.
    assert tw.embedding_for(other, front, False) == (other, None)


def test_a_missing_embedding_model_is_named(tmp_path):
    path, problem = tw.embedding_for(None, str(tmp_path / "empty"), True)
    assert path is None and "embedding_model.onnx" in problem
    path, problem = tw.embedding_for(str(tmp_path / "nope.onnx"), str(tmp_path), False)
    assert path is None and "nope.onnx" in problem


def test_row_masking_replaces_whole_rows_by_the_fill_at_about_its_share():
    torch.manual_seed(0)
    x = torch.randn(400, 16, 96) + 5.0  # no row of these equals the fill by chance
    fill = torch.linspace(-1.0, 1.0, 96)
    out = tw.mask_rows(x, 0.25, fill)
    filled = (out == fill).all(-1)
    kept = (out == x).all(-1)
    assert bool((filled | kept).all())  # every row is either untouched or wholly the fill
    assert abs(float(filled.float().mean()) - 0.25) < 0.02
    assert filled.any(1).float().mean() > 0.9  # nearly every context loses some rows
    assert bool((tw.mask_rows(x, 0.0, fill) == x).all())


def test_sound_alikes_add_a_set_and_leave_the_others_as_they_were(monkeypatch, tmp_path):
    built = []
    monkeypatch.setattr(tw.wakeset, "ensure",
                        lambda path, builder, *a, **k: built.append((path, builder, a)) or path)
    before = tw.training_sets(str(tmp_path), "hey x", 4, 100, 50, 10.0, "b", 0.0, 1)
    names_before = [p for p, _, _ in built]
    built.clear()
    after = tw.training_sets(str(tmp_path), "hey x", 4, 100, 50, 10.0, "b", 0.0, 1,
                             (3, ["hey a", "hey b"]), 20)
    assert len(before) == 2 and len(after) == 3
    assert [after[0], after[2]] == before and [built[0][0], built[2][0]] == names_before
    # The other sets get the same builders and seeds; the new one its own seed and phrases.
    assert [b[2][:3] for b in built[::2]] == [("hey x", "train", 4), ("train", 504, 10.0)]
    path, builder, a = built[1]
    assert builder is tw.wakeset.build_sound_alike_set and "-a3-c20" in path
    assert a[:5] == ("hey x", "train", 704, ["hey a", "hey b"], 20)
    built.clear()
    assert tw.training_sets(str(tmp_path), "hey x", 4, 100, 50, 10.0, "b", 0.0, 1,
                            (3, ["hey a"]), 0) == before


@pytest.mark.parametrize("option", ["--sound-alikes", "--sound-alike-streams"])
def test_a_negative_sound_alike_count_is_a_usage_error(monkeypatch, capsys, option):
    monkeypatch.setattr(sys, "argv", ["train_wakeword.py", "--phrase", "hey x", "--out",
                                      "x.onnx", option, "-1"])
    with pytest.raises(SystemExit) as stop:
        tw.main()
    assert stop.value.code == 2 and "--sound-alike" in capsys.readouterr().err


def test_missing_festival_voices_are_a_usage_error_naming_their_packages(monkeypatch, capsys):
    # Festival's voices speak a share of the renditions by default, so a machine without
    # them hears so at once, before minutes of synthesis by the other engines.
    # (--no-eval: the check must not depend on whether the library has been built.)
    monkeypatch.setattr(tw.wd, "missing_festival_voices", lambda voices: ["czech_dita"])
    monkeypatch.setattr(sys, "argv", ["train_wakeword.py", "--phrase", "hey x", "--out",
                                      "x.onnx", "--no-eval"])
    with pytest.raises(SystemExit) as stop:
        tw.main()
    err = capsys.readouterr().err
    assert stop.value.code == 2 and "czech_dita" in err and "festvox-czech-dita" in err


def test_a_normalising_network_is_scaled_by_statistics_of_normalised_contexts():
    # Embeddings far from zero and of unequal spread: statistics of the raw table would
    # leave the normalised contexts badly scaled (the first layer would see values near
    # -mean / std instead of about zero and one).
    rng = np.random.default_rng(4)
    embs = [(rng.normal(5.0, 1.0, (60, E)) * rng.uniform(0.5, 3.0, E)).astype(np.float32)
            for _ in range(6)]
    spans = np.array([[-1, -1]] * 6)
    ex = tw.Examples(embs, spans)
    use = np.arange(len(ex.y))
    mean, std = tw.input_statistics(ex, use, context_norm=True)
    x = wakenet.normalise_context(ex.batch(use)).reshape(-1, E).numpy()
    z = (x - mean) / std
    np.testing.assert_allclose(z.mean(0), 0.0, atol=0.05)
    np.testing.assert_allclose(z.std(0), 1.0, atol=0.05)
    raw_mean, raw_std = tw.input_statistics(ex, use, context_norm=False)
    np.testing.assert_allclose(raw_mean, ex.table.mean(0), rtol=1e-6)
    np.testing.assert_allclose(raw_std, ex.table.std(0) + 1e-3, rtol=1e-6)


def test_networks_alternate_between_the_kinds_and_recorded_commands_keep_theirs():
    def kind(*options):
        return tw.make_parser().parse_args(["--phrase", "hey x", "--out", "x.onnx",
                                            *options]).context_norm

    # Commands recorded before mixed became the default name the option alone (every
    # network normalising) or must say none to train as they did.
    assert (kind(), kind("--context-norm"), kind("--context-norm", "none")) == \
        ("mixed", "all", "none")

    rng = np.random.default_rng(5)
    embs = [rng.normal(size=(40, E)).astype(np.float32) for _ in range(4)]
    ex = tw.Examples(embs, np.array([[-1, -1]] * 4))

    def ensemble(mode, members):
        args = tw.make_parser().parse_args(["--phrase", "hey x", "--out", "x.onnx",
                                            "--seed", "3", "--members", str(members),
                                            "--context-norm", mode])
        jobs = []
        for kind_name, _, _ in tw.SET_KINDS:  # as main gathers its two groups
            jobs += tw.group_jobs(ex, len(embs), args, kind_name, first=len(jobs))[0]
        return [(job.seed, job.norm) for job in jobs]

    # Each group gets one network of each kind, the plain one from the group's first seed.
    assert ensemble("mixed", 2) == [(3, False), (4, True), (3, False), (4, True)]
    assert ensemble("mixed", 1) == [(3, False), (3, True)]
    assert ensemble("none", 2) == [(3, False), (4, False)] * 2
    assert ensemble("all", 1) == [(3, True)] * 2


def test_networks_trained_in_worker_processes_are_those_trained_in_one_process():
    # Two groups of two members on tiny random streams, each with a phrase: the workers must
    # hand back every network, in the jobs' order, exactly as one process trains it.
    rng = np.random.default_rng(8)
    spans = np.array([[int(1.2 * 16000), int(2.0 * 16000)], [-1, -1]] * 3)
    args = tw.make_parser().parse_args(["--phrase", "hey x", "--out", "x.onnx", "--epochs",
                                        "2", "--hidden", "8", "--mining-rounds", "1"])
    jobs = []
    for kind_name, _, _ in tw.SET_KINDS:  # each group its own streams, as in main
        embs = [rng.normal(size=(40, E)).astype(np.float32) for _ in range(6)]
        ex = tw.Examples(embs, spans)
        jobs += tw.group_jobs(ex, len(embs), args, kind_name, first=len(jobs))[0]
    torch.set_num_threads(1)
    alone = tw.train_networks(jobs, 1)
    forked = tw.train_networks(jobs, 2)
    assert len(alone) == len(forked) == 4
    for a, b in zip(alone, forked):
        for (name, x), (_, y) in zip(a.state_dict().items(), b.state_dict().items()):
            assert torch.equal(x, y), name
    # The members differ, so a change of order would have shown.
    first = [next(iter(net.parameters())).detach() for net in alone]
    assert not torch.equal(first[0], first[1]) and not torch.equal(first[0], first[2])


@pytest.mark.parametrize("option, value", [
    ("--quiet-share", "-0.1"), ("--quiet-share", "1.5"), ("--quiet-share", "nan"),
    ("--far-rooms", "-0.1"), ("--far-rooms", "1.5"), ("--far-rooms", "nan"),
    ("--slow-share", "-0.1"), ("--slow-share", "1.5"), ("--slow-share", "nan"),
    ("--paired-close", "-0.1"), ("--paired-close", "1.5"), ("--paired-close", "nan"),
    ("--row-mask", "-0.1"), ("--row-mask", "1"), ("--row-mask", "nan"),
    ("--input-dropout", "1"), ("--input-dropout", "-0.1"), ("--hidden-dropout", "nan"),
    ("--hidden-dropout", "1.5"),
    ("--festival-share", "-0.1"), ("--festival-share", "1.5"), ("--festival-share", "nan"),
    ("--members", "0"), ("--epochs", "0"), ("--hidden", "0"), ("--threads", "0"),
    ("--positives", "0"), ("--confusable-streams", "-1"), ("--mining-rounds", "-1"),
    ("--negative-minutes", "0"), ("--negative-minutes", "nan"), ("--eval-positives", "0"),
    ("--eval-hours", "-1"), ("--eval-hours", "inf"), ("--lib", "/nonexistent/lib.so"),
    ("--logit-offset", "nan"), ("--hold", "0"), ("--phrase", " ?! "),
    ("--speaker-shift", "1.3,0.88"), ("--speaker-shift", "0.4,1.3"), ("--speaker-shift", "1"),
    ("--speaker-shift", "0.9,nan")])
def test_a_value_the_tool_cannot_work_with_is_a_usage_error_before_any_audio(
        monkeypatch, capsys, option, value):
    monkeypatch.setattr(tw.wakeset, "ensure", lambda *a, **k: pytest.fail("audio was made"))
    monkeypatch.setattr(sys, "argv", ["train_wakeword.py", "--phrase", "hey x", "--out",
                                      "x.onnx", option, value])
    with pytest.raises(SystemExit) as stop:
        tw.main()
    assert stop.value.code == 2 and option in capsys.readouterr().err


def test_evaluation_sizes_do_not_matter_without_an_evaluation():
    args = tw.make_parser().parse_args(["--phrase", "hey x", "--out", "x.onnx", "--no-eval",
                                        "--eval-positives", "0", "--eval-hours", "0"])
    assert tw.size_problem(args) is None
    assert "--eval-hours" in tw.size_problem(tw.make_parser().parse_args(
        ["--phrase", "hey x", "--out", "x.onnx", "--eval-hours", "0"]))


def test_input_dropout_keeps_four_fifths_scaled_up_and_nothing_in_eval_mode():
    drop = wakenet.SeededDropout(0.2)
    x = torch.ones(200, 1536)
    drop.rng = np.random.default_rng(1)
    y = drop(x)
    kept = y != 0
    assert abs(kept.float().mean().item() - 0.8) < 0.01
    assert torch.allclose(y[kept], torch.tensor(1.25))
    # The same generator state draws the same mask; the next call a new one.
    drop.rng = np.random.default_rng(1)
    assert torch.equal(drop(x), y) and not torch.equal(drop(x), y)
    drop.eval()
    assert torch.equal(drop(x), x)


def test_hidden_dropout_drops_hidden_units_in_training_and_exports_as_a_plain_network(tmp_path):
    # The export reads the linear layers by position: with hidden dropout they must stay in
    # their places, and the exported file must score as the network does in eval mode.
    g = torch.Generator().manual_seed(5)
    mean, std = torch.randn(96, generator=g), torch.rand(96, generator=g) + 0.5
    plain = wakenet.WakeNet(mean, std, hidden=8)
    dropped = wakenet.WakeNet(mean, std, hidden=8, hidden_dropout=0.5)
    assert list(plain.state_dict()) == list(dropped.state_dict())
    with torch.no_grad():
        for p in dropped.parameters():
            p.copy_(torch.randn(p.shape, generator=g) * 0.3)
    plain.load_state_dict(dropped.state_dict())
    x = torch.randn(64, 16, 96, generator=g) * 2
    net = wakenet.WakeEnsemble([dropped]).eval()
    with torch.no_grad():
        assert torch.equal(net(x), wakenet.WakeEnsemble([plain]).eval()(x))
    path = str(tmp_path / "d.onnx")
    wakenet.export_wake(net, path)
    back = wakenet.load_wake(path)
    with torch.no_grad():
        np.testing.assert_allclose(back(x).numpy(), net(x).numpy(), rtol=1e-5, atol=1e-6)

    # In training about half of the hidden units are zeroed (the input dropout is off here),
    # the rest scaled by 2, and the gradient reaches the first layer through the mask.
    relu_drop = dropped.net[3]
    relu_drop.train()
    relu_drop.drop.rng = np.random.default_rng(1)
    h = torch.rand(500, 8) + 0.1
    out = relu_drop(h)
    kept = out != 0
    assert abs(kept.float().mean().item() - 0.5) < 0.05
    assert torch.allclose(out[kept], 2 * h[kept])
    dropped.train()
    for m in dropped.modules():
        if isinstance(m, wakenet.SeededDropout):
            m.rng = np.random.default_rng(2)
    dropped.logits(x).sum().backward()
    assert dropped.net[2].weight.grad.abs().sum() > 0
