"""The training audio's tone balance: it must move the lows and highs of the speech by the
amounts drawn and leave the middle, where the formants are, as it was; and it must never
touch the held-out streams, whose audio for a seed has to stay what the published figures
were measured on."""
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import wakedata as wd  # noqa: E402
import wakeset  # noqa: E402

SR = 16000


def band_gain_db(before, after, lo, hi):
    f = np.fft.rfftfreq(len(before), 1.0 / SR)
    band = (f >= lo) & (f < hi)
    return 10.0 * np.log10(np.sum(np.abs(np.fft.rfft(after)[band]) ** 2) /
                           np.sum(np.abs(np.fft.rfft(before)[band]) ** 2))


def test_tilt_moves_lows_and_highs_within_their_ranges_and_keeps_the_middle():
    x = np.random.default_rng(0).normal(size=2 * SR)
    rng = np.random.default_rng(1)
    lows, highs = [], []
    for _ in range(40):
        y = wd.tilt(rng, x)
        assert abs(band_gain_db(x, y, 700.0, 1100.0)) < 1.0
        lows.append(band_gain_db(x, y, 60.0, 110.0))
        highs.append(band_gain_db(x, y, 6000.0, 7500.0))
    # Far from the corners each band takes nearly its full drawn gain: lows -10..+15 dB,
    # highs -12..+8 dB, and both directions occur.
    assert -11.0 < min(lows) < -3.0 and 8.0 < max(lows) < 16.0
    assert -13.0 < min(highs) < -5.0 and 2.0 < max(highs) < 9.0


# What a generator yields next after finishing a stream from these seeds, as the streams were
# made before the tone balance existed: a held-out or plain training stream that drew one
# number more (or fewer) would shift every later stream of its set.
NEXT_DRAW_BEFORE = {
    "eval": {3: 0.36905821590416377, 4: 0.6237755235550113, 5: 0.10307606898916666,
             6: 0.7980500917723355, 7: 0.2712207425222455, 8: 0.6745337154552667},
    "train": {3: 0.36905821590416377, 4: 0.5439414007634982, 5: 0.9786882436479928,
              6: 0.5757120810420495, 7: 0.32897656694500643, 8: 0.6745337154552667},
}


def next_draws(split):
    speech = np.random.default_rng(2).normal(size=SR) * 0.1
    speech[:SR // 4] = 0.0
    out = {}
    for seed in NEXT_DRAW_BEFORE[split]:
        rng = np.random.default_rng(seed)
        wakeset.finish(rng, speech, split, [speech])
        out[seed] = rng.random()
    return out


def test_held_out_and_plain_training_streams_are_made_as_before(monkeypatch):
    assert next_draws("train") == NEXT_DRAW_BEFORE["train"]
    monkeypatch.setitem(wakeset._SHARED, "tilt", wakeset.TILT_SHARE)
    assert next_draws("eval") == NEXT_DRAW_BEFORE["eval"]
    # Tone-balanced training streams do draw for it.
    assert next_draws("train") != NEXT_DRAW_BEFORE["train"]


def test_only_training_streams_go_through_the_tone_balance(monkeypatch):
    calls = []
    monkeypatch.setattr(wd, "tilt", lambda rng, x: calls.append(len(x)) or x)
    monkeypatch.setitem(wakeset._SHARED, "tilt", 1.0)
    speech = np.random.default_rng(2).normal(size=SR) * 0.1
    wakeset.finish(np.random.default_rng(3), speech, "eval", [speech])
    assert calls == []
    wakeset.finish(np.random.default_rng(3), speech, "train", [speech])
    assert calls == [SR]


def peak_dbfs(pcm):
    return 20.0 * np.log10(np.max(np.abs(pcm.astype(np.float64))) / 32767.0)


def peaks(split, seeds=range(400)):
    speech = np.random.default_rng(2).normal(size=SR) * 0.1
    return np.array([peak_dbfs(wakeset.finish(np.random.default_rng(seed), speech, split,
                                              [speech])) for seed in seeds])


def test_quiet_streams_come_at_their_share_in_training_sets_only(monkeypatch):
    # Without quiet streams nothing is drawn for them (the pins above); with them, the
    # held-out streams still draw exactly as before.
    monkeypatch.setattr(wakeset, "QUIET_SHARE", 0.3)
    assert next_draws("eval") == NEXT_DRAW_BEFORE["eval"]
    assert next_draws("train") != NEXT_DRAW_BEFORE["train"]
    lo, hi = wakeset.QUIET_PEAK_DB
    train, held_out = peaks("train"), peaks("eval")
    # Rounding and the sensor noise move a peak by a fraction of a decibel at most.
    assert held_out.min() > -30.5 and held_out.max() < -1.5
    assert train.min() > lo - 0.5 and train.max() < -1.5
    quiet = train < hi - 0.5
    assert abs(quiet.mean() - 0.3) < 0.08
    # Spread over the quiet range, not piled at one end of it.
    assert np.mean(train[quiet] < (lo + hi) / 2) > 0.3


def test_another_speaker_shift_makes_sets_of_its_own_from_the_same_draws(monkeypatch):
    x = np.ones(100)
    plain = wakeset.set_path("d", "x", "train")

    def shifted(seed):
        """Which of 200 renditions are shifted and by what factor, and the draw after them."""
        factors = []
        monkeypatch.setattr(wd, "shift_speaker", lambda y, f: factors.append(f) or y[:50])
        rng = np.random.default_rng(seed)
        picked = [wakeset.vary_speaker(rng, x) is not x for _ in range(200)]
        return picked, np.array(factors), rng.random()

    picked, default, after_default = shifted(3)
    monkeypatch.setattr(wakeset, "SPEAKER_SHIFT", (0.88, 1.5))
    picked_wide, wide, after_wide = shifted(3)
    assert wakeset.set_path("d", "x", "train") == plain.replace(".npz", "-sp88-150.npz")
    assert wakeset.set_path("d", "x", "eval") == os.path.join("d", "x-v2.npz")
    # The same renditions are shifted and as many numbers drawn, so the texts, voices and
    # noises drawn after them stay the same; only the factors differ, each from its range.
    assert picked == picked_wide and after_wide == after_default and 60 < sum(picked) < 140
    assert default.min() >= 0.88 and default.max() <= 1.3
    assert wide.min() >= 0.88 and wide.max() <= 1.5 and wide.max() > 1.4


@pytest.mark.parametrize("module, name, share, suffix", [
    (wakeset, "QUIET_SHARE", 0.15, "-q15"), (wd, "SLOW_SHARE", 0.25, "-slow25"),
    (wakeset, "PAIRED_CLOSE_SHARE", 0.3, "-pair30")])
def test_sets_made_with_a_share_of_other_streams_have_files_of_their_own(
        monkeypatch, module, name, share, suffix):
    plain = wakeset.set_path("d", "x", "train")
    monkeypatch.setattr(module, name, share)
    assert wakeset.set_path("d", "x", "train") == plain.replace(".npz", suffix + ".npz")
    assert wakeset.set_path("d", "x", "eval") == os.path.join("d", "x-v2.npz")


def direct_to_reverberant_db(ir):
    ir = ir / ir[0]
    return 10.0 * np.log10(1.0 / np.sum(ir[1:] ** 2))


def test_far_rooms_ring_louder_than_the_voice_in_training_sets_only(monkeypatch):
    # A near room keeps its diffuse sound below the direct path; a far one puts it above.
    click = np.zeros(2 * SR)
    click[0] = 1.0
    near = [direct_to_reverberant_db(wd.reverb(np.random.default_rng(s), click))
            for s in range(30)]
    far = [direct_to_reverberant_db(wd.reverb(np.random.default_rng(s), click, far=True))
           for s in range(30)]
    assert min(near) > 0.5 and max(far) < 0.5 and min(far) > -9.0

    plain = wakeset.set_path("d", "x", "train")
    monkeypatch.setattr(wakeset, "FAR_ROOM_SHARE", 0.25)
    assert wakeset.set_path("d", "x", "train") == plain.replace(".npz", "-far25.npz")
    assert wakeset.set_path("d", "x", "eval") == os.path.join("d", "x-v2.npz")
    assert next_draws("eval") == NEXT_DRAW_BEFORE["eval"]
    rooms = []
    real_reverb = wd.reverb
    monkeypatch.setattr(wd, "reverb", lambda rng, x, far=False: rooms.append(far) or
                        real_reverb(rng, x, far=far))
    speech = np.random.default_rng(2).normal(size=SR) * 0.1
    for seed in range(400):
        wakeset.finish(np.random.default_rng(seed), speech, "train", [speech])
    # A quarter of the streams in a far room; of the rest, 30% in a near one as before.
    assert abs(sum(rooms) / 400 - 0.25) < 0.06
    assert abs(rooms.count(False) / 300 - 0.3) < 0.08
    rooms.clear()
    for seed in range(100):
        wakeset.finish(np.random.default_rng(seed), speech, "eval", [speech])
    assert True not in rooms


class _PaceRecorder:
    """Stands in for the engines: records the pace each was asked for, returns no audio."""

    def __init__(self):
        self.calls, self.last_voice = [], None

    def espeak(self, text, voice, rate=175, pitch=50, ssml=False):
        self.calls.append(("espeak", 175.0 / rate))
        return np.zeros(SR)

    def flite(self, text, voice, stretch=1.0, f0=None):
        self.calls.append(("flite", stretch))
        return np.zeros(SR)

    def festival(self, texts, voice, stretch=1.0):
        self.calls.append(("festival", stretch))
        return [np.ones(SR) * 0.1 for _ in texts]


def test_slow_renditions_ask_every_training_engine_for_longer_speech_and_no_held_out_one(
        monkeypatch):
    def paces(split, share, festival_share=0.0):
        monkeypatch.setattr(wd, "SLOW_SHARE", share)
        monkeypatch.setattr(wd, "FESTIVAL_TRAIN_SHARE", festival_share)
        tts = _PaceRecorder()
        voices = wakeset.Voices(tts, np.random.default_rng(5), split)
        for _ in range(150):
            voices.say_many(["hey kalmoris", "a b c"])
        return tts.calls

    before = paces("train", 0.0, 0.2)
    slow = paces("train", 0.5, 0.2)
    for engine in ("espeak", "flite", "festival"):
        usual = max(p for e, p in before if e == engine)
        longer = [p for e, p in slow if e == engine and p > usual]
        # The usual draws stop near 1.35 times the normal duration (espeak-ng at 120 words a
        # minute, 1.46); with the share, a good part of each engine's renditions goes beyond.
        assert longer, engine
        assert max(p for e, p in slow if e == engine) <= 1.35 * 1.6 * 175.0 / 120.0
    assert len(before) > 100
    assert paces("eval", 0.5) == paces("eval", 0.0)
    # Without the share nothing is drawn for it, so sets made before stay as they were.
    monkeypatch.setattr(wd, "SLOW_SHARE", 0.0)
    assert paces("train", 0.0, 0.2) == before


class _VoiceRecorder(_PaceRecorder):
    """Records every engine call with all its settings; audio whose length follows the text."""

    def espeak(self, text, voice, rate=175, pitch=50, ssml=False):
        self.calls.append(("espeak", voice, rate, pitch))
        return np.ones(len(text) * 800) * 0.1

    def flite(self, text, voice, stretch=1.0, f0=None):
        self.calls.append(("flite", voice, stretch, f0))
        return np.ones(len(text) * 800) * 0.1

    def festival(self, texts, voice, stretch=1.0):
        self.calls.append(("festival", voice, stretch))
        return [np.ones(len(t) * 800) * 0.1 for t in texts]


def test_a_paired_close_phrase_is_spoken_like_the_wake_phrase_and_comes_before_it(
        monkeypatch):
    monkeypatch.setattr(wd, "FESTIVAL_TRAIN_SHARE", 0.3)
    monkeypatch.setattr(wd, "SLOW_SHARE", 0.3)
    for seed in range(10):
        tts = _VoiceRecorder()
        voices = wakeset.Voices(tts, np.random.default_rng(seed), "train")
        wakes, closes = voices.say_alike([["hey kalmoris"] * 8, ["hey, call me maybe"] * 8])
        # Engines, voices and paces repeat for the second group; the speaker shifts too, so
        # each pair's lengths keep the texts' ratio (12 and 18 characters).
        half = len(tts.calls) // 2
        assert tts.calls[:half] == tts.calls[half:] and len(voices.voices) == 8
        for wake, close in zip(wakes, closes):
            assert len(close) * 12 == pytest.approx(len(wake) * 18, rel=0.01)
        assert len({len(w) for w in wakes}) > 1  # the renditions of a group do differ

    rng = np.random.default_rng(3)
    wake, close = np.ones(SR) * 0.5, np.ones(SR // 2) * 0.5
    monkeypatch.setattr(wakeset, "finish", lambda rng, speech, *a, **k: speech)
    speech, (start, end) = wakeset.positive_stream(rng, wake, [], "train", [], close=close)
    assert end - start == SR
    before = np.flatnonzero(speech[:start])
    # The close phrase alone before the wake phrase, ending 0.3 to 1 s before it.
    assert len(before) == SR // 2 and 0.3 * SR <= start - before[-1] - 1 <= 1.0 * SR
