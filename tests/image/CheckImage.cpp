// Checks that a built image is what UEFI firmware loads as an application:
// the machine and the optional header of its architecture (PE32+ for x64
// and AArch64, PE32 for IA32 and 32-bit ARM), EFI-application subsystem, an
// entry point, base relocations kept, a header checksum that is zero (none)
// or right, NX_COMPAT set and no section both writable and executable
// (firmware that maps images with memory protection needs both), and no
// path of the build machine inside. Every base relocation must be of a kind
// UEFI names for the machine and must patch an absolute address inside the
// image: a 64-bit or 32-bit pointer, or on ARM a MOVW/MOVT pair that loads
// one. Prints the image's sections, sizes and relocation counts.
//
// The headers are read by cmake/pe-header.sh (TESSALY_PE_HEADER_READER),
// the reader the build steps use; this program reads the image's bytes
// itself only where relocations point.
//
//   CheckImage <image.efi> <source directory that must not appear> [x64|aa64|ia32|arm]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

// Section flags (PE format, "Section Flags") and DllCharacteristics.
constexpr uint64_t SCN_MEM_EXECUTE = 0x20000000;
constexpr uint64_t SCN_MEM_WRITE = 0x80000000;
constexpr uint64_t DLL_NX_COMPAT = 0x0100;

// The image's header as cmake/pe-header.sh prints it: its named fields, and
// its section lines in table order. False when the reader refuses the file.
struct HEADER {
  std::map<std::string, uint64_t> Fields;
  std::vector<SECTION> Sections;
  std::vector<uint64_t> SectionFlags;
};

bool ReadHeader(const char *Image, HEADER *Header) {
  const std::string Command = std::string("sh '") + TESSALY_PE_HEADER_READER + "' '" + Image + "'";
  if (std::strchr(Image, '\'') != nullptr) {
    std::fprintf(stderr, "FAIL: an image path with a quote in it: %s\n", Image);
    return false;
  }
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    return false;
  }
  char Line[256];
  while (std::fgets(Line, sizeof Line, Pipe) != nullptr) {
    char Name[64] = {};
    unsigned long long Value = 0;
    SECTION Section = {};
    unsigned long long Flags = 0;
    if (std::sscanf(Line, "section %8s %u %u %u %u %llu", Section.Name, &Section.VirtualSize,
                    &Section.VirtualAddress, &Section.RawSize, &Section.RawOffset, &Flags) == 6) {
      Header->Sections.push_back(Section);
      Header->SectionFlags.push_back(Flags);
    } else if (std::sscanf(Line, "%63s %llu", Name, &Value) == 2) {
      Header->Fields[Name] = Value;
    }
  }
  return pclose(Pipe) == 0;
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
  HEADER Header;
  Check(ReadHeader(argv[1], &Header), "the header reader takes the file as a PE image");
  if (gFailures != 0) {
    return 1;
  }
  auto Field = [&Header](const char *Name) {
    const auto Found = Header.Fields.find(Name);
    if (Found == Header.Fields.end()) {
      std::fprintf(stderr, "FAIL: the header reader gave no %s\n", Name);
      gFailures++;
      return uint64_t{0};
    }
    return Found->second;
  };
  const uint64_t Machine = Field("machine");
  const uint64_t Magic = Field("magic");
  const uint64_t Entry = Field("entry");
  const uint64_t Subsystem = Field("subsystem");
  const uint64_t ImageBase = Field("image_base");
  const uint64_t ImageSize = Field("image_size");
  const uint64_t Checksum = Field("checksum");
  const uint32_t RelocRva = static_cast<uint32_t>(Field("relocation_rva"));
  const uint32_t RelocSize = static_cast<uint32_t>(Field("relocation_size"));

  Check(Machine == Expected->Value, Expected->Check);
  Check(Magic == Expected->Magic,
        Expected->Magic == 0x20B ? "optional header is PE32+ (0x20B)" : "optional header is PE32 (0x10B)");
  Check(Subsystem == 10, "subsystem is EFI application (10)");
  Check(Entry != 0, "entry point is set");
  Check((Field("coff_characteristics") & 0x0001) == 0, "relocations are not stripped");
  Check(RelocSize > 0, "base relocation directory is present");
  Check(Checksum == 0 || Checksum == Field("file_checksum"),
        "the header checksum is zero (none) or that of the file");
  Check((Field("dll_characteristics") & DLL_NX_COMPAT) != 0, "DllCharacteristics has NX_COMPAT (0x100)");
  Check(Header.Sections.size() == Field("sections"), "every section header is read");

  std::printf("%s: machine 0x%llX, subsystem %llu, entry 0x%llX, %zu bytes\n", argv[1],
              static_cast<unsigned long long>(Machine), static_cast<unsigned long long>(Subsystem),
              static_cast<unsigned long long>(Entry), Image.size());
  const std::vector<SECTION> &Sections = Header.Sections;
  for (size_t Index = 0; Index < Sections.size(); Index++) {
    const SECTION &Section = Sections[Index];
    Check(uint64_t{Section.RawOffset} + Section.RawSize <= Image.size(), "every section's raw data is in the file");
    const uint64_t Flags = Header.SectionFlags[Index];
    if ((Flags & SCN_MEM_EXECUTE) != 0 && (Flags & SCN_MEM_WRITE) != 0) {
      std::fprintf(stderr, "  section %s is writable and executable (0x%llX)\n", Section.Name,
                   static_cast<unsigned long long>(Flags));
      Check(false, "no section is both writable and executable");
    }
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
