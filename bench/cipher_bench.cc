// Speed of the keystream engine: convbuf in each of its forms, on a block
// that stays in the cache and streamed over a buffer much larger than the
// caches; skipwords and overlay, which a stream converted in stretches
// side by side needs; initpool and makecon, which run once per conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/layout.h"
#include "testing/keystates.h"

namespace {

cipherstate started() {
  std::mt19937 rng(1);
  return vektest::randomstarted(rng);
}

using convform = void (*)(cipherstate&, uint8_t*, size_t);

// One 16384-byte block converted over and over: the engine alone.
void incache(benchmark::State& state, convform conv) {
  cipherstate st = started();
  std::vector<uint8_t> buf(blockbytes, 0x5A);
  for (auto _ : state) {
    conv(st, buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

// 64 MiB converted block by block, as the programs go through a file:
// the data comes from and goes back to memory.
void streamed(benchmark::State& state, convform conv) {
  cipherstate st = started();
  std::vector<uint8_t> buf(size_t{64} << 20, 0x5A);
  for (auto _ : state) {
    for (size_t at = 0; at < buf.size(); at += blockbytes) conv(st, buf.data() + at, blockbytes);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

void BM_initpool(benchmark::State& state) {
  cipherstate st = started();
  conblock b;
  for (int j = 0; j < ngen; j++) b.w[j] = static_cast<uint16_t>(0x1234 * j + 77);
  for (auto _ : state) {
    st.next = 0;
    initpool(st, b);
    benchmark::DoNotOptimize(st.rr);
    benchmark::ClobberMemory();
  }
}

void BM_makecon(benchmark::State& state) {
  cipherstate st = started();
  for (auto _ : state) {
    conblock b = makecon(st, st.rc);
    benchmark::DoNotOptimize(b);
    benchmark::ClobberMemory();
  }
}

}  // namespace

// The generators alone over a block's words: what finding where a later
// stretch of a stream starts costs.
void skipped(benchmark::State& state, void (*skip)(cipherstate&, size_t)) {
  cipherstate st = started();
  for (auto _ : state) {
    skip(st, blockbytes / 2);
    benchmark::DoNotOptimize(st.rr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blockbytes));
}

// A block put right with the pool it should have started from.
void overlaid(benchmark::State& state, void (*over)(cipherstate&, const uint16_t*, uint8_t*, size_t)) {
  cipherstate st = started();
  const cipherstate other = started();
  std::vector<uint8_t> buf(blockbytes, 0x5A);
  for (auto _ : state) {
    over(st, other.pool, buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("incache/plain", incache, convbufplain);
  benchmark::RegisterBenchmark("streamed/plain", streamed, convbufplain)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("skip/plain", skipped, skipplain);
  benchmark::RegisterBenchmark("overlay/plain", overlaid, overlayplain);
  // Every form this processor runs; convbuf itself is the last of them.
  for (size_t k = 0; k < nkeystreamforms; k++) {
    const keystreamform& f = keystreamforms[k];
    if (!f.runs()) continue;
    const std::string name = f.name;
    benchmark::RegisterBenchmark(("incache/" + name).c_str(), incache, f.conv);
    benchmark::RegisterBenchmark(("streamed/" + name).c_str(), streamed, f.conv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("skip/" + name).c_str(), skipped, f.skip);
    benchmark::RegisterBenchmark(("overlay/" + name).c_str(), overlaid, f.overlay);
  }
  benchmark::RegisterBenchmark("initpool", BM_initpool)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("makecon", BM_makecon)->Unit(benchmark::kMicrosecond);
  benchmark::AddCustomContext("keystream form in use", activeform().name);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
