// The write path under a fuzzer-chosen sequence of calls: writes of any length and content,
// resets, detection and score queries with any arguments, models added, unloads and loads
// over probe models (good and broken ones), and runtime faults armed on the per-chunk calls.
// A small model of the detector predicts every result it can; after each call the harness
// checks that prediction and the invariants that hold whatever the models do.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kalmoris_wakeword.h"
#include "ort_shim.h"

namespace {

// The exact text that load_model and write must leave when no library is loaded. expect_message
// compares it whole, byte for byte, so any change to the library's wording has to be made here
// too. triggered and scores are checked against the shorter "not loaded" instead.
const char *const kNotLoaded = "not loaded \xE2\x80\x94 call kalwake_load first";
// Samples per chunk. op_write predicts a write's chunk count as (pending + n) / kChunk and keeps
// the remainder as the new carry. For example, 1000 pending plus 2000 written gives 3000 / 1280 =
// 2 chunks, with 440 samples left over.
constexpr int kChunk = 1280;

// A pair of frontend fixture stems handed to fuzz::frontend. loads decides whether op_load expects
// 0 or -1. clean decides whether the harness may go on predicting exact chunk counts after loading
// it.
struct FrontendChoice {
  const char *mel;
  const char *emb;
  bool loads; // both files are models the runtime accepts
  bool clean; // every chunk runs through both stages
};

// The first four pairs load and run cleanly, the next nine load but are not counted on to run
// cleanly, and the last two must fail to load. One of those two has an empty embedding stem.
const FrontendChoice kFrontends[] = {
    {"mel_avg", "emb_frames", true, true},
    {"mel_window", "emb_frames", true, true},
    {"mel_rank3", "emb_long", true, true},
    {"mel_one_frame", "emb_rank4", true, true},
    {"mel_over_later", "emb_frames", true, false},
    {"mel_over_first", "emb_frames", true, false},
    {"mel_empty_batch", "emb_frames", true, false},
    {"mel_double", "emb_frames", true, false},
    {"mel_trailing_one", "emb_frames", true, false},
    {"mel_wrong_name", "emb_frames", true, false},
    {"mel_avg", "emb_short", true, false},
    {"mel_avg", "emb_int", true, false},
    {"mel_avg", "emb_wrong_name", true, false},
    {"mel_avg", "", false, false},
    {"not_a_model", "emb_frames", false, false},
};

// loads and clean have the same meaning as in FrontendChoice, but for the wake model.
struct WakeChoice {
  const char *stem; // a fixture stem, or a path when it starts with '/'
  bool loads;
  bool clean;
};

// Ten entries load and run cleanly, six load but are not clean, and two must fail to load. One of
// the failing two is a path used as it stands rather than a fixture.
const WakeChoice kWakes[] = {
    {"wake_mean_1", true, true},        {"wake_mean_3", true, true},
    {"wake_mean_16", true, true},       {"wake_mean_sym", true, true},
    {"wake_const_half", true, true},    {"wake_const_nan", true, true},
    {"wake_const_two", true, true},     {"wake_const_minus_inf", true, true},
    {"wake_three_values", true, true},  {"wake_const_upper_bound", true, true},
    {"wake_mean_20", true, false},      {"wake_rank4", true, false},
    {"wake_empty", true, false},        {"wake_int", true, false},
    {"wake_no_input", true, false},     {"wake_sequence", true, false},
    {"not_a_model", false, false},      {"/nonexistent/wake.onnx", false, false},
};

// A stem starting with '/' is passed through unchanged, so that a path outside the fixture folder
// can be tried. Every other stem is resolved by fuzz::fixture.
std::string wake_path(const WakeChoice &w) {
  return w.stem[0] == '/' ? std::string(w.stem) : fuzz::fixture(w.stem);
}

// Runtime calls of the per-chunk path that a fault may be armed on.
const shim::Fn kChunkCalls[] = {
    shim::CreateTensorWithDataAsOrtValue, shim::Run, shim::GetTensorMutableData,
    shim::GetTensorTypeAndShape, shim::GetTensorElementType, shim::GetTensorShapeElementCount,
    shim::GetDimensionsCount, shim::GetDimensions, shim::SessionGetInputName,
    shim::SessionGetOutputName, shim::AllocatorFree,
    shim::GetTensorElementTypeAndShapeDataReference,
};

// What the harness knows of the detector.
struct Model {
  // Mirrors whether the last load succeeded with no unload since. While false, every call is
  // expected to refuse with its not-loaded message, and the model count is expected to read -1.
  bool loaded = false;
  // Slots the library should report through kalwake_model_count. A successful load sets it to 1,
  // and each successful add increases it by 1.
  int models = 0;
  float threshold = 0.5f;
  bool set_clean = false;  // every model of the set runs cleanly
  bool faults = false;     // a runtime fault may still be armed
  // pending holds samples already written that have not yet made a full chunk. It is trusted only
  // while pending_known holds: it is set by a load or reset and cleared by any write whose outcome
  // could not be predicted.
  bool pending_known = false;
  long pending = 0;
  // Only when this holds does op_write demand the exact chunk count. Otherwise it checks a range.
  bool exact() const { return loaded && set_clean && !faults && pending_known; }
};

// Thresholds outside the open interval (0, 1) are taken as 0.5. NaN fails both comparisons and so
// also becomes 0.5. For example, 0.0, 1.0, 2.0 and NaN all give 0.5, while 0.3 stays 0.3.
float settled(float t) { return (t > 0.0f && t < 1.0f) ? t : 0.5f; }

void expect_message(const char *expected, const char *call) {
  FUZZ_EXPECT(std::string(kalwake_last_error()) == expected,
              std::string(call) + " should say \"" + expected + "\"");
}

// rfind with a start position of 0 is a starts-with test. It is used for CreateSession errors,
// whose tail is the runtime's own message and so cannot be compared whole.
void expect_prefix(const char *prefix, const char *call) {
  FUZZ_EXPECT(std::string(kalwake_last_error()).rfind(prefix, 0) == 0,
              std::string(call) + " should say \"" + prefix + "...\"");
}

void op_load(FuzzedDataProvider &in, Model &m) {
  // Values 0 and 1 (each one input in ten) pass a null or empty argument. All others pick a
  // frontend pair, a wake model and a threshold.
  const int how = in.ConsumeIntegralInRange(0, 9);
  if (how == 0) {
    const bool null_dir = in.ConsumeBool();
    const int r = kalwake_load(null_dir ? nullptr : "", fuzz::fixture("wake_mean_1").c_str(), 0.5f);
    FUZZ_EXPECT(r == -1, "load with an empty folder");
    expect_message("frontend_dir is empty", "load");
    return; // a loaded library stays as it was
  }
  if (how == 1) {
    const bool null_path = in.ConsumeBool();
    const int r = kalwake_load(fuzz::frontend("mel_avg", "emb_frames").c_str(),
                               null_path ? nullptr : "", 0.5f);
    FUZZ_EXPECT(r == -1, "load with an empty model path");
    expect_message("model_path is empty", "load");
    return;
  }
  const FrontendChoice &fe = in.PickValueInArray(kFrontends);
  const WakeChoice &w = in.PickValueInArray(kWakes);
  // Out-of-range values and NaN are included to check that the library falls back as settled()
  // predicts.
  static const float kThresholds[] = {0.5f, 0.3f, 0.999f, 0.0f, 1.0f, -1.0f, 2.0f, NAN, 0.05f};
  const float t = in.ConsumeBool() ? in.PickValueInArray(kThresholds) : in.ConsumeFloatingPoint<float>();
  const int r = kalwake_load(fuzz::frontend(fe.mel, fe.emb).c_str(), wake_path(w).c_str(), t);
  const bool loads = fe.loads && w.loads;
  FUZZ_EXPECT(r == (loads ? 0 : -1), std::string("load of ") + fe.mel + "/" + fe.emb + " + " + w.stem);
  // The whole Model is rebuilt because a load, successful or not, replaces the library's set.
  // After a failed load, the count check at the end of the step expects -1. Armed faults are kept,
  // since only shim::reset disarms them.
  const bool faults = m.faults; // armed faults outlive a load
  m = Model{};
  m.faults = faults;
  if (r == 0) {
    expect_message("no error", "load");
    m.loaded = true;
    m.models = 1;
    m.threshold = settled(t);
    // A fault armed during the load may have changed what the wake model is fed.
    m.set_clean = fe.clean && w.clean && !faults;
    // A fresh load starts a stream with no pending samples, so exact prediction can resume.
    m.pending_known = true;
  } else {
    expect_prefix("CreateSession: ", "load");
  }
}

void op_add(FuzzedDataProvider &in, Model &m) {
  // Value 0 (one input in eight) passes a null or empty path. The checks that follow mirror the
  // order in which the library refuses: first not loaded, then the set full, then a file it cannot
  // open.
  const int how = in.ConsumeIntegralInRange(0, 7);
  if (how == 0) {
    const bool null_path = in.ConsumeBool();
    FUZZ_EXPECT(kalwake_load_model(null_path ? nullptr : "") == -1, "add with an empty path");
    expect_message("model_path is empty", "load_model");
    return;
  }
  const WakeChoice &w = in.PickValueInArray(kWakes);
  const int r = kalwake_load_model(wake_path(w).c_str());
  if (!m.loaded) {
    FUZZ_EXPECT(r == -1, "add when not loaded");
    expect_message(kNotLoaded, "load_model");
  } else if (m.models == 8) {
    FUZZ_EXPECT(r == -1, "a ninth model");
    expect_message("too many wake models (max 8)", "load_model");
  } else if (!w.loads) {
    FUZZ_EXPECT(r == -1, std::string("add of ") + w.stem);
    expect_prefix("CreateSession: ", "load_model");
  } else {
    // The new model's slot index is the previous count. For example, with only the loaded model
    // present, the first add returns 1.
    FUZZ_EXPECT(r == m.models, std::string("add of ") + w.stem + " takes the next slot");
    ++m.models;
    m.set_clean = m.set_clean && w.clean && !m.faults;
  }
}

void op_write(FuzzedDataProvider &in, Model &m) {
  // Value 0 passes a null buffer and value 1 a count of zero or less. Values 2 to 4 pick counts
  // within two samples of one to four whole chunks, where the carry arithmetic is easiest to get
  // wrong. The rest pick 1 to 3840 samples.
  const int how = in.ConsumeIntegralInRange(0, 15);
  if (how == 0) {
    const int n = in.ConsumeIntegralInRange(-3, 2000);
    FUZZ_EXPECT(kalwake_write(nullptr, n) == -1, "write of NULL");
    expect_message("pcm is NULL or n_samples <= 0", "write");
    return;
  }
  int n = 0;
  if (how == 1) {
    n = in.ConsumeIntegralInRange(-3, 0);
  } else if (how <= 4) {
    n = kChunk * in.ConsumeIntegralInRange(1, 4) + in.ConsumeIntegralInRange(-2, 2);
  } else {
    n = in.ConsumeIntegralInRange(1, 3 * kChunk);
  }
  // The buffer always holds at least one sample, so pcm.data() is never null. A non-positive count
  // therefore has to be refused for its count alone.
  std::vector<int16_t> pcm(static_cast<size_t>(n > 0 ? n : 1));
  switch (in.ConsumeIntegralInRange(0, 2)) {
  case 0: {
    const auto v = in.ConsumeIntegral<int16_t>();
    for (int16_t &s : pcm) {
      s = v;
    }
    break;
  }
  case 1: {
    // ConsumeBytes can return fewer bytes than asked once the input runs out. Samples it leaves
    // unfilled stay zero, and each pair of bytes is assembled low byte first.
    const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(pcm.size() * 2);
    for (size_t i = 0; i < raw.size() / 2; ++i) {
      pcm[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    }
    break;
  }
  default:
    // Alternating full-scale extremes push the mel stage's input to its limits.
    for (size_t i = 0; i < pcm.size(); ++i) {
      pcm[i] = (i % 2) != 0 ? INT16_MAX : INT16_MIN;
    }
  }
  const int r = kalwake_write(pcm.data(), n);
  // The count is checked before the loaded state, so a bad count gives this message even with
  // nothing loaded.
  if (n <= 0) {
    FUZZ_EXPECT(r == -1, "write of a non-positive count");
    expect_message("pcm is NULL or n_samples <= 0", "write");
    return;
  }
  if (!m.loaded) {
    FUZZ_EXPECT(r == -1, "write when not loaded");
    expect_message(kNotLoaded, "write");
    return;
  }
  if (m.exact()) {
    // Nothing can fail: every 1280 samples make one chunk.
    const long expected = (m.pending + n) / kChunk;
    FUZZ_EXPECT(r == expected, "chunks of a clean write: " + std::to_string(r) + " for " +
                                   std::to_string(m.pending) + " pending + " +
                                   std::to_string(n));
    m.pending = (m.pending + n) % kChunk;
  } else {
    // With pending under one chunk, a write can make at most (pending + n) / kChunk chunks. This
    // bound is looser by a chunk. For example, n = 100 allows up to 2.
    FUZZ_EXPECT(r >= -1 && r <= (n + 2 * kChunk) / kChunk, "chunk count in range");
    if (r == -1) {
      FUZZ_EXPECT(fuzz::documented_write_message(kalwake_last_error()), "a documented message");
      // How many samples a failed write kept is not predictable, so the carry becomes unknown
      // until a reset or load.
      m.pending_known = false;
    } else if (m.pending_known && !m.faults) {
      m.pending = (m.pending + n) % kChunk;
    } else {
      m.pending_known = false;
    }
  }
}

void op_triggered(FuzzedDataProvider &in, const Model &m) {
  // Sentinel values of 77 reveal whether the call wrote through a pointer. Bit 0 of how passes a
  // null index and bit 1 a null score.
  int32_t index = 77;
  float score = 77.0f;
  const int how = in.ConsumeIntegralInRange(0, 3);
  const int r = kalwake_triggered((how & 1) != 0 ? nullptr : &index, (how & 2) != 0 ? nullptr : &score);
  FUZZ_EXPECT(r == 0 || r == 1, "triggered gives 0 or 1");
  if (!m.loaded) {
    FUZZ_EXPECT(r == 0, "no detection when not loaded");
    expect_message("not loaded", "triggered");
  }
  if (r == 1) {
    FUZZ_EXPECT((how & 1) != 0 || (index >= 0 && index < m.models), "detected slot in range");
    // The score handed over is the slot's latest, which may be below the threshold by now.
    FUZZ_EXPECT((how & 2) != 0 || std::isnan(score) || (score >= -0.000001f && score <= 1.000001f),
                "a detection's score: " + std::to_string(score));
  } else {
    // With no detection, a non-null index must read -1 and a non-null score 0.0.
    FUZZ_EXPECT((how & 1) != 0 || index == -1, "no detection writes -1");
    FUZZ_EXPECT((how & 2) != 0 || score == 0.0f, "no detection writes 0.0");
  }
}

void op_scores(FuzzedDataProvider &in, const Model &m) {
  if (in.ConsumeBool()) {
    // Either a null buffer with a valid count of 3, or a real buffer with a count of zero or less.
    // Both must be refused without writing.
    const bool null = in.ConsumeBool();
    const int n = in.ConsumeIntegralInRange(-2, 0);
    float one = 5.0f;
    FUZZ_EXPECT(kalwake_scores(null ? nullptr : &one, null ? 3 : n) == -1, "scores refused");
    expect_message("scores is NULL or n <= 0", "scores");
    FUZZ_EXPECT(one == 5.0f, "a refused call writes nothing");
    return;
  }
  const int n = in.ConsumeIntegralInRange(1, 12);
  // Four extra slots filled with 9.0 catch any write past n.
  std::vector<float> out(static_cast<size_t>(n) + 4, 9.0f);
  const int r = kalwake_scores(out.data(), n);
  if (!m.loaded) {
    FUZZ_EXPECT(r == -1, "scores when not loaded");
    expect_message("not loaded", "scores");
    return;
  }
  FUZZ_EXPECT(r == 0, "scores when loaded");
  for (int i = 0; i < n + 4; ++i) {
    const float s = out[static_cast<size_t>(i)];
    if (i >= n) {
      FUZZ_EXPECT(s == 9.0f, "nothing written past n");
    } else if (i >= m.models) {
      FUZZ_EXPECT(s == 0.0f, "slots past the count read 0.0");
    } else {
      FUZZ_EXPECT(std::isnan(s) || (s >= -0.000001f && s <= 1.000001f),
                  "score " + std::to_string(s));
    }
  }
}

void op_fault(FuzzedDataProvider &in, Model &m) {
  const shim::Fn fn = in.PickValueInArray(kChunkCalls);
  const int nth = in.ConsumeIntegralInRange(1, 6);
  // One fault in eight is sticky and fails every later call of fn. Half of the faults carry no
  // message, so that GetErrorMessage reads null for their status.
  const bool sticky = in.ConsumeIntegralInRange(0, 7) == 0;
  shim::fail(fn, nth, in.ConsumeBool() ? "fuzzed fault" : nullptr, sticky);
  // From here on, write results are checked only against ranges, until the default case disarms
  // everything.
  m.faults = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Unloading and resetting at the start of each input make inputs independent of one another.
  // Turning records off keeps the shim's logs from growing across 48 steps.
  kalwake_unload();
  shim::reset();
  shim::keep_records(false);
  Model m;
  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    // Out of twelve values: load takes two, write takes three, and every other operation takes
    // one.
    switch (in.ConsumeIntegralInRange(0, 11)) {
    case 0:
    case 1:
      op_load(in, m);
      break;
    case 2:
      op_add(in, m);
      break;
    case 3:
    case 4:
    case 5:
      op_write(in, m);
      break;
    case 6:
      // Reset clears the carry. It is known to be zero only when something is loaded.
      kalwake_reset();
      if (m.loaded) {
        m.pending = 0;
        m.pending_known = true;
      }
      break;
    case 7:
      op_triggered(in, m);
      break;
    case 8:
      op_scores(in, m);
      break;
    case 9:
      kalwake_unload();
      expect_message("no error", "unload");
      m.loaded = false;
      m.models = 0;
      break;
    case 10:
      op_fault(in, m);
      break;
    default:
      shim::reset(); // disarms every fault
      m.faults = false;
      break;
    }
    // After every step, the library's count must match the Model's, or be -1 when nothing is
    // loaded.
    FUZZ_EXPECT(kalwake_model_count() == (m.loaded ? m.models : -1), "model count");
    if (m.loaded) {
      fuzz::expect_sane_scores(m.models);
    }
    // No runtime object the library took may still be held once any call returns.
    fuzz::expect_nothing_outstanding("a call");
  }
  // The closing unload must release every session that any load or add created during the input.
  kalwake_unload();
  shim::reset();
  FUZZ_EXPECT(shim::live().sessions == 0, "every session released by the unload");
  return 0;
}
