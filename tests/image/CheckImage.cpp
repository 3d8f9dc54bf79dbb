// Checks that a built image is what UEFI firmware loads as an application:
// the machine and the optional header of its architecture (PE32+ for x64
// and AArch64, PE32 for IA32 and 32-bit ARM), EFI-application subsystem, an
// entry point, base relocations kept, a header checksum that is zero (none)
// or right, and no path of the build machine inside. Every base relocation
// must be of a kind UEFI names for the
// machine and must patch an absolute address inside the image: a 64-bit or
// 32-bit pointer, or on ARM a MOVW/MOVT pair that loads one. Prints the
// image's sections, sizes and relocation counts.
//
//   CheckImage <image.efi> <source directory that must not appear> [x64|aa64|ia32|arm]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int gFailures = 0;

// Base relocation kinds (PE format, "Base Relocation Types").
constexpr uint32_t REL_ABSOLUTE = 0;      // padding, patches nothing
constexpr uint32_t REL_HIGHLOW = 3;       // a 32-bit address
constexpr uint32_t REL_THUMB_MOV32 = 7;   // a Thumb-2 MOVW/MOVT pair
constexpr uint32_t REL_DIR64 = 10;        // a 64-bit address

struct MACHINE {
  const char *Name;
  uint32_t Value;
  const char *Check;
  uint32_t Magic;             // of the optional header
  uint32_t RelocationKinds;   // bit N: kind N may appear
};

constexpr MACHINE MACHINES[] = {
    {"x64", 0x8664, "machine is x64 (0x8664)", 0x20B, 1U << REL_DIR64},
    {"aa64", 0xAA64, "machine is AArch64 (0xAA64)", 0x20B, 1U << REL_DIR64},
    {"ia32", 0x14C, "machine is IA32 (0x14C)", 0x10B, 1U << REL_HIGHLOW},
    {"arm", 0x1C2, "machine is 32-bit ARM, Thumb mixed (0x1C2)", 0x10B,
     (1U << REL_HIGHLOW) | (1U << REL_THUMB_MOV32)},
};

void Check(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "FAIL: %s\n", What);
    gFailures++;
  }
}

uint64_t Read(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Width && Offset + Index < Bytes.size(); Index++) {
    Value |= uint64_t{Bytes[Offset + Index]} << (8 * Index);
  }
  return Value;
}

struct SECTION {
  char Name[9];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t RawSize;
  uint32_t RawOffset;
};

// The file offset of Size bytes at Rva, when a section's raw data holds
// them all; otherwise zero (the headers are never relocated).
size_t FileOffset(const std::vector<SECTION> &Sections, uint64_t Rva, uint64_t Size) {
  for (const SECTION &Section : Sections) {
    if (Rva >= Section.VirtualAddress && Rva + Size <= uint64_t{Section.VirtualAddress} + Section.RawSize) {
      return Section.RawOffset + (Rva - Section.VirtualAddress);
    }
  }
  return 0;
}

// The 16-bit immediate of a Thumb-2 MOVW (T3) or MOVT (T1) whose first
// halfword masks to Opcode, and its destination register; false for any
// other instruction.
bool ThumbMoveImmediate(const std::vector<uint8_t> &Image, size_t Offset, uint32_t Opcode,
                        uint32_t *Immediate, uint32_t *Register) {
  const uint32_t First = static_cast<uint32_t>(Read(Image, Offset, 2));
  const uint32_t Second = static_cast<uint32_t>(Read(Image, Offset + 2, 2));
  if ((First & 0xFBF0) != Opcode || (Second & 0x8000) != 0) {
    return false;
  }
  *Immediate = ((First & 0xF) << 12) | (((First >> 10) & 1) << 11) | (((Second >> 12) & 7) << 8) |
               (Second & 0xFF);
  *Register = (Second >> 8) & 0xF;
  return true;
}

// Walks the base relocation blocks and checks every entry.
void CheckRelocations(const std::vector<uint8_t> &Image, const std::vector<SECTION> &Sections,
                      const MACHINE &Machine, uint64_t ImageBase, uint64_t ImageSize,
                      uint32_t DirectoryRva, uint32_t DirectorySize) {
  const size_t Start = FileOffset(Sections, DirectoryRva, DirectorySize);
  Check(Start != 0, "the base relocation directory lies inside a section");
  if (Start == 0) {
    return;
  }
  size_t Counts[16] = {};
  size_t BadKinds = 0, Outside = 0, BadPairs = 0, Unmapped = 0;
  size_t Block = 0;
  while (Block + 8 <= DirectorySize) {
    const uint64_t PageRva = Read(Image, Start + Block, 4);
    const uint64_t BlockSize = Read(Image, Start + Block + 4, 4);
    if (BlockSize < 8 || Block + BlockSize > DirectorySize || BlockSize % 2 != 0) {
      Check(false, "every base relocation block has a sound size");
      return;
    }
    for (size_t Entry = 8; Entry < BlockSize; Entry += 2) {
      const uint32_t Word = static_cast<uint32_t>(Read(Image, Start + Block + Entry, 2));
      const uint32_t Kind = Word >> 12;
      const uint64_t Rva = PageRva + (Word & 0xFFF);
      Counts[Kind]++;
      if (Kind == REL_ABSOLUTE) {
        continue;
      }
      if ((Machine.RelocationKinds & (1U << Kind)) == 0) {
        std::fprintf(stderr, "  relocation of kind %u at RVA 0x%llX\n", Kind,
                     static_cast<unsigned long long>(Rva));
        BadKinds++;
        continue;
      }
      const uint64_t Width = Kind == REL_HIGHLOW ? 4 : 8;  // a MOVW/MOVT pair takes 8 bytes too
      const size_t At = FileOffset(Sections, Rva, Width);
      if (At == 0) {
        Unmapped++;
        continue;
      }
      uint64_t Target = 0;
      if (Kind == REL_THUMB_MOV32) {
        uint32_t Low = 0, High = 0, LowRegister = 0, HighRegister = 0;
        if (!ThumbMoveImmediate(Image, At, 0xF240, &Low, &LowRegister) ||
            !ThumbMoveImmediate(Image, At + 4, 0xF2C0, &High, &HighRegister) ||
            LowRegister != HighRegister) {
          std::fprintf(stderr, "  no MOVW/MOVT pair at RVA 0x%llX\n", static_cast<unsigned long long>(Rva));
          BadPairs++;
          continue;
        }
        Target = (uint64_t{High} << 16) | Low;
      } else {
        Target = Read(Image, At, Width);
      }
      if (Target < ImageBase || Target > ImageBase + ImageSize) {
        std::fprintf(stderr, "  relocation at RVA 0x%llX patches 0x%llX, outside the image\n",
                     static_cast<unsigned long long>(Rva), static_cast<unsigned long long>(Target));
        Outside++;
      }
    }
    Block += BlockSize;
  }
  Check(BadKinds == 0, "every base relocation is of a kind UEFI names for the machine");
  Check(Unmapped == 0, "every base relocation patches bytes inside a section");
  Check(BadPairs == 0, "every MOV32 relocation patches a MOVW/MOVT pair of one register");
  Check(Outside == 0, "every base relocation patches an address inside the image");
  Check(Counts[REL_HIGHLOW] + Counts[REL_THUMB_MOV32] + Counts[REL_DIR64] > 0,
        "the image has base relocations");
  std::printf("  relocations: %zu DIR64, %zu HIGHLOW, %zu THUMB_MOV32, %zu padding\n",
              Counts[REL_DIR64], Counts[REL_HIGHLOW], Counts[REL_THUMB_MOV32], Counts[REL_ABSOLUTE]);
}

// The PE checksum: the file's 16-bit little-endian words, the checksum
// field taken as zero, added with end-around carry, plus the file's size.
uint32_t PeChecksum(const std::vector<uint8_t> &Image, size_t ChecksumOffset) {
  uint64_t Sum = 0;
  for (size_t Offset = 0; Offset < Image.size(); Offset += 2) {
    if (Offset >= ChecksumOffset && Offset < ChecksumOffset + 4) {
      continue;
    }
    Sum += Read(Image, Offset, 2);
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<uint32_t>(Sum + Image.size());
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
    std::fprintf(stderr, "usage: %s <image.efi> <source-dir> [x64|aa64|ia32|arm]\n", argv[0]);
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
  const uint32_t SectionCount = Read(Image, Coff + 2, 2);
  const uint32_t OptionalSize = Read(Image, Coff + 16, 2);
  const uint32_t Characteristics = Read(Image, Coff + 18, 2);
  const size_t Optional = Coff + 20;
  const uint32_t Magic = Read(Image, Optional, 2);
  const uint32_t Entry = Read(Image, Optional + 16, 4);
  const uint32_t Subsystem = Read(Image, Optional + 68, 2);
  const uint64_t ImageSize = Read(Image, Optional + 56, 4);
  const uint32_t Checksum = Read(Image, Optional + 64, 4);
  // PE32 has a 4-byte ImageBase (after BaseOfData) and its data directories
  // 16 bytes earlier than PE32+.
  const bool Pe32Plus = Magic == 0x20B;
  const uint64_t ImageBase = Pe32Plus ? Read(Image, Optional + 24, 8) : Read(Image, Optional + 28, 4);
  const size_t DirectoryTable = Optional + (Pe32Plus ? 112 : 96);
  const uint32_t Directories = Read(Image, DirectoryTable - 4, 4);
  const uint32_t RelocRva = Directories > 5 ? Read(Image, DirectoryTable + 5 * 8, 4) : 0;
  const uint32_t RelocSize = Directories > 5 ? Read(Image, DirectoryTable + 5 * 8 + 4, 4) : 0;

  Check(Machine == Expected->Value, Expected->Check);
  Check(Magic == Expected->Magic,
        Expected->Magic == 0x20B ? "optional header is PE32+ (0x20B)" : "optional header is PE32 (0x10B)");
  Check(Subsystem == 10, "subsystem is EFI application (10)");
  Check(Entry != 0, "entry point is set");
  Check((Characteristics & 0x0001) == 0, "relocations are not stripped");
  Check(RelocSize > 0, "base relocation directory is present");
  Check(Checksum == 0 || Checksum == PeChecksum(Image, Optional + 64),
        "the header checksum is zero (none) or that of the file");

  std::printf("%s: machine 0x%X, subsystem %u, entry 0x%X, %zu bytes\n", argv[1], Machine,
              Subsystem, Entry, Image.size());
  std::vector<SECTION> Sections;
  const size_t Table = Optional + OptionalSize;
  for (uint32_t Index = 0; Index < SectionCount && Table + (Index + 1) * 40 <= Image.size(); Index++) {
    const size_t Row = Table + Index * 40;
    SECTION Section = {};
    std::memcpy(Section.Name, &Image[Row], 8);
    Section.VirtualSize = Read(Image, Row + 8, 4);
    Section.VirtualAddress = Read(Image, Row + 12, 4);
    Section.RawSize = Read(Image, Row + 16, 4);
    Section.RawOffset = Read(Image, Row + 20, 4);
    Check(uint64_t{Section.RawOffset} + Section.RawSize <= Image.size(), "every section's raw data is in the file");
    Sections.push_back(Section);
    std::printf("  %-8s virtual %6u  raw %6u\n", Section.Name, Section.VirtualSize, Section.RawSize);
  }
  if (RelocSize > 0 && Magic == Expected->Magic) {
    CheckRelocations(Image, Sections, *Expected, ImageBase, ImageSize, RelocRva, RelocSize);
  }

  const std::string Source = argv[2];
  const std::string Bytes(Image.begin(), Image.end());
  Check(Source.empty() || Bytes.find(Source) == std::string::npos,
        "no path of the build machine in the image");
  return gFailures == 0 ? 0 : 1;
}
