// The mel stage's one heap allocation failing: the write reports "oom melspec", gives back the
// model's output, leaves the stream as it was, and the next write retries the chunk cleanly.
//
// The program defines malloc itself (it wins over the C library's, as OrtGetApiBase does over
// the runtime's) and refuses one allocation made from inside the shared library, told apart by
// the caller's address: allocations of the runtime or of the test go through untouched. Not
// built with sanitizers, whose runtimes define malloc too.
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.h"

extern "C" void *__libc_malloc(size_t size);

namespace {

// Address range of the library's code, and the allocation to refuse.
std::atomic<uintptr_t> g_lib_lo{0};
std::atomic<uintptr_t> g_lib_hi{0};
std::atomic<bool> g_armed{false};
std::atomic<int> g_refused{0};

int find_library(dl_phdr_info *info, size_t, void *) {
  if (info->dlpi_name == nullptr ||
      std::strstr(info->dlpi_name, "libkalmoris-wakeword") == nullptr) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
      g_lib_lo = info->dlpi_addr + ph.p_vaddr;
      g_lib_hi = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
      return 1;
    }
  }
  return 0;
}

// Refuses the next allocation the library itself asks for.
void refuse_next_library_allocation() {
  if (g_lib_hi == 0) {
    dl_iterate_phdr(find_library, nullptr);
  }
  ASSERT_NE(g_lib_hi.load(), 0u) << "the library is not mapped";
  g_armed = true;
}

} // namespace

extern "C" void *malloc(size_t size) {
  const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  if (g_armed.load(std::memory_order_relaxed) && caller >= g_lib_lo && caller < g_lib_hi) {
    g_armed = false;
    ++g_refused;
    return nullptr;
  }
  return __libc_malloc(size);
}

namespace {

using harness::LibraryTest;
using harness::model;
using harness::probe_frontend;

class OutOfMemory : public LibraryTest {};

TEST_F(OutOfMemory, MelBufferRefusedFailsTheChunkAndChangesNothing) {
  ASSERT_EQ(kalwake_load(probe_frontend().dir().c_str(), model("wake_mean_16").c_str(), 0.5f), 0);
  ASSERT_EQ(harness::write_chunk(-12), 1);
  ASSERT_EQ(harness::write_chunk(-12), 1);
  const float before = harness::scores()[0];

  shim::reset();
  refuse_next_library_allocation();
  EXPECT_EQ(harness::write_chunk(0), -1);
  EXPECT_EQ(g_refused.load(), 1);
  EXPECT_STREQ(kalwake_last_error(), "oom melspec");
  // The model ran and its output was given back; nothing reached the later stages.
  EXPECT_EQ(shim::calls(shim::Run), 1);
  EXPECT_EQ(shim::live().values, 0);
  EXPECT_EQ(shim::calls(shim::GetTensorMutableData), 0);
  EXPECT_FLOAT_EQ(harness::scores()[0], before);

  // The retry adds one embedding, as if the refused attempt had never happened: one of the 16
  // rows wake_mean_16 averages goes from the old chunks' value to the new one's.
  EXPECT_EQ(harness::write_const(0, 1), 1) << kalwake_last_error();
  const float once = harness::scores()[0];
  EXPECT_FLOAT_EQ(once, before + (2.0f - (-12.0f / 10.0f + 2.0f)) / 16.0f);
}

} // namespace
