// Throughput of the compression layer at ROOT's default setting 1 (zlib level 1) against plain
// zlib at the same level, both measured in this run on the same record. Prints MB/s for each
// and the ratio layer/zlib for compressing and for decompressing.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImplicitMT.h"
#include "KeyBatch.h"
#include "RZip.h"
#include "TFile.h"
#include "TVectorD.h"

#include "BenchReporter.h"

namespace {

// 64 MB, not 64 MiB: 64 MiB leaves a 4-byte last block, which (as in ROOT) cannot be
// compressed and so makes the whole record go uncompressed.
constexpr std::size_t kRecordBytes = 64'000'000;
constexpr int kSetting = 1;  // what the programs' files are created with
constexpr int kZlibLevel = 1;

// A run of beam-monitor readouts as a tree basket would hold them: for every frame, one ADC
// value per fibre stored as a big-endian double. Each fibre has its own pedestal and noise;
// the beam adds a Gaussian profile across the fibres whose intensity and centre drift over
// the spill.
std::vector<std::uint8_t> DetectorReadouts(std::size_t bytes) {
  constexpr int kFibres = 64;
  std::mt19937_64 engine(12345);
  std::normal_distribution<double> unit(0.0, 1.0);
  std::vector<double> pedestal(kFibres), noise(kFibres);
  for (int f = 0; f < kFibres; ++f) {
    pedestal[f] = std::round(190.0 + 20.0 * std::uniform_real_distribution<double>(0, 1)(engine));
    noise[f] = 1.5 + 1.5 * std::uniform_real_distribution<double>(0, 1)(engine);
  }
  std::vector<std::uint8_t> record(bytes);
  const std::size_t values = bytes / 8;
  for (std::size_t i = 0; i < values; ++i) {
    const std::size_t frame = i / kFibres;
    const int fibre = static_cast<int>(i % kFibres);
    const double spillPhase = static_cast<double>(frame % 20000) / 20000.0;
    const double intensity = 800.0 * std::sin(std::numbers::pi * spillPhase);
    const double centre = 32.0 + 4.0 * std::sin(frame * 1e-4);
    const double profile = std::exp(-0.5 * std::pow((fibre - centre) / 6.0, 2));
    double adc = std::round(pedestal[fibre] + intensity * profile + noise[fibre] * unit(engine));
    adc = std::clamp(adc, 0.0, 4095.0);  // 12-bit converter
    std::uint64_t bits;
    std::memcpy(&bits, &adc, 8);
    for (int b = 0; b < 8; ++b) record[8 * i + b] = static_cast<std::uint8_t>(bits >> (56 - 8 * b));
  }
  return record;
}

const std::vector<std::uint8_t>& Record() {
  static const std::vector<std::uint8_t> record = DetectorReadouts(kRecordBytes);
  return record;
}

const std::vector<std::uint8_t>& LayerCompressed() {
  static const std::vector<std::uint8_t> blocks =
      rootlite::zip::Compress(Record().data(), Record().size(), kSetting);
  return blocks;
}

const std::vector<Bytef>& ZlibCompressed() {
  static const std::vector<Bytef> stream = [] {
    std::vector<Bytef> out(compressBound(Record().size()));
    uLongf size = out.size();
    if (compress2(out.data(), &size, Record().data(), Record().size(), kZlibLevel) != Z_OK)
      throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
  }();
  return stream;
}

void CompressLayer(benchmark::State& state) {
  const auto& record = Record();
  std::size_t size = 0;
  for (auto _ : state) {
    auto blocks = rootlite::zip::Compress(record.data(), record.size(), kSetting);
    size = blocks.size();
    benchmark::DoNotOptimize(blocks.data());
  }
  if (size == 0) state.SkipWithError("the layer stored the record uncompressed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
  state.counters["out_fraction"] = double(size) / double(record.size());
}

// The record's blocks encoded side by side on the layer's threads (all CPUs this process may use),
// as a large object of a result file is written once implicit multithreading is on.
void CompressLayerOnThreads(benchmark::State& state) {
  ROOT::EnableImplicitMT();
  CompressLayer(state);
  ROOT::DisableImplicitMT();
}

void CompressZlib(benchmark::State& state) {
  const auto& record = Record();
  std::vector<Bytef> out(compressBound(record.size()));
  uLongf size = 0;
  for (auto _ : state) {
    size = out.size();
    if (compress2(out.data(), &size, record.data(), record.size(), kZlibLevel) != Z_OK) {
      state.SkipWithError("compress2 failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
  state.counters["out_fraction"] = double(size) / double(record.size());
}

void DecompressLayer(benchmark::State& state) {
  const auto& blocks = LayerCompressed();
  std::vector<std::uint8_t> out(Record().size());
  std::string error;
  for (auto _ : state) {
    if (!rootlite::zip::Decompress(blocks.data(), blocks.size(), out.data(), out.size(), &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != Record()) state.SkipWithError("layer round trip differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void DecompressZlib(benchmark::State& state) {
  const auto& stream = ZlibCompressed();
  std::vector<Bytef> out(Record().size());
  for (auto _ : state) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK || size != out.size()) {
      state.SkipWithError("uncompress failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// The same record as a large object written into and read from a ROOT file (key, streaming,
// compression at the file's setting 1, write to disk) — the path a result file takes.
const TVectorD& RecordAsVector() {
  static const TVectorD v = [] {
    TVectorD out(static_cast<Int_t>(kRecordBytes / 8));
    std::memcpy(out.GetMatrixArray(), Record().data(), kRecordBytes);
    return out;
  }();
  return v;
}
std::string BenchFile() { return "/tmp/bench_compression_" + std::to_string(getpid()) + ".root"; }

void WriteFile(benchmark::State& state) {
  const TVectorD& v = RecordAsVector();
  for (auto _ : state) {
    TFile f(BenchFile().c_str(), "RECREATE", "", kSetting);
    v.Write("record");
    f.Close();
  }
}
void ReadFile(benchmark::State& state) {
  {
    TFile f(BenchFile().c_str(), "RECREATE", "", kSetting);
    RecordAsVector().Write("record");
  }
  for (auto _ : state) {
    TFile f(BenchFile().c_str());
    auto* v = f.Get<TVectorD>("record");
    benchmark::DoNotOptimize(v);
    delete v;
  }
  std::remove(BenchFile().c_str());
}

// The record as eight objects of one compression block each (8 MB, like the per-sample histories
// of a result file), written one after the other on all CPUs this process may use: key by key each
// object's block is compressed alone while the others wait; in a batch the objects are
// compressed side by side and their keys committed in order (the same file).
constexpr int kParts = 8;
const std::vector<TVectorD>& RecordInParts() {
  static const std::vector<TVectorD> parts = [] {
    std::vector<TVectorD> out;
    const Int_t rows = static_cast<Int_t>(kRecordBytes / 8 / kParts);
    for (int p = 0; p < kParts; ++p) {
      out.emplace_back(rows);
      std::memcpy(out.back().GetMatrixArray(), Record().data() + std::size_t(p) * rows * 8, std::size_t(rows) * 8);
    }
    return out;
  }();
  return parts;
}
void WriteParts(benchmark::State& state, bool batched) {
  ROOT::EnableImplicitMT();
  for (auto _ : state) {
    TFile f(BenchFile().c_str(), "RECREATE", "", kSetting);
    {
      rootlite::io::KeyBatch batch(batched ? &f : nullptr);
      for (int p = 0; p < kParts; ++p) RecordInParts()[p].Write(("part" + std::to_string(p)).c_str());
    }
    f.Close();
  }
  std::remove(BenchFile().c_str());
  ROOT::DisableImplicitMT();
}
void WritePartsKeyByKey(benchmark::State& state) { WriteParts(state, false); }
void WritePartsInBatch(benchmark::State& state) { WriteParts(state, true); }

// Each pass over the record takes 0.05-0.5 s: run long enough for several passes.
constexpr double kMinSeconds = 2.0;
BENCHMARK(CompressLayer)
    ->Name("compress/layer_setting1")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);
BENCHMARK(CompressLayerOnThreads)
    ->Name("compress/layer_setting1_threads")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds)
    ->UseRealTime();
BENCHMARK(CompressZlib)
    ->Name("compress/zlib_compress2_level1")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);
BENCHMARK(DecompressLayer)
    ->Name("decompress/layer")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);
BENCHMARK(DecompressZlib)
    ->Name("decompress/zlib_uncompress")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);
BENCHMARK(WriteFile)
    ->Name("file/write_record_setting1")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);
BENCHMARK(WritePartsKeyByKey)
    ->Name("file/write_parts_key_by_key_threads")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds)
    ->UseRealTime();
BENCHMARK(WritePartsInBatch)
    ->Name("file/write_parts_batch_threads")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds)
    ->UseRealTime();
BENCHMARK(ReadFile)
    ->Name("file/read_record")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinSeconds);


double Throughput(const SecondsReporter& reporter, const std::string& name) {
  return double(kRecordBytes) / reporter.Seconds(name) / 1e6;
}

void PrintComparison(const char* what, double layer, double zlib) {
  std::printf("%-13s layer %8.1f MB/s   zlib %8.1f MB/s   layer/zlib %5.2f\n", what, layer, zlib,
              layer / zlib);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf(
      "record: %.0f MB of ADC readouts (big-endian doubles); layer at setting %d, "
      "zlib at level %d\n",
      double(kRecordBytes) / 1e6, kSetting, kZlibLevel);
  SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  PrintComparison("compression", Throughput(reporter, "compress/layer_setting1"),
                  Throughput(reporter, "compress/zlib_compress2_level1"));
  std::printf("compression on %u threads: %.1f MB/s, %.2f x one thread (blocks of %zu bytes side by side)\n",
              rootlite::AvailableCpus(), Throughput(reporter, "compress/layer_setting1_threads"),
              Throughput(reporter, "compress/layer_setting1_threads") / Throughput(reporter, "compress/layer_setting1"),
              rootlite::zip::kMaxZipBuf);
  PrintComparison("decompression", Throughput(reporter, "decompress/layer"),
                  Throughput(reporter, "decompress/zlib_uncompress"));
  PrintComparison("file write", Throughput(reporter, "file/write_record_setting1"),
                  Throughput(reporter, "compress/zlib_compress2_level1"));
  std::printf("file write of %d objects of one block each on %u threads: key by key %.1f MB/s, in a batch "
              "%.1f MB/s, %.2f x key by key\n",
              kParts, rootlite::AvailableCpus(), Throughput(reporter, "file/write_parts_key_by_key_threads"),
              Throughput(reporter, "file/write_parts_batch_threads"),
              Throughput(reporter, "file/write_parts_batch_threads") /
                  Throughput(reporter, "file/write_parts_key_by_key_threads"));
  PrintComparison("file read", Throughput(reporter, "file/read_record"),
                  Throughput(reporter, "decompress/zlib_uncompress"));
  std::printf("compressed size: layer %.1f%%, zlib %.1f%% of the record\n",
              100.0 * double(LayerCompressed().size()) / double(kRecordBytes),
              100.0 * double(ZlibCompressed().size()) / double(kRecordBytes));
  return 0;
}
