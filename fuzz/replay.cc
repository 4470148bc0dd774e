// Replays inputs through a fuzz target's entry function without libFuzzer,
// so the ordinary build and its tests run the seed corpus and every saved
// regression input.  Arguments are files or folders of files; a folder that
// does not exist counts as empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replayfile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", p.c_str());
    return false;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return false;
  }
  // An exact-size copy, so a sanitizer build sees every read past the end.
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  std::fprintf(stderr, "replay %s (%zu bytes)\n", p.c_str(), data.size());
  // Like libFuzzer, never a null pointer, not even for an empty input.
  static const uint8_t none = 0;
  LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  bool ok = true;
  for (int i = 1; i < argc; i++) {
    const std::filesystem::path arg = argv[i];
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) ok = replayfile(f) && ok, count++;
    } else if (std::filesystem::exists(arg, ec)) {
      ok = replayfile(arg) && ok;
      count++;
    }
  }
  std::fprintf(stderr, "%zu inputs replayed\n", count);
  // No input at all means the paths are wrong, not that all is well.
  return ok && count > 0 ? 0 : 1;
}
