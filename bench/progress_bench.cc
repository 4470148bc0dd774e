// What the progress line costs the block loop: its hook once per block of
// blockbytes, with the error stream a terminal (a pseudo-terminal here),
// so the clock is read at every block and the line drawn four times a
// second; beside it convbuf on one block, the work the hook rides on.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/layout.h"
#include "command/progress.h"

namespace {

void BM_progresswritten(benchmark::State& state) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // Someone must read the terminal, or its drawing would block at last.
  std::thread reader([master] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  progress p;
  progressbegin(p, slave, -1, int64_t{1} << 40);
  p.nextns = 0;
  for (auto _ : state) {
    progresswritten(&p, blockbytes);
    benchmark::DoNotOptimize(p.done);
  }
  progressend(p);
  close(slave);
  close(master);
  reader.join();
}

void BM_convbufblock(benchmark::State& state) {
  cipherstate st;
  conblock b;
  for (int j = 0; j < ngen; j++) st.rs[j] = static_cast<uint16_t>(j * 7919 + 1);
  initpool(st, b);
  std::vector<uint8_t> buf(blockbytes, 0x5A);
  for (auto _ : state) {
    convbuf(st, buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_progresswritten);
BENCHMARK(BM_convbufblock);

BENCHMARK_MAIN();
