// A chunk's keystream cut into stretches on a crew of threads, against
// convbuf on the calling thread alone: 256 KiB chunks in turn from a ring
// of four, as the block loop converts them, the next chunk's size always
// known.  The argument is the number of stretches (1: no crew).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cipher/cipher.h"
#include "conversion/blockloop.h"
#include "conversion/stretches.h"
#include "testing/keystates.h"

namespace {

void BM_crew(benchmark::State& state) {
  std::mt19937 rng(1);
  cipherstate st = vektest::randomstarted(rng);
  std::vector<uint8_t> ring(4 * chunkbytes, 0x5A);
  const auto n = static_cast<unsigned>(state.range(0));
  crew* c = n >= 2 ? startcrew(n) : nullptr;
  if (n >= 2 && c == nullptr) {
    state.SkipWithError("no crew");
    return;
  }
  size_t k = 0;
  for (auto _ : state) {
    uint8_t* chunk = ring.data() + k * chunkbytes;
    if (c != nullptr)
      crewconvert(*c, st, chunk, chunkbytes, chunkbytes, true);
    else
      convbuf(st, chunk, chunkbytes);
    k = (k + 1) % 4;
    benchmark::ClobberMemory();
  }
  endcrew(c);
  erase(st);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunkbytes));
}

}  // namespace

BENCHMARK(BM_crew)->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->UseRealTime();

BENCHMARK_MAIN();
