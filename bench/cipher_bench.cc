// Speed of the keystream engine: convbuf in its fast and plain forms, on a
// block that stays in the cache and streamed over a buffer much larger than
// the caches; initpool and makecon, which run once per conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/layout.h"

namespace {

cipherstate started() {
  cipherstate st;
  std::mt19937 rng(1);
  conblock b;
  for (int j = 0; j < ngen; j++) {
    st.rs[j] = static_cast<uint16_t>(rng());
    b.w[j] = static_cast<uint16_t>(rng());
  }
  initpool(st, b);
  return st;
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

BENCHMARK_CAPTURE(incache, fast, convbuf);
BENCHMARK_CAPTURE(incache, plain, convbufplain);
BENCHMARK_CAPTURE(streamed, fast, convbuf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamed, plain, convbufplain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_initpool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_makecon)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
