// Checks that a built image is what UEFI firmware loads as an application:
// PE32+ for its architecture (x64 by default, or AArch64), EFI-application
// subsystem, an entry point, base relocations kept, and no path of the build
// machine inside. Prints the image's sections and sizes.
//
//   CheckImage <image.efi> <source directory that must not appear> [x64|aa64]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int gFailures = 0;

struct MACHINE {
  const char *Name;
  uint32_t Value;
  const char *Check;
};

constexpr MACHINE MACHINES[] = {
    {"x64", 0x8664, "machine is x64 (0x8664)"},
    {"aa64", 0xAA64, "machine is AArch64 (0xAA64)"},
};

void Check(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "FAIL: %s\n", What);
    gFailures++;
  }
}

uint32_t Read(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  uint32_t Value = 0;
  for (size_t Index = 0; Index < Width && Offset + Index < Bytes.size(); Index++) {
    Value |= uint32_t{Bytes[Offset + Index]} << (8 * Index);
  }
  return Value;
}

}  // namespace

int main(int argc, char **argv) {
  const MACHINE *Expected = &MACHINES[0];
  if (argc == 4) {
    Expected = nullptr;
    for (const MACHINE &Row : MACHINES) {
      if (std::strcmp(argv[3], Row.Name) == 0) {
        Expected = &Row;
      }
    }
  }
  if ((argc != 3 && argc != 4) || Expected == nullptr) {
    std::fprintf(stderr, "usage: %s <image.efi> <source-dir> [x64|aa64]\n", argv[0]);
    return 2;
  }
  std::ifstream File(argv[1], std::ios::binary);
  if (!File) {
    std::fprintf(stderr, "FAIL: cannot read %s (build the image first: make efi)\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> Image((std::istreambuf_iterator<char>(File)),
                                   std::istreambuf_iterator<char>());
  Check(Image.size() > 0x200 && Image[0] == 'M' && Image[1] == 'Z', "MZ header");
  const size_t Pe = Read(Image, 0x3C, 4);
  Check(Pe + 24 < Image.size() && std::memcmp(&Image[Pe], "PE\0\0", 4) == 0, "PE signature");
  if (gFailures != 0) {
    return 1;
  }
  const size_t Coff = Pe + 4;
  const uint32_t Machine = Read(Image, Coff, 2);
  const uint32_t Sections = Read(Image, Coff + 2, 2);
  const uint32_t OptionalSize = Read(Image, Coff + 16, 2);
  const uint32_t Characteristics = Read(Image, Coff + 18, 2);
  const size_t Optional = Coff + 20;
  const uint32_t Magic = Read(Image, Optional, 2);
  const uint32_t Entry = Read(Image, Optional + 16, 4);
  const uint32_t Subsystem = Read(Image, Optional + 68, 2);
  const uint32_t Directories = Read(Image, Optional + 108, 4);
  const uint32_t RelocSize = Directories > 5 ? Read(Image, Optional + 112 + 5 * 8 + 4, 4) : 0;

  Check(Machine == Expected->Value, Expected->Check);
  Check(Magic == 0x20B, "optional header is PE32+ (0x20B)");
  Check(Subsystem == 10, "subsystem is EFI application (10)");
  Check(Entry != 0, "entry point is set");
  Check((Characteristics & 0x0001) == 0, "relocations are not stripped");
  Check(RelocSize > 0, "base relocation directory is present");

  std::printf("%s: machine 0x%X, subsystem %u, entry 0x%X, %zu bytes\n", argv[1], Machine,
              Subsystem, Entry, Image.size());
  const size_t Table = Optional + OptionalSize;
  for (uint32_t Index = 0; Index < Sections; Index++) {
    const size_t Row = Table + Index * 40;
    char Name[9] = {};
    std::memcpy(Name, &Image[Row], 8);
    std::printf("  %-8s virtual %6u  raw %6u\n", Name, Read(Image, Row + 8, 4),
                Read(Image, Row + 16, 4));
  }

  const std::string Source = argv[2];
  const std::string Bytes(Image.begin(), Image.end());
  Check(Source.empty() || Bytes.find(Source) == std::string::npos,
        "no path of the build machine in the image");
  return gFailures == 0 ? 0 : 1;
}
