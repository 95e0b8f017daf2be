#!/usr/bin/python3
"""Writes a recording of sounds the wake models never heard in training, to count their false
accepts with `kalwake detect`: 16 kHz mono 16-bit WAV.

    make_nonspeech.py KIND OUT.wav [MINUTES] [--seed S]

KIND is one of
  music   melodies of harmonic notes over chords, with a kick and a snare on the beat, in
          10-30 s pieces of random key and tempo (70-160 beats a minute);
  beeps   telephone key tones, sine sweeps and plain beeps with gaps between them;
  knocks  knocks and clicks: short noise bursts, some dulled, at random intervals.
The level moves every 10 s, with peaks between -30 and -3 dBFS, over a faint hiss.
"""
import argparse
import wave

import numpy as np

RATE = 16000
KINDS = ("music", "beeps", "knocks")


def note(rng, hz, seconds, decay):
    """A plucked note: six harmonics, each weaker than the last, dying away exponentially."""
    t = np.arange(int(seconds * RATE)) / RATE
    y = sum(0.6 ** h * np.sin(2 * np.pi * hz * (h + 1) * t + rng.uniform(0, 2 * np.pi))
            for h in range(6))
    return y * np.exp(-decay * t) * np.minimum(1.0, t * 200.0)


def add(x, at, y):
    """Mixes y into x from sample at on, cut at x's end."""
    n = min(len(y), len(x) - at)
    if n > 0:
        x[at:at + n] += y[:n]


def music(rng, x):
    scale = np.array([0, 2, 4, 5, 7, 9, 11, 12, 14, 16])
    t_kick = np.arange(int(0.15 * RATE)) / RATE
    kick = np.sin(2 * np.pi * 60.0 * t_kick) * np.exp(-25.0 * t_kick)
    at = 0
    while at < len(x):
        beat = 60.0 / rng.uniform(70, 160)
        root = 110.0 * 2 ** (rng.integers(0, 24) / 12)
        piece = rng.uniform(10, 30)
        for b in range(int(piece / beat)):
            start = at + int(b * beat * RATE)
            if b % 4 == 0:
                for interval in (0, 4, 7):  # a major chord for four beats
                    add(x, start, 0.5 * note(rng, root * 2 ** (interval / 12), 4 * beat, 0.8))
            melody = root * 2 * 2 ** (scale[rng.integers(len(scale))] / 12)
            add(x, start, note(rng, melody, beat * rng.choice([0.5, 1, 2]), rng.uniform(1, 6)))
            if b % 2 == 0:
                add(x, start, 1.5 * kick)
            else:
                snare = rng.standard_normal(int(0.08 * RATE))
                add(x, start, 0.5 * snare * np.exp(-60.0 * np.arange(snare.size) / RATE))
        at += int(piece * RATE)


def beeps(rng, x):
    at = 0
    while at < len(x):
        kind = rng.integers(3)
        if kind == 0:  # a telephone key: one low and one high tone together
            t = np.arange(int(rng.uniform(0.08, 0.3) * RATE)) / RATE
            y = (np.sin(2 * np.pi * rng.choice([697, 770, 852, 941]) * t)
                 + np.sin(2 * np.pi * rng.choice([1209, 1336, 1477]) * t))
        elif kind == 1:  # a linear sweep between two frequencies
            t = np.arange(int(rng.uniform(0.3, 2.0) * RATE)) / RATE
            f0, f1 = rng.uniform(100, 4000, 2)
            y = np.sin(2 * np.pi * (f0 * t + (f1 - f0) * t ** 2 / (2 * t[-1])))
        else:
            t = np.arange(int(rng.uniform(0.05, 0.8) * RATE)) / RATE
            y = np.sin(2 * np.pi * rng.uniform(300, 3000) * t)
        add(x, at, y)
        at += len(y) + int(rng.uniform(0.05, 1.5) * RATE)


def knocks(rng, x):
    at = 0
    while at < len(x):
        n = int(rng.uniform(0.01, 0.2) * RATE)
        y = rng.standard_normal(n) * np.exp(-rng.uniform(20, 200) * np.arange(n) / RATE)
        y = np.convolve(y, np.ones(rng.integers(1, 20)) / 10, mode="same")  # some dulled
        add(x, at, y)
        at += n + int(rng.exponential(0.4) * RATE)


def make(kind, minutes, seed):
    """The recording as int16 samples."""
    rng = np.random.default_rng(seed)
    x = np.zeros(int(minutes * 60 * RATE))
    {"music": music, "beeps": beeps, "knocks": knocks}[kind](rng, x)
    x += 0.001 * rng.standard_normal(x.size)
    block = 10 * RATE
    for at in range(0, x.size, block):
        part = x[at:at + block]
        part *= 10 ** (rng.uniform(-30, -3) / 20) / (np.max(np.abs(part)) + 1e-12)
    return np.round(np.clip(x, -1.0, 1.0) * 32767).astype(np.int16)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("kind", choices=KINDS)
    p.add_argument("out", metavar="OUT.wav")
    p.add_argument("minutes", nargs="?", type=float, default=20.0, metavar="MINUTES")
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    if not 0.0 < args.minutes <= 600.0:  # also refuses nan
        p.error(f"MINUTES must be above 0 and at most 600, not {args.minutes:g}")
    pcm = make(args.kind, args.minutes, args.seed)
    with wave.open(args.out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.astype("<i2").tobytes())
    print(f"{args.out}: {args.kind}, {args.minutes:g} min, seed {args.seed}")


if __name__ == "__main__":
    main()
