#!/usr/bin/python3
"""Trains a wake model for a phrase on the fixed embedding model, then evaluates it through
the built library on held-out voices and noises.

    train_wakeword.py --phrase "hey computer" --out computer.onnx

Steps, each cached under --data so that a second run starts where the first stopped:
  1. synthetic training streams, in two versions (plain and tone-balanced): the phrase by the
     training voices in running speech and noise; phrases that sound close to it; other
     speech and noise (shared by all phrases);
  2. the detector's features for every chunk of every stream (stream_features.py), and
     their embeddings by the embedding model read from its ONNX file;
  3. small networks over the 16 newest embeddings, in two groups of --members: one trained on
     the streams as synthesized, one on a second version of them where most streams' speech
     has a random tone balance (SET_KINDS). Each network starts from its own seed and trains
     on all streams of its set but its own random tenth, to fire from the phrase's end to
     0.24 s after it and to stay quiet elsewhere (hard negatives mined and weighed up in two
     more rounds); every second network (in training order, over both groups) first
     normalises its context (--context-norm; see context_norm_for); their mean probability is
     exported to ONNX (opset 13) as the wake model;
  4. recall and false accepts per hour on held-out audio, streamed through the library.
--flite-voices chooses flite's training voices (the default includes slt, the one woman's
voice); --quiet-share makes a share of the training streams quiet (peaks at -40 to -30 dBFS),
for hosts whose speech arrives quiet; --far-rooms puts a share of them in a far, reverberant
room; --festival-share has festival's voices for other languages speak a share of the
training renditions (a fifth by default; 0 trains on espeak-ng and flite alone, as runs
before 2026-12-14 did); --slow-share has a share of them spoken slowly, each engine asked
for 1.2 to 1.6 times its usual duration; --paired-close puts a close phrase by the same voice
shortly before the wake phrase in a share of its streams; merge_wake_models.py joins the
models of several runs into one.
"""
import argparse
import ctypes
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packages  # noqa: E402

packages.require("numpy", "scipy", "torch", "onnx")

import numpy as np  # noqa: E402
import torch  # noqa: E402

import evaluate as ev  # noqa: E402
import melspec_reference as mel  # noqa: E402
import soundalike  # noqa: E402
import stream_features as sf  # noqa: E402
import wakedata as wd  # noqa: E402
import wakeset  # noqa: E402
import wakefit  # noqa: E402
import wakenet  # noqa: E402

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SR = mel.SAMPLE_RATE


# Put before every line a worker process logs (train_networks), whose lines interleave.
_LOG_TAG = ""


def log(*args):
    print(_LOG_TAG + " ".join(str(a) for a in args), flush=True)


def embed_set(embedder, path, cache):
    """Embeddings of every chunk of every stream of a set: (list of [chunks, 96], spans),
    computed once into `cache` (written under a temporary name, so an interrupted run or one
    sharing the data folder never leaves a half-written cache behind)."""
    wakeset.ensure(cache, write_embeddings, embedder, path)
    with np.load(cache) as d:
        e, offsets, spans = d["e"], d["offsets"], d["spans"]
    return [e[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)], spans


def write_embeddings(out_path, embedder, path):
    """Writes the embeddings of every stream of the set at `path` to `out_path`."""
    streams, spans = wakeset.load_set(path)
    bank = mel.filterbank()
    out = []
    t0 = time.time()
    group = []

    def flush():
        if not group:
            return
        emb = wakenet.embed_windows(embedder, np.concatenate(group))
        at = 0
        for w in group:
            out.append(emb[at:at + len(w)])
            at += len(w)
        group.clear()

    for i, s in enumerate(streams):
        group.append(sf.embedding_windows(s, bank))
        if sum(len(g) for g in group) > 4000:
            flush()
        if (i + 1) % 500 == 0:
            log(f"  embedded {i + 1}/{len(streams)} streams ({time.time() - t0:.0f} s)")
    flush()
    lengths = np.array([len(e) for e in out])
    offsets = np.concatenate([[0], np.cumsum(lengths)])
    np.savez(out_path, e=np.concatenate(out).astype(np.float32), offsets=offsets, spans=spans)


class Examples(wakefit.Examples):
    def batch(self, which):
        return torch.from_numpy(self.rows(which))


def mask_rows(x, share, fill):
    """[B, 16, 96] training contexts with each row (one embedding) replaced by fill, the
    training set's mean embedding, with probability share: a network that cannot count on
    every row must find the phrase in the rest of the context, and leans less on the few rows
    where a close phrase and the wake phrase sound alike."""
    drop = torch.rand(x.shape[0], x.shape[1]) < share
    return torch.where(drop.unsqueeze(-1), fill, x)


def input_statistics(ex, use, context_norm, sample=20000, seed=0):
    """Per-value mean and standard deviation (plus 1e-3) the network's input is scaled by:
    of the embedding table, or with context_norm of normalised contexts drawn from the
    training examples (no draw without it, so such runs train as before)."""
    if not context_norm:
        return ex.table.mean(axis=0), ex.table.std(axis=0) + 1e-3
    which = np.random.default_rng(seed).choice(use, min(sample, len(use)), replace=False)
    x = wakenet.normalise_context(ex.batch(np.sort(which))).reshape(-1, ex.table.shape[1])
    return x.mean(0).numpy(), x.std(0).numpy() + 1e-3


def train(ex, tr_mask, epochs, seed, hidden, mining_rounds=2, log_every=5, row_mask=0.0,
          context_norm=False, input_dropout=0.2, hidden_dropout=0.0):
    """Trains the wake network; then, for each mining round, weighs up the training negatives
    it still scores highest and trains on for a third of the epochs. row_mask: share of the
    context rows masked in each training batch (mask_rows; 0 masks none). context_norm: the
    network normalises each context on its own (wakenet.normalise_context). input_dropout,
    hidden_dropout: see wakenet.WakeNet."""
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    use = np.nonzero(tr_mask & (ex.y >= 0))[0]
    y = torch.from_numpy(ex.y.astype(np.float32))
    weight = np.ones(len(ex.y), dtype=np.float32)
    mean, std = input_statistics(ex, use, context_norm, seed=seed + 2000)
    net = wakenet.WakeNet(mean, std, hidden=hidden, context_norm=context_norm,
                          input_dropout=input_dropout, hidden_dropout=hidden_dropout)
    dropouts = [m for m in net.modules() if isinstance(m, wakenet.SeededDropout)]
    # Masks from the network's own seed, apart from the batches' order; each dropout layer
    # its own generator (the input's first, as before hidden dropout existed).
    for k, m in enumerate(dropouts):
        m.rng = np.random.default_rng(seed + 3000 + k)
    fill = torch.from_numpy(ex.table.mean(axis=0))  # the mean embedding, for mask_rows
    opt = torch.optim.AdamW(net.parameters(), lr=1e-3, weight_decay=1e-2)
    n_pos = int((ex.y[use] == 1).sum())
    n_neg = len(use) - n_pos
    # Positives are few, negatives many: weigh the positives up so that the classes carry
    # comparable weight, leaving the negatives somewhat more so that false accepts stay rare.
    pos_weight = torch.tensor(0.5 * n_neg / max(1, n_pos))
    lossf = torch.nn.BCEWithLogitsLoss(pos_weight=pos_weight, reduction="none")
    batch = 1024
    log(f"  {n_pos} positive and {n_neg} negative training contexts")
    schedule = [epochs] + [max(1, epochs // 3)] * mining_rounds
    for round_, round_epochs in enumerate(schedule):
        if round_ > 0:
            neg = use[ex.y[use] == 0]
            s = scores_of(net, ex, neg)
            hard = wakefit.weigh_up_hard(weight, neg, s)
            log(f"  mining round {round_}: {hard} negatives scored above 0.05, weighed up")
        w = torch.from_numpy(weight)
        for epoch in range(round_epochs):
            net.train()
            perm = rng.permutation(use)
            total = 0.0
            for s0 in range(0, len(perm), batch):
                which = perm[s0:s0 + batch]
                x = ex.batch(which)
                if row_mask > 0:  # without it no random draw, so such runs train as before
                    x = mask_rows(x, row_mask, fill)
                loss = (lossf(net.logits(x), y[which]) * w[which]).mean()
                opt.zero_grad()
                loss.backward()
                opt.step()
                total += float(loss) * len(which)
            if (epoch + 1) % log_every == 0 or epoch + 1 == round_epochs:
                log(f"  round {round_} epoch {epoch + 1}/{round_epochs}: loss "
                    f"{total / len(perm):.4f}")
        net.eval()
    for m in dropouts:
        m.rng = None
    return net


def scores_of(net, ex, which):
    out = []
    with torch.no_grad():
        for s in range(0, len(which), 4096):
            out.append(net(ex.batch(which[s:s + 4096])).squeeze(1).numpy())
    return np.concatenate(out) if out else np.zeros(0)


def validate(net, ex, spans, val_streams, n_phrase_streams, threshold=0.5):
    """Recall and false accepts on held-back training-distribution streams (latch replayed
    on scores computed in torch); false accepts split into confusable-phrase streams and
    other speech and noise."""
    hits = n = stray = 0
    fa = {"confusable": 0, "other": 0}
    hours = {"confusable": 0.0, "other": 0.0}
    for k in val_streams:
        which = np.nonzero(ex.stream == k)[0]
        fired = ev.latch(scores_of(net, ex, which), threshold)
        if spans[k][0] >= 0:
            h, p, s = ev.count([fired], [tuple(spans[k])])
            hits, n, stray = hits + h, n + p, stray + s
        else:
            group = "confusable" if k < n_phrase_streams else "other"
            fa[group] += len(fired)
            hours[group] += len(which) * sf.CHUNK / SR / 3600.0
    return {"recall": hits / max(1, n), "positives": n, "stray": stray,
            "false_accepts": fa, "negative_hours": hours}


# The wake model's networks come in two groups, each trained on its own training set: one as
# synthesized, and one where a share of the streams' speech has a random tone balance (lows
# and highs raised or lowered; wakedata.tilt). The second group hears voices whose energy sits
# in their fundamental, such as many women's voices, much better in noise, but fires more
# often on other speech; the mean of both groups keeps most of each one's strength.
SET_KINDS = (("plain", "b", 0.0), ("tone-balanced", "bt", wakeset.TILT_SHARE))

# Which networks normalise their contexts (wakenet.normalise_context): none, every second one
# (the default: plain and normalising networks fire on different close phrases, and their mean
# on fewer than either kind alone), or all.
CONTEXT_NORM_MODES = ("none", "mixed", "all")


def context_norm_for(mode, index):
    """Whether the network trained index-th (from 0, over both groups) normalises its
    context: with mixed the odd ones, so with two members a group each group has one of each
    kind, from seeds seed (plain) and seed + 1 (normalising)."""
    return mode == "all" or (mode == "mixed" and index % 2 == 1)


def training_sets(data, phrase, seed, positives, confusable_streams, negative_minutes,
                  mark="b", tilt=0.0, workers=2, alikes=None, alike_streams=0):
    """Builds (once) one kind of training streams: the phrase's positives and confusables,
    streams of sound-alike phrases when `alikes` (count, phrases) names some, and the other
    speech and noise that every phrase shares. Returns the set paths, phrase streams first."""
    folder = os.path.join(data, "wake")
    slug = wakeset.slug(phrase)
    pset = wakeset.set_path(folder, f"{slug}-{mark}-s{seed}-p{positives}-c{confusable_streams}",
                            "train")
    nset = wakeset.set_path(folder, f"negatives-{mark}-s{seed}-m{int(negative_minutes)}", "train")
    wakeset.ensure(pset, wakeset.build_phrase_set_parallel, phrase, "train", seed, positives,
                   confusable_streams, workers, tilt=tilt)
    paths = [pset]
    if alikes and alike_streams > 0:
        count, phrases = alikes
        aset = wakeset.set_path(folder, f"{slug}-{mark}-s{seed}-a{count}-c{alike_streams}",
                                "train")
        # Its own seed, so that the other sets are drawn exactly as without it.
        wakeset.ensure(aset, wakeset.build_sound_alike_set, phrase, "train", seed + 700,
                       phrases, alike_streams, workers, tilt=tilt)
        paths.append(aset)
    wakeset.ensure(nset, wakeset.build_speech_negatives_parallel, "train", seed + 500,
                   negative_minutes, workers=workers, tilt=tilt)
    return paths + [nset]


def group_jobs(ex, n_streams, args, label, first=0):
    """The args.members networks of one training set, from seeds seed, seed+1, ...: each
    leaves out the validation streams and its own random tenth; first is the index of its
    first network in the whole ensemble (context_norm_for). Returns (jobs for train_networks,
    validation streams)."""
    rng = np.random.default_rng(args.seed)
    val_streams = np.nonzero(rng.random(n_streams) < 0.1)[0]
    jobs = []
    for m in range(args.members):
        seed = args.seed + m
        norm = context_norm_for(args.context_norm, first + m)
        title = (f"{label} network {m + 1} of {args.members} (seed {seed}"
                 f"{', normalising its context' if norm else ''})")
        # Its own seed for the left-out tenth, apart from the one that drew validation.
        own = wakefit.member_streams(n_streams, val_streams, seed + 1000)
        jobs.append(Job(title, ex, np.isin(ex.stream, own), seed, norm, args))
    return jobs, val_streams


class Job:
    """One network to train: its examples, training mask, seed and kind, the run's settings
    (args), and a title for the log."""

    def __init__(self, title, ex, tr_mask, seed, norm, args):
        self.title, self.ex, self.tr_mask, self.seed, self.norm = title, ex, tr_mask, seed, norm
        self.args = args

    def run(self):
        log(self.title)
        a = self.args
        return train(self.ex, self.tr_mask, a.epochs, self.seed, a.hidden,
                     mining_rounds=a.mining_rounds, row_mask=a.row_mask,
                     context_norm=self.norm, input_dropout=a.input_dropout,
                     hidden_dropout=a.hidden_dropout)


# The jobs of the running train_networks, read by the worker processes it forks (so that the
# training examples are shared with them, not copied).
_JOBS = []


def _run_job(k):
    global _LOG_TAG
    _LOG_TAG = f"[network {k + 1}] "
    return _JOBS[k].run()


def one_thread():
    """Runs torch and, where it is the BLAS in use, OpenBLAS on the calling thread alone: a
    wake network's products are small, and a second thread of either only waits on the first
    (or, with networks training side by side, on the other process)."""
    torch.set_num_threads(1)
    try:
        ctypes.CDLL("libblas.so.3").openblas_set_num_threads(1)
    except (OSError, AttributeError):  # no shared BLAS, or not OpenBLAS
        pass


def train_networks(jobs, workers):
    """Trains every job's network on one thread (one_thread); returns them in the jobs' order.
    With more than one worker, each network trains in a forked process of its own, so that
    `workers` of them train side by side; a network comes out the same whatever the number
    of workers, as each draws only from its own seed."""
    global _JOBS
    _JOBS = jobs
    try:
        if workers <= 1:
            one_thread()
            return [job.run() for job in jobs]
        import multiprocessing
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(min(workers, len(jobs)), initializer=one_thread) as pool:
            return pool.map(_run_job, range(len(jobs)), chunksize=1)
    finally:
        _JOBS = []


def embedding_for(embedding, frontend, evaluating):
    """The embedding model to train on: --embedding, else the front end's own. Returns
    (path, None), or (None, reason) when the file is missing or, with an evaluation to run,
    is not the front end's embedding_model.onnx: the library would then feed the wake model
    other embeddings than those it was trained on, and the figures would be meaningless."""
    own = os.path.join(frontend, "embedding_model.onnx")
    path = embedding or own
    if not os.path.isfile(path):
        return None, f"no embedding model at {path}"
    if (evaluating and embedding and os.path.isfile(own)
            and wakenet.sha256(embedding) != wakenet.sha256(own)):
        return None, (f"--embedding {embedding} is not the embedding model of --frontend "
                      f"({own}), which the evaluation runs; pass a --frontend folder holding "
                      "it, or --no-eval")
    return path, None


def make_parser():
    p = argparse.ArgumentParser(description="Trains a wake model on the fixed embedding model.")
    p.add_argument("--phrase", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--embedding",
                   help="embedding model to train on (default: the one in --frontend)")
    p.add_argument("--data", default=os.path.join(HERE, "data"))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--positives", type=int, default=2000, help="training renditions")
    p.add_argument("--confusable-streams", type=int, default=1000)
    p.add_argument("--negative-minutes", type=float, default=120.0)
    p.add_argument("--sound-alikes", type=int, default=0, metavar="N",
                   help="also train on the phrase with one word swapped for one of the N words "
                        "that sound nearest to it (by espeak-ng phonemes; words of four or "
                        "more phonemes; default 0: none)")
    p.add_argument("--sound-alike-streams", type=int, default=500,
                   help="streams of up to four such phrases in each training set (default "
                        "%(default)s)")
    p.add_argument("--epochs", type=int, default=10)
    p.add_argument("--hidden", type=int, default=64)
    p.add_argument("--mining-rounds", type=int, default=2,
                   help="rounds of hard-negative mining after the first training, each a third "
                        "of --epochs long")
    p.add_argument("--members", type=int, default=2,
                   help="networks on each of the two training sets (plain and tone-balanced), "
                        "from seeds seed, seed+1, ...; all of them are averaged")
    p.add_argument("--threads", type=int, default=2,
                   help="threads for synthesis and features; the networks train this many "
                        "at a time, one thread each (the same networks for any number)")
    p.add_argument("--flite-voices", default=",".join(wd.FLITE_TRAIN_VOICES),
                   help="flite's training voices, comma-separated; a voice named twice is "
                        "drawn twice as often (default %(default)s)")
    p.add_argument("--quiet-share", type=wd.share_arg, default=0.0,
                   help="share of the training streams made quiet, peaking at -40 to -30 dBFS "
                        "instead of -30 to -2 (default 0): more recall on quiet speech, "
                        "measured with more false accepts")
    p.add_argument("--far-rooms", type=wd.share_arg, default=0.0, metavar="P",
                   help="share of the training streams spoken far from the microphone in a "
                        "reverberant room, the room as loud as the voice or louder (default 0)")
    p.add_argument("--festival-share", type=wd.share_arg, default=0.2, metavar="P",
                   help="share of the training renditions spoken by festival's voices for "
                        "other languages, reading English with an accent (default 0.2; 0 "
                        "needs no festival voices; its English voices are never trained on)")
    p.add_argument("--slow-share", type=wd.share_arg, default=0.0, metavar="P",
                   help="share of the training renditions spoken slowly, each engine asked for "
                        "1.2 to 1.6 times its usual duration (default 0)")
    p.add_argument("--paired-close", type=wd.share_arg, default=0.0, metavar="P",
                   help="share of the wake-phrase training streams where a close phrase by "
                        "the same voice comes shortly before the wake phrase (default 0)")
    p.add_argument("--speaker-shift", type=wd.speaker_shift_arg,
                   default="{:g},{:g}".format(*wakeset.DEFAULT_SPEAKER_SHIFT), metavar="LO,HI",
                   help="half the training renditions are played faster or slower by a factor "
                        "from LO to HI, moving pitch and formants together as a shorter or "
                        "longer vocal tract would (default %(default)s)")
    p.add_argument("--input-dropout", type=float, default=0.2, metavar="P",
                   help="share of a network's input values dropped in training")
    p.add_argument("--hidden-dropout", type=float, default=0.0, metavar="P",
                   help="share of a network's hidden units dropped in training (0: none)")
    p.add_argument("--row-mask", type=float, default=0.0, metavar="P",
                   help="share of the 16 context rows replaced by the mean embedding in each "
                        "training batch (default 0: none)")
    p.add_argument("--context-norm", nargs="?", const="all", default="mixed",
                   choices=CONTEXT_NORM_MODES, metavar="MODE",
                   help="which networks first normalise their 16 x 96 context on their own "
                        "(rows to unit length, then each value centred and scaled over the 16 "
                        "rows), hearing how the embedding moves, not where a voice puts it: "
                        "none, mixed (every second network; the default) or all (also the "
                        "option given alone)")
    p.add_argument("--hold", type=int, default=1, metavar="K",
                   help="score the lowest ensemble mean over K consecutive chunks (default 1; "
                        "the default model holds over 3); a detection comes up to K - 1 "
                        "chunks later")
    p.add_argument("--logit-offset", type=float, default=0.0, metavar="B",
                   help="add B to the logit of the (held) score (default 0; the default "
                        "model adds 0.30 to a hold of 3)")
    p.add_argument("--eval-positives", type=int, default=200)
    p.add_argument("--eval-hours", type=float, default=0.5)
    p.add_argument("--eval-seed", type=int, default=7)
    p.add_argument("--no-eval", action="store_true")
    p.add_argument("--det", help="PNG of the detection-error trade-off curve")
    p.add_argument("--lib", default=ev.default_lib())
    p.add_argument("--frontend", default=os.path.join(HERE, "models"))
    return p


def size_problem(args):
    """The first count or length that cannot train or evaluate a model, as a usage error, or
    None: found before any audio is made rather than after minutes of synthesis."""
    at_least = [("--members", args.members, 1), ("--epochs", args.epochs, 1),
                ("--hidden", args.hidden, 1), ("--threads", args.threads, 1),
                ("--positives", args.positives, 1),
                ("--confusable-streams", args.confusable_streams, 0),
                ("--mining-rounds", args.mining_rounds, 0)]
    if not args.no_eval:
        at_least.append(("--eval-positives", args.eval_positives, 1))
    for name, value, low in at_least:
        if value < low:
            return f"{name} must be at least {low}, not {value}"
    lengths = [("--negative-minutes", args.negative_minutes)]
    if not args.no_eval:
        lengths.append(("--eval-hours", args.eval_hours))
    for name, value in lengths:
        if not 0.0 < value < float("inf"):  # also refuses nan
            return f"{name} must be above 0, not {value}"
    return None


def main():
    p = make_parser()
    args = p.parse_args()
    if not wakeset.slug(args.phrase):  # its files are named by it
        p.error(f"--phrase must hold a letter or a digit, not {args.phrase!r}")
    problem = size_problem(args)
    if problem:
        p.error(problem)
    if not args.no_eval and not os.path.isfile(args.lib):
        p.error(f"no library at {args.lib} to evaluate through: build it (see the README), "
                "pass --lib, or --no-eval")
    torch.set_num_threads(args.threads)
    # Read by the synthesis, in this process and in the workers it forks.
    try:
        wd.FLITE_TRAIN_VOICES = wd.parse_flite_voices(args.flite_voices)
    except ValueError as e:
        p.error(str(e))
    for name in ("row_mask", "input_dropout", "hidden_dropout"):
        if not 0.0 <= getattr(args, name) < 1.0:  # also refuses nan
            p.error(f"--{name.replace('_', '-')} must be at least 0 and below 1, "
                    f"not {getattr(args, name)}")
    if args.sound_alikes < 0 or args.sound_alike_streams < 0:
        p.error("--sound-alikes and --sound-alike-streams must not be negative")
    if args.hold < 1:
        p.error(f"--hold must be at least 1, not {args.hold}")
    if not -float("inf") < args.logit_offset < float("inf"):  # also refuses nan
        p.error(f"--logit-offset must be a finite number, not {args.logit_offset}")
    problem = wd.festival_share_problem(args.festival_share)
    if problem:
        p.error(problem)
    wakeset.SPEAKER_SHIFT = args.speaker_shift
    wakeset.QUIET_SHARE = args.quiet_share
    wakeset.FAR_ROOM_SHARE = args.far_rooms
    wd.FESTIVAL_TRAIN_SHARE = args.festival_share
    wd.SLOW_SHARE = args.slow_share
    wakeset.PAIRED_CLOSE_SHARE = args.paired_close
    args.embedding, problem = embedding_for(args.embedding, args.frontend, not args.no_eval)
    if problem:
        p.error(problem)
    t_start = time.time()
    timings = {}

    t0 = time.time()
    log(f"training audio for \"{args.phrase}\"")
    alikes = None
    if args.sound_alikes > 0 and args.sound_alike_streams > 0:
        phrases = soundalike.sound_alikes(args.phrase, wd.word_list(), args.sound_alikes)
        log(f"{len(phrases)} sound-alike phrases, nearest first: {', '.join(phrases[:8])}")
        alikes = (args.sound_alikes, phrases) if phrases else None
    sets = [training_sets(args.data, args.phrase, args.seed, args.positives,
                          args.confusable_streams, args.negative_minutes, mark, tilt,
                          args.threads, alikes, args.sound_alike_streams)
            for _, mark, tilt in SET_KINDS]
    timings["synthesis"] = round(time.time() - t0)

    t0 = time.time()
    embedder = wakenet.OnnxEmbedder(args.embedding)
    tag = wakenet.sha256(args.embedding)[:10]
    log("embedding the training streams")
    embedded = []
    for paths in sets:
        parts = [embed_set(embedder, path, path.replace(".npz", f".emb-{tag}.npz"))
                 for path in paths]
        # Every set before the last (other speech and noise) holds phrase streams.
        n_phrase = sum(len(e) for e, _ in parts[:-1])
        embedded.append(([e for es, _ in parts for e in es],
                         np.concatenate([sp for _, sp in parts]), n_phrase))
    timings["features"] = round(time.time() - t0)

    t0 = time.time()
    log("training")
    jobs, held_back = [], []
    for (kind, _, _), (embs, spans, n_phrase) in zip(SET_KINDS, embedded):
        ex = Examples(embs, spans)
        group, val_streams = group_jobs(ex, len(embs), args, kind, first=len(jobs))
        jobs += group
        held_back.append((kind, ex, spans, val_streams, n_phrase))
    members = train_networks(jobs, args.threads)
    del jobs
    net = wakenet.WakeEnsemble(members, args.hold, args.logit_offset)
    timings["training"] = round(time.time() - t0)
    val = {}
    for kind, ex, spans, val_streams, n_phrase in held_back:
        v = val[kind] = validate(net, ex, spans, val_streams, n_phrase)
        log(f"validation on held-back {kind} training streams: recall {v['recall'] * 100:.1f}% "
            f"of {v['positives']}; false accepts {v['false_accepts']['confusable']} in "
            f"{v['negative_hours']['confusable']:.2f} h of confusable phrases, "
            f"{v['false_accepts']['other']} in {v['negative_hours']['other']:.2f} h of other "
            f"speech and noise")
    del held_back, embedded
    # Named after the output too, so that runs sharing a data folder keep each its own weights.
    out_stem = os.path.splitext(os.path.basename(args.out))[0]
    torch.save(net.state_dict(), os.path.join(args.data, "wake",
                                              f"{wakeset.slug(args.phrase)}-{out_stem}.pt"))

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    wakenet.export_wake(net, args.out)
    log(f"wrote {args.out}")

    result = None
    if not args.no_eval:
        t0 = time.time()
        log("held-out evaluation through the library")
        pos, pos_spans, neg, groups, (pos_notes, neg_notes) = ev.eval_sets(
            args.data, args.phrase, args.eval_seed, args.eval_positives, args.eval_hours,
            log=log)
        result = ev.evaluate(args.lib, args.frontend, args.out, pos, pos_spans, neg,
                             neg_groups=groups, pos_notes=pos_notes, neg_notes=neg_notes,
                             log=log)
        ev.report(result, log=log)
        if args.det:
            ev.plot_det(result["curve"], args.det,
                        f'"{args.phrase}": {result["positives"]} held-out phrases, '
                        f'{result["negative_hours"]:.1f} h negative audio')
            log(f"DET curve: {args.det}")
        timings["evaluation"] = round(time.time() - t0)
    timings["total"] = round(time.time() - t_start)
    log(f"seconds: {json.dumps(timings)}")

    example = torch.zeros(1, sf.CONTEXT, wakenet.EMBEDDING_SIZE)
    entry = {
        "file": os.path.basename(args.out),
        "phrase": args.phrase,
        "sha256": wakenet.sha256(args.out),
        "bytes": os.path.getsize(args.out),
        "parameters": wakenet.count_params(net),
        "macs": wakenet.count_macs(net, example),
        "seed": args.seed,
        "embedding_sha256": wakenet.sha256(args.embedding),
        "command": "tools/train_wakeword.py " + " ".join(
            f'"{a}"' if " " in a else a for a in sys.argv[1:]),
        "settings": {"positives": args.positives, "confusable_streams": args.confusable_streams,
                     "sound_alikes": args.sound_alikes,
                     "sound_alike_streams": args.sound_alike_streams if alikes else 0,
                     "negative_minutes": args.negative_minutes, "epochs": args.epochs,
                     "hidden": args.hidden, "mining_rounds": args.mining_rounds,
                     "members_per_set": args.members,
                     "hold": args.hold, "logit_offset": args.logit_offset,
                     "row_mask": args.row_mask,
                     "input_dropout": args.input_dropout,
                     "hidden_dropout": args.hidden_dropout,
                     "context_norm": args.context_norm,
                     "networks": len(members),
                     "sets": {kind: {"tone_balance_share": tilt} for kind, _, tilt in SET_KINDS},
                     "quiet_share": args.quiet_share,
                     "quiet_peak_dbfs": list(wakeset.QUIET_PEAK_DB),
                     "far_room_share": args.far_rooms,
                     "festival_share": args.festival_share,
                     "slow_share": args.slow_share,
                     "paired_close_share": args.paired_close,
                     "slow_stretch": list(wd.SLOW_STRETCH),
                     "speaker_shift": list(wakeset.SPEAKER_SHIFT),
                     "threads": args.threads,
                     "fire_from_end_s": [sf.FIRE_FROM, sf.FIRE_TO],
                     "voices": wd.describe_voices(wd.FLITE_TRAIN_VOICES, args.festival_share),
                     "set_version": wakeset.SET_VERSION},
        "validation": val,
        "seconds": timings,
    }
    if result is not None:
        entry["evaluation"] = {k: v for k, v in result.items() if k != "curve"}
        entry["evaluation"]["seed"] = args.eval_seed  # the held-out sets depend on it
    if os.path.abspath(os.path.dirname(os.path.abspath(args.out))) == os.path.join(HERE, "models"):
        wakenet.update_manifest(os.path.join(HERE, "models", "MANIFEST.json"),
                                os.path.splitext(os.path.basename(args.out))[0], entry)
    return 0


if __name__ == "__main__":
    sys.exit(main())
