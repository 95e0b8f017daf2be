"""The embedding model as exported and as the wake training reads it back
(wakenet.export_embedder, wakenet.OnnxEmbedder): wake models are trained on the read-back
network's embeddings, so a layer lost or changed on the way would train them on other
embeddings than the detector feeds them, without any error. Needs the training tools'
packages (python3-torch); skipped where they are not installed."""
import os
import shutil
import sys

import numpy as np
import pytest

torch = pytest.importorskip("torch")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import stream_features as sf  # noqa: E402
import wakenet  # noqa: E402

MODELS = os.path.join(os.path.dirname(__file__), "..", "..", "models")


def speech_like(seconds, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * 16000)) / 16000.0
    return (3000 * np.sin(2 * np.pi * (300 + 400 * t) * t) * (np.sin(2 * np.pi * 1.5 * t) > 0)
            + rng.normal(0, 300, t.size)).astype(np.int16)


def embedder_with_statistics(norm, windows, seed):
    """A random embedder whose batch norms hold the statistics of these windows, so that
    its embeddings vary as a trained one's do."""
    torch.manual_seed(seed)
    emb = wakenet.Embedder(norm=norm)
    for m in emb.modules():
        if isinstance(m, torch.nn.BatchNorm2d):
            m.momentum = None  # the plain mean over the batches seen
    emb.train()
    with torch.no_grad():
        emb(torch.from_numpy(windows.astype(np.float32)).unsqueeze(-1))
    return emb.eval()


@pytest.mark.parametrize("norm", [None, "mean", "level"])
def test_the_read_back_embedder_is_the_exported_network(tmp_path, norm):
    windows = sf.embedding_windows(speech_like(4, 1))
    emb = embedder_with_statistics(norm, windows, 2)
    path = str(tmp_path / "embedding_model.onnx")
    wakenet.export_embedder(emb, path)
    back = wakenet.OnnxEmbedder(path)
    x = torch.from_numpy(windows.astype(np.float32)).unsqueeze(-1)
    tilt = torch.linspace(-1.0, 1.0, wakenet.MEL_BINS).reshape(1, 1, -1, 1)
    with torch.no_grad():
        want = emb(x).numpy()
        got = back(x).numpy()
        shifted = back(x + 3.0).numpy()  # every mel bin 3 higher in every frame
        tilted = back(x + tilt).numpy()  # each bin its own amount higher in every frame
    scale = np.abs(want).max()
    assert np.ptp(want) > 0.1
    # The export folds each batch norm into its convolution, which moves the rounding (most
    # in channels of small variance); a layer lost or misread would move whole values.
    np.testing.assert_allclose(got, want, rtol=0, atol=2e-3 * scale)
    # A steady gain reaches only the plain embedder; a tilt only the plain and the
    # level-normalising ones.
    def unmoved(moved):
        return np.abs(moved - got).max() <= 1e-4 * scale

    assert unmoved(shifted) == (norm is not None)
    assert unmoved(tilted) == (norm == "mean")


def test_the_library_feeds_the_wake_model_the_read_back_embeddings(tmp_path):
    """A mean-normalising embedding model in a front-end folder, run by the detector itself:
    its wake scores are those of the training side's embeddings of the same stream."""
    import evaluate
    lib_path = evaluate.default_lib()
    if not os.path.exists(lib_path):
        pytest.skip("the library is not built")
    pcm = speech_like(3, 3)
    windows = sf.embedding_windows(pcm)
    emb = embedder_with_statistics("mean", windows, 4)
    front = tmp_path / "front"
    front.mkdir()
    shutil.copy(os.path.join(MODELS, "melspectrogram.onnx"), front / "melspectrogram.onnx")
    wakenet.export_embedder(emb, str(front / "embedding_model.onnx"))
    embeddings = wakenet.embed_windows(wakenet.OnnxEmbedder(str(front / "embedding_model.onnx")),
                                       windows)
    contexts = torch.from_numpy(sf.wake_contexts(embeddings).astype(np.float32))
    g = torch.Generator().manual_seed(5)
    net = wakenet.WakeNet(torch.from_numpy(embeddings.mean(0)),
                          torch.from_numpy(embeddings.std(0) + 1e-3), hidden=8)
    with torch.no_grad():
        for p in net.parameters():
            p.copy_(torch.randn(p.shape, generator=g) * 0.5)
    net = wakenet.WakeEnsemble([net]).eval()
    wake = str(tmp_path / "wake.onnx")
    wakenet.export_wake(net, wake)
    with torch.no_grad():
        want = net(contexts).numpy().reshape(-1)
    lib = evaluate.Library(lib_path)
    lib.load(str(front), wake)
    try:
        got, _ = lib.run(pcm)
    finally:
        lib.unload()
    assert np.ptp(want) > 0.1  # scores that move, so that other embeddings would show
    np.testing.assert_allclose(got, want, rtol=0, atol=2e-4)
