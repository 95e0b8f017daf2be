#!/usr/bin/python3
"""Produces every piece of synthetic data the default models are trained and evaluated on,
from one seed, into a git-ignored folder (data/ by default):

  data/embedding/  word renditions as the embedding model's training windows
  data/wake/       training streams for the phrase: positives, confusables, other speech
  data/eval/       held-out streams: the phrase and its confusables by held-out voices, and
                   hours of other speech and noise

    make_dataset.py [--phrase "hey kalmoris"] [--seed 1] [--data data]

The training tools build the same files on demand (and skip what exists), with the same
defaults; this script makes them all in one go.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate as ev  # noqa: E402
import train_embedding  # noqa: E402
import train_wakeword  # noqa: E402
import wakedata as wd  # noqa: E402

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    # The sizes default to the training tools' own, so that they find these files and make
    # nothing again.
    emb = train_embedding.make_parser().parse_args([])
    wake = train_wakeword.make_parser().parse_args(["--phrase", "-", "--out", "-"])
    p = argparse.ArgumentParser(description="Produces the training and evaluation data.")
    p.add_argument("--phrase", default="hey kalmoris")
    p.add_argument("--data", default=os.path.join(HERE, "data"))
    p.add_argument("--seed", type=int, default=1, help="seed of the training data")
    p.add_argument("--eval-seed", type=int, default=7, help="seed of the evaluation data")
    p.add_argument("--words", type=int, default=emb.words)
    p.add_argument("--positives", type=int, default=wake.positives)
    p.add_argument("--confusable-streams", type=int, default=wake.confusable_streams)
    p.add_argument("--negative-minutes", type=float, default=wake.negative_minutes)
    p.add_argument("--festival-share", type=wd.share_arg, default=wake.festival_share, metavar="P",
                   help="share of the wake streams' renditions spoken by festival's voices "
                        f"for other languages (default {wake.festival_share:g}, as "
                        "train_wakeword.py)")
    p.add_argument("--eval-positives", type=int, default=600)
    p.add_argument("--eval-hours", type=float, default=2.0)
    args = p.parse_args()
    if not train_wakeword.wakeset.slug(args.phrase):  # its files are named by it
        p.error(f"--phrase must hold a letter or a digit, not {args.phrase!r}")
    for name, value in (("--words", args.words), ("--positives", args.positives),
                        ("--eval-positives", args.eval_positives)):
        if value < 1:
            p.error(f"{name} must be at least 1, not {value}")
    if args.confusable_streams < 0:
        p.error(f"--confusable-streams must be 0 or more, not {args.confusable_streams}")
    for name, value in (("--negative-minutes", args.negative_minutes),
                        ("--eval-hours", args.eval_hours)):
        if not 0.0 < value < float("inf"):  # also refuses nan
            p.error(f"{name} must be above 0, not {value}")
    problem = wd.festival_share_problem(args.festival_share)
    if problem:
        p.error(problem)
    train_embedding.features(args.data, args.seed, args.words, emb.espeak_runs,
                             emb.flite_runs, emb.per_clip, emb.threads,
                             wd.parse_flite_voices(emb.flite_voices), emb.festival_runs)
    # Read by the wake streams' synthesis; their file names carry it, as train_wakeword.py's do.
    wd.FESTIVAL_TRAIN_SHARE = args.festival_share
    for _, mark, tilt in train_wakeword.SET_KINDS:  # both versions the networks train on
        train_wakeword.training_sets(args.data, args.phrase, args.seed, args.positives,
                                     args.confusable_streams, args.negative_minutes, mark,
                                     tilt, wake.threads)
    ev.eval_sets(args.data, args.phrase, args.eval_seed, args.eval_positives, args.eval_hours)


if __name__ == "__main__":
    main()
