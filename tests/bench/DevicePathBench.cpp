// Our device-path converter against libefivar's efidp_format_device_path on
// the same binary paths: those the real-firmware tests see and one of each
// node kind both name. The paths are the fuzz seeds real-* and node-*
// (tests/fuzz/make-seeds.py), read at start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <efivar/efivar.h>
}

#include "devicepath/DevicePathText.h"
#include "tests/bench/Bench.h"
#include "tests/fake/FakeFirmware.h"

namespace {

constexpr size_t TEXT_UNITS = 4096;

// A seed is the fuzz target's two option bytes, then the path.
constexpr size_t SEED_PREFIX = 2;

struct PATH {
  std::string Name;
  std::vector<uint8_t> Bytes;
};

// The generic forms: efidp_format_device_path writes one of these for a
// node it does not name.
bool GenericForm(const std::string &Node) {
  for (const char *Generic : {"Path(", "HardwarePath(", "AcpiPath(", "Msg(", "MediaPath(",
                              "BbsPath(", "HWPath(", "MessagingPath("}) {
    if (Node.rfind(Generic, 0) == 0) {
      return true;
    }
  }
  return false;
}

std::string EfivarText(const std::vector<uint8_t> &Path) {
  char Text[TEXT_UNITS];
  ssize_t Length = efidp_format_device_path(Text, sizeof(Text),
                                            reinterpret_cast<const_efidp>(Path.data()),
                                            static_cast<ssize_t>(Path.size()));
  return Length < 0 ? std::string() : std::string(Text);
}

std::vector<PATH> LoadCorpus() {
  std::vector<PATH> Corpus;
  std::vector<std::string> Skipped;
  std::vector<std::filesystem::path> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(TESSALY_BENCH_CORPUS)) {
    Files.push_back(Entry.path());
  }
  std::sort(Files.begin(), Files.end());
  for (const std::filesystem::path &File : Files) {
    const std::string Name = File.filename().string();
    const bool Real = Name.rfind("real-", 0) == 0;
    if (!Real && Name.rfind("node-", 0) != 0) {
      continue;
    }
    std::ifstream Stream(File, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(Stream)),
                               std::istreambuf_iterator<char>());
    if (Bytes.size() <= SEED_PREFIX) {
      continue;
    }
    Bytes.erase(Bytes.begin(), Bytes.begin() + SEED_PREFIX);
    // A node seed is PciRoot(0x0), the node, the end: the node must not
    // take efivar's generic form.
    const std::string Text = EfivarText(Bytes);
    const std::string::size_type Slash = Text.find('/');
    if (!Real && (Text.empty() || Slash == std::string::npos || GenericForm(Text.substr(Slash + 1)))) {
      Skipped.push_back(Name.substr(5));
      continue;
    }
    Corpus.push_back({Name, Bytes});
  }
  std::printf("Device-path corpus: %zu paths from %s\n", Corpus.size(), TESSALY_BENCH_CORPUS);
  std::printf("  node kinds libefivar does not name, left out:");
  for (const std::string &Kind : Skipped) {
    std::printf(" %s", Kind.c_str());
  }
  std::printf("\n");
  return Corpus;
}

const std::vector<PATH> &Corpus() {
  static const std::vector<PATH> Paths = LoadCorpus();
  return Paths;
}

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const PATH &Path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.Bytes.data());
}

void OursCompose(size_t Times) {
  static std::vector<CHAR16> Text(TEXT_UNITS);
  for (size_t Pass = 0; Pass < Times; Pass++) {
    for (const PATH &Path : Corpus()) {
      benchmark::DoNotOptimize(ComposeDevicePathText(AsPath(Path), Text.data(), Text.size()));
    }
    benchmark::ClobberMemory();
  }
}

void Efivar(size_t Times) {
  static std::vector<char> Text(TEXT_UNITS);
  for (size_t Pass = 0; Pass < Times; Pass++) {
    for (const PATH &Path : Corpus()) {
      benchmark::DoNotOptimize(efidp_format_device_path(
          Text.data(), Text.size(), reinterpret_cast<const_efidp>(Path.Bytes.data()),
          static_cast<ssize_t>(Path.Bytes.size())));
    }
    benchmark::ClobberMemory();
  }
}

// What the walk calls: the text measured, allocated from pool, composed and
// freed, on the fake firmware's pool (set up once per batch).
void OursFormat(size_t Times) {
  FAKE_FIRMWARE Firmware;
  gST = &Firmware.SystemTable;
  gBS = &Firmware.BootServices;
  for (size_t Pass = 0; Pass < Times; Pass++) {
    for (const PATH &Path : Corpus()) {
      CHAR16 *Text = FormatDevicePath(AsPath(Path));
      benchmark::DoNotOptimize(Text);
      gBS->FreePool(Text);
    }
  }
  gST = nullptr;
  gBS = nullptr;
}

}  // namespace

void RegisterDevicePathBenchmarks() {
  const double Paths = static_cast<double>(Corpus().size());
  RegisterPair("DevicePath/ours/ComposeDevicePathText", OursCompose,
               "DevicePath/libefivar/efidp_format_device_path", Efivar, Paths);
  RegisterPair("DevicePath/ours/FormatDevicePath-pool", OursFormat,
               "DevicePath/libefivar/efidp_format_device_path", Efivar, Paths);
}
