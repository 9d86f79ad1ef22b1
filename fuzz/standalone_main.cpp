// Runs a fuzz harness over files and directories of inputs, outside libFuzzer: how the seeds and
// every input that once crashed are replayed by the tests. Under AddressSanitizer (with leak
// detection on, as the replay tests run) memory left behind is looked for after each input, so
// that a leak is reported with the input that caused it and fails the replay.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define REPLAY_FINDS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REPLAY_FINDS_LEAKS 1
#endif
#endif
#ifdef REPLAY_FINDS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  int inputs = 0;
  int leaking = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::exists(argv[i])) {
      files.emplace_back(argv[i]);
    }
    for (const fs::path& p : files) {
      {
        std::ifstream in(p, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      ++inputs;
#ifdef REPLAY_FINDS_LEAKS
      // Memory once left behind is reported again by every later check: only the first input
      // that leaks is named.
      if (!leaking && __lsan_do_recoverable_leak_check()) {
        std::fprintf(stderr, "replay: %s leaves memory behind (the report above)\n", p.c_str());
        leaking = 1;
      }
#endif
    }
  }
  std::fprintf(stderr, "replayed %d inputs\n", inputs);
  return leaking;
}
