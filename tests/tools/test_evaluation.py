"""The evaluation's bookkeeping and the training targets: what counts as a detection of a
phrase, how the latch is replayed over recorded scores, and where a wake model is taught to
fire. A fault here would misstate every figure the evaluation reports."""
import math
import multiprocessing
import os
import shutil
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import evaluate as ev  # noqa: E402
import stream_features as sf  # noqa: E402
import wakeset  # noqa: E402

SR = 16000


def chunk_ending_at(seconds):
    """The chunk that completes at this stream time (a multiple of 80 ms)."""
    return int(round(seconds / 0.08)) - 1


def test_latch_replay_follows_warmup_threshold_and_cooldown():
    # Predictions 1 to 13 at 0.9, then 0.3, 0.5, 0.6, NaN: the slot cannot fire during the
    # 5-prediction warm-up, fires on the 6th, is blocked for the next 7, fires again on the
    # 15th (a score equal to the threshold counts), and a NaN never fires.
    scores = [0.9] * 13 + [0.3, 0.5, 0.6, math.nan]
    assert ev.latch(scores, 0.5) == [5, 14]
    # A score that stays high fires on predictions 6, 14, 22...
    assert ev.latch([1.0] * 30, 0.5) == [5, 13, 21, 29]
    assert ev.latch([0.49] * 30, 0.5) == []


def test_a_detection_counts_from_the_phrase_start_to_1_5_s_after_its_end():
    start, end = int(2.0 * SR), int(3.0 * SR)
    span = [(start, end)]
    inside_first = chunk_ending_at(2.08)
    inside_last = chunk_ending_at(4.48)  # 1.48 s after the end
    too_early = chunk_ending_at(1.92)
    too_late = chunk_ending_at(4.56)
    assert ev.count([[inside_first]], span) == (1, 1, 0)
    assert ev.count([[inside_last]], span) == (1, 1, 0)
    assert ev.count([[too_early]], span) == (0, 1, 1)
    assert ev.count([[too_late]], span) == (0, 1, 1)
    # Two detections of the same phrase are one hit, not a false accept.
    assert ev.count([[inside_first, inside_last]], span) == (1, 1, 0)
    # Every detection in a stream without the phrase is a false accept.
    assert ev.count([[3, 40, 99], []], [(-1, -1), (-1, -1)]) == (0, 0, 3)


def test_chunk_times_match_the_stream():
    # Chunk c is complete once 1280 (c + 1) samples have been written.
    assert sf.chunk_end_seconds(0) == 0.08
    assert np.allclose(sf.chunk_end_seconds(np.arange(3)), [0.08, 0.16, 0.24])
    assert sf.chunk_count(1279) == 0 and sf.chunk_count(2560) == 2


def test_a_wake_model_is_taught_to_fire_right_after_the_phrase_ends():
    end = int(3.04 * SR)  # the phrase ends at 3.04 s: both window edges fall on chunk ends
    y = sf.fire_labels(80, end)
    times = sf.chunk_end_seconds(np.arange(80))
    fire = times[y == 1]
    assert np.allclose(fire, [2.96, 3.04, 3.12, 3.20, 3.28])
    # Well before and well after the phrase, stay quiet.
    assert (y[times < 2.78] == 0).all() and (y[times > 3.45] == 0).all()
    # Around the firing window either answer is taken.
    assert (y[(times > 2.80) & (times < 2.95)] == -1).all()
    assert (y[(times > 3.29) & (times < 3.44)] == -1).all()
    # The score must be down again before the latch could fire a second time.
    assert sf.EITHER_TO < sf.FIRE_FROM + 8 * 0.08
    assert (sf.fire_labels(80, None) == 0).all()


def test_wake_contexts_repeat_the_first_embedding_before_sixteen_exist():
    e = np.arange(20, dtype=np.float32).reshape(20, 1)
    ctx = sf.wake_contexts(e)
    assert ctx.shape == (20, 16, 1)
    assert (ctx[0, :, 0] == 0).all()
    assert list(ctx[3, :, 0]) == [0] * 12 + [0, 1, 2, 3]
    assert list(ctx[19, :, 0]) == list(range(4, 20))


def test_recall_at_a_false_accept_rate_takes_the_best_threshold_within_it():
    curve = [{"threshold": 0.1, "recall": 0.95, "false_accepts_per_hour": 12.0},
             {"threshold": 0.5, "recall": 0.90, "false_accepts_per_hour": 4.0},
             {"threshold": 0.7, "recall": 0.80, "false_accepts_per_hour": 1.0},
             {"threshold": 0.9, "recall": 0.60, "false_accepts_per_hour": 0.0}]
    assert ev.recall_at(curve, (0.5, 1.0, 5.0, 20.0)) == [
        (0.5, 0.60, 0.9), (1.0, 0.80, 0.7), (5.0, 0.90, 0.5), (20.0, 0.95, 0.1)]
    assert ev.recall_at(curve[:2], (1.0,)) == [(1.0, None, None)]


def test_recall_is_split_by_voice_group_noise_and_snr_band():
    span = (int(2.0 * SR), int(3.0 * SR))
    hit, miss = [chunk_ending_at(3.2)], [chunk_ending_at(1.0)]  # the miss is a stray too
    voices = ["festival kal_diphone", "espeak-ng en-us-nyc+Andy", "espeak-ng en-us-nyc+linda",
              "festival kal_diphone"]
    keys = [ev.voice_group(v) for v in voices]
    by = ev.recall_by([hit, miss, hit, miss], [span] * 4, keys)
    assert by == {"espeak-ng en-us-nyc": {"positives": 2, "detected": 1, "recall": 0.5},
                  "festival kal_diphone": {"positives": 2, "detected": 1, "recall": 0.5}}
    assert ev.voice_group(None) == "?"
    # Bands are floored, so a recording at 9.9 dB is not counted with those at 10 and above;
    # a draw just below the top, noted as 30.0, stays in the top band.
    assert [ev.snr_band(x) for x in (0.0, 9.9, 10.0, 29.9, 30.0, None)] == [
        "0-10 dB", "0-10 dB", "10-20 dB", "20-30 dB", "20-30 dB", "no noise"]


def test_a_false_accept_is_put_down_to_the_clip_that_started_last_before_it():
    clips = [["hey karis", int(0.5 * SR), int(1.4 * SR)],
             ["bend kalmoris", int(2.0 * SR), int(3.0 * SR)]]
    notes = [{"clips": clips}, None, {"clips": []}]
    fired = [[chunk_ending_at(1.92),   # after "hey karis", before the second clip starts
              chunk_ending_at(3.04),   # just after "bend kalmoris"
              chunk_ending_at(2.16),   # "bend kalmoris" began only 0.16 s before
              chunk_ending_at(0.48)],  # before anything was said
             [chunk_ending_at(2.0)],   # a stream without notes is not counted
             []]
    assert ev.false_accepts_by_text(fired, notes) == {
        "hey karis": {"spoken": 1, "false_accepts": 2},
        "bend kalmoris": {"spoken": 1, "false_accepts": 1},
        "(before any)": {"spoken": 0, "false_accepts": 1}}


def test_a_recording_is_scaled_to_the_peak_asked_for_and_silence_stays_silent():
    rng = np.random.default_rng(5)
    x = np.round(rng.normal(size=8000) * 3000.0).astype(np.int16)
    for peak in (-45.0, -20.0, -3.0):
        y = ev.at_peak(x, peak)
        assert y.dtype == np.int16 and y.shape == x.shape
        assert abs(20.0 * math.log10(np.max(np.abs(y)) / 32767.0) - peak) < 0.05
        # The shape of the signal is kept: one gain for every sample, then rounding.
        gain = 10.0 ** (peak / 20.0) * 32767.0 / np.max(np.abs(x).astype(np.float64))
        assert np.max(np.abs(y - x * gain)) <= 0.5 + 1e-6 * 32767
    loud = ev.at_peak(x, 6.0)  # above full scale the peaks clip instead of wrapping
    assert loud.max() == 32767 and loud.min() == -32768
    big = np.abs(x) > 1000
    assert np.all(np.sign(loud[big]) == np.sign(x[big]))
    assert not ev.at_peak(np.zeros(100, dtype=np.int16), -20.0).any()


@pytest.mark.skipif(shutil.which("sox") is None, reason="needs sox")
def test_a_changed_voice_moves_the_phrase_spans_and_close_phrases_with_the_audio():
    # A voiced tone in silence: 1 s, then 0.5 s of tone, then 1 s.
    t = np.arange(int(2.5 * SR)) / SR
    x = np.where((t >= 1.0) & (t < 1.5), 8000.0 * np.sin(2 * np.pi * 200.0 * t), 0.0)
    x = x.astype(np.int16)
    span = (SR, int(1.5 * SR))
    note = {"clips": [["hey chorus", SR, int(1.5 * SR)]]}

    def tone_at(y):
        loud = np.flatnonzero(np.abs(y.astype(np.float64)) > 2000)
        return loud[0], loud[-1]

    pos, spans, neg, notes = ev.voice_changed([x], [span], [x], [note], tempo=1.25)
    assert abs(len(pos[0]) - len(x) / 1.25) < 0.01 * SR
    first, last = tone_at(pos[0])
    assert abs(spans[0][0] - first) < 0.03 * SR and abs(spans[0][1] - last) < 0.03 * SR
    assert notes[0]["clips"][0][0] == "hey chorus"
    assert list(notes[0]["clips"][0][1:]) == list(spans[0]) and len(neg[0]) == len(pos[0])
    assert note["clips"][0][1] == SR  # the caller's note is not changed in place

    pos, spans, neg, notes = ev.voice_changed([x], [span], [x], [None], pitch_cents=700)
    assert abs(len(pos[0]) - len(x)) < 0.01 * SR and list(spans[0]) == list(span)
    assert notes == [None]
    # A fifth up: the tone's strongest frequency moves from 200 Hz to about 300 Hz.
    tone = pos[0][int(1.1 * SR):int(1.4 * SR)].astype(np.float64)
    peak_hz = np.argmax(np.abs(np.fft.rfft(tone))) * SR / len(tone)
    assert abs(peak_hz - 200.0 * 2 ** (700 / 1200)) < 10.0


@pytest.mark.skipif(shutil.which("sox") is None, reason="needs sox")
def test_the_channels_keep_the_timing_and_do_what_they_name():
    # 1 s of silence, then 0.5 s of a 1 kHz and a 6 kHz tone, then 1 s of silence.
    t = np.arange(int(2.5 * SR)) / SR
    on = (t >= 1.0) & (t < 1.5)
    x = np.where(on, 4000.0 * (np.sin(2 * np.pi * 1000.0 * t) + np.sin(2 * np.pi * 6000.0 * t)),
                 0.0).astype(np.int16)
    span = (SR, int(1.5 * SR))

    def power_at(y, hz):
        seg = y[int(1.1 * SR):int(1.4 * SR)].astype(np.float64)
        power = np.abs(np.fft.rfft(seg)) ** 2
        return power[int(round(hz * len(seg) / SR))]

    for channel in sorted(ev.CHANNELS):
        pos, spans, _, _ = ev.voice_changed([x], [span], [x], [None], channel=channel)
        assert abs(len(pos[0]) - len(x)) < 0.01 * SR and list(spans[0]) == list(span), channel
    phone = ev.voice_changed([x], [span], [x], [None], channel="phone")[0][0]
    assert power_at(phone, 6000.0) < 1e-3 * power_at(phone, 1000.0)
    assert power_at(x, 6000.0) > 0.5 * power_at(x, 1000.0)
    clipped = ev.voice_changed([x], [span], [x], [None], channel="clipped")[0][0]
    assert np.abs(clipped.astype(np.int32)).max() >= 32767
    assert np.mean(np.abs(clipped[on].astype(np.int32)) >= 32767) > 0.05  # not just scaled
    room = ev.voice_changed([x], [span], [x], [None], channel="room")[0][0]
    tail = room[int(1.5 * SR):int(1.8 * SR)].astype(np.float64)
    assert np.sqrt(np.mean(tail ** 2)) > 50.0  # the room rings on after the tone stops


def test_what_cannot_be_evaluated_is_refused_before_the_audio_is_built(monkeypatch, capsys,
                                                                      tmp_path):
    monkeypatch.setattr(ev, "eval_sets", lambda *a, **k: pytest.fail("audio was built"))
    models = os.path.join(os.path.dirname(__file__), "..", "..", "models")
    wake = os.path.join(models, "hey_kalmoris.onnx")
    cases = [(["--model", wake, "--lib", str(tmp_path / "none.so")], "no library"),
             (["--model", wake, "--positives", "0"], "--positives"),
             (["--model", wake, "--hours", "nan"], "--hours"),
             (["--model", wake, "--threshold", "1.5"], "--threshold"),
             (["--model", wake, "--phrase", ""], "--phrase"),
             (["--model", wake, "--tempo", "3"], "--tempo"),
             (["--model", wake, "--tempo", "1.2", "--channel", "phone"], "one at a time"),
             (["--model", wake, "--pitch-cents", "nan"], "--pitch-cents"),
             (["--model", wake, "--pitch-cents", "200", "--tempo", "1.2"], "one at a time"),
             (["--model", wake, "--tempo", "1.2", "--manifest", "hey_kalmoris"], "--tempo")]
    if os.path.exists(ev.default_lib()):
        # The library's own reasons: no such file, and a model it loads but cannot run as
        # a wake model (the mel model takes samples, not embeddings).
        cases += [(["--model", str(tmp_path / "none.onnx")], "none.onnx"),
                  (["--model", os.path.join(models, "melspectrogram.onnx")], "wake Run")]
    for options, reason in cases:
        monkeypatch.setattr(sys, "argv", ["evaluate.py", "--data", str(tmp_path), *options])
        with pytest.raises(SystemExit) as stop:
            ev.main()
        assert stop.value.code == 2 and reason in capsys.readouterr().err, options
    assert os.listdir(tmp_path) == []


def test_two_runs_building_the_same_set_at_once_both_get_it(tmp_path):
    ctx = multiprocessing.get_context("fork")
    both_inside = ctx.Barrier(2)
    path = str(tmp_path / "sets" / "negatives-s1-m1-v2.npz")

    def builder(out):
        both_inside.wait(timeout=30)  # both have found the set missing
        np.savez(out, x=np.arange(4))

    def run():
        wakeset.ensure(path, builder)
        with np.load(path) as made:
            assert list(made["x"]) == [0, 1, 2, 3]

    runs = [ctx.Process(target=run) for _ in range(2)]
    for r in runs:
        r.start()
    for r in runs:
        r.join(60)
    assert [r.exitcode for r in runs] == [0, 0]
    assert os.listdir(tmp_path / "sets") == ["negatives-s1-m1-v2.npz"]
