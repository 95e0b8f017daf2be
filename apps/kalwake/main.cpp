// kalwake: the command-line front of the library, built on the public header only.
#include <cstdio>
#include <cstring>
#include <string>

#include "detect.h"
#include "kalmoris_wakeword.h"
#include "options.h"

namespace {

// Goes to standard output from help and to standard error after every usage error message; each
// line ends in a newline, so the "Try" hint follows directly.
const char kUsage[] =
    "usage: kalwake detect [--frontend DIR] [--model FILE]... [--threshold T] [--json]\n"
    "                      [--scores] [--no-tail] INPUT...\n"
    "       kalwake info [--frontend DIR] [--model FILE]... [--threshold T]\n"
    "       kalwake --help | --version\n";

// Printed only after kUsage by help, so its leading newline leaves one blank line between the
// usage and the description.
const char kHelp[] =
    "\n"
    "detect listens for wake words in audio and prints each detection as it happens:\n"
    "the input, the time in the stream (the end of the 80 ms chunk that fired), the wake\n"
    "model's file name and its score. info loads the models and says what it loaded.\n"
    "\n"
    "  INPUT           an audio file libsndfile reads (WAV, FLAC, OGG, ...) at any sample\n"
    "                  rate (resampled to 16 kHz) with any number of channels (mixed to\n"
    "                  mono), or '-' for raw 16-bit little-endian 16 kHz mono PCM on\n"
    "                  standard input, processed as it arrives:\n"
    "                    arecord -f S16_LE -r 16000 -c 1 | kalwake detect -\n"
    "                  Several inputs are separate streams, each starting at 0 s. Each\n"
    "                  is followed by silence up to the end of its last 80 ms chunk and\n"
    "                  0.24 s more, so that a phrase at its very end is scored too.\n"
    "  --frontend DIR  folder holding melspectrogram.onnx and embedding_model.onnx\n"
    "                  (default: the installed, else the in-tree, default model set)\n"
    "  --model FILE    a wake-word model; give up to 8 (default: hey_kalmoris.onnx in the\n"
    "                  front-end folder)\n"
    "  --threshold T   score at or above which a model fires, 0 < T < 1 (default 0.5)\n"
    "  --json          one JSON object a line: {\"event\":\"detection\", ...}\n"
    "  --scores        also print every model's score after every chunk, for plotting\n"
    "  --no-tail       no silence after an input: only its whole chunks are scored\n"
    "  -h, --help      this text\n"
    "  --version       the program's and library's version\n"
    "\n"
    "Exit status: 0 success, 1 runtime error (unreadable input, model that fails to load\n"
    "or run), 2 usage error.\n";

// Writes the message, the whole usage and a hint to standard error, and returns kExitUsage so that
// every caller can return its result from main as it is.
int usage_error(const std::string &message) {
  std::fprintf(stderr, "kalwake: %s\n%sTry 'kalwake --help'.\n", message.c_str(), kUsage);
  return kalwake_app::kExitUsage;
}

int help() {
  std::fputs(kUsage, stdout);
  std::fputs(kHelp, stdout);
  return kalwake_app::kExitOk;
}

// Two versions are printed: the program's, fixed when it was built, and the one the loaded library
// reports at run time.
int version() {
  // The library may be a newer build installed beside an older program, or the other way.
  std::printf("kalwake %s (library %s)\n", KALWAKE_PROGRAM_VERSION, kalwake_version());
  return kalwake_app::kExitOk;
}

} // namespace

int main(int argc, char **argv) {
  // Only the program name was given.
  if (argc < 2) {
    return usage_error("no command given");
  }
  const std::string command = argv[1];
  // The bare word "help" is accepted only here, as the command; after a command only "--help" and
  // "-h" are recognised by parse_options.
  if (command == "--help" || command == "-h" || command == "help") {
    return help();
  }
  if (command == "--version") {
    return version();
  }
  // Checked before any option is parsed, so "kalwake foo --bad" reports the unknown command 'foo'
  // rather than the option.
  if (command != "detect" && command != "info") {
    return usage_error("unknown command '" + command + "'");
  }
  kalwake_app::Options opts;
  std::string error;
  // Skips the program name and the command: "kalwake detect --json a.wav" passes {"--json",
  // "a.wav"}.
  if (!kalwake_app::parse_options(argc - 2, argv + 2, &opts, &error)) {
    return usage_error(error);
  }
  // Checked only after a successful parse, so a bad argument wins over --help: "detect --help
  // --threshold 2" reports the threshold; with both flags set, help wins over version.
  if (opts.help) {
    return help();
  }
  if (opts.version) {
    return version();
  }
  // Only detect or info can reach this line.
  return command == "detect" ? kalwake_app::run_detect(opts) : kalwake_app::run_info(opts);
}
