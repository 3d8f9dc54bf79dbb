// The formatting engine composing each of the program's own messages,
// against the C library's snprintf with formats that give the same text,
// into buffers of the same number of units (128, one message; 256 for the
// assertion report).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "diagnostics/diagnostics.h"
#include "tests/bench/Bench.h"

namespace {

// Each message has two work functions. The engine one gives a format literal and typed values to
// Engine, which composes them into a CHAR16 buffer through ComposeMessage; the other gives a
// lambda to Snprintf, which calls it with a char buffer. Both templates repeat the job Times over,
// and values pass through Opaque so that no side works on constants known at build time.
// RegisterFormatBenchmarks names the two sides after one case and hands them to RegisterPair. The
// strings they share are built before main and only read afterwards.
constexpr EFI_GUID PARTITION_TYPE = {
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

// A device path as OVMF gives the sample machine's GPT disk, and one whose
// line is cut at 127 characters.
const std::string SHORT_PATH = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,"
                               "7E55A1E0-0000-4000-8000-000000000011,0x800,0x800)";
// 106 + 1 + 80 = 187 characters. With the 23 of "Tessaly: DevicePath is " before it, the line
// passes 128 units long before the path ends. It must stay below SHORT_PATH, since these strings
// are initialized in the order they are defined.
const std::string LONG_PATH = SHORT_PATH + "/" + std::string(80, 'n');
// Widened one char at a time, which is right only while the path is plain ASCII.
const std::u16string SHORT_PATH_16(SHORT_PATH.begin(), SHORT_PATH.end());
const std::u16string LONG_PATH_16(LONG_PATH.begin(), LONG_PATH.end());
const std::u16string PARTITION_NAME_16 = u"EFI system partition";

// snprintf has no %r: the name comes from a table, as the engine's does.
const char *const ERROR_NAMES[] = {"Load Error", "Invalid Parameter", "Unsupported",
                                   "Bad Buffer Size", "Buffer Too Small", "Not Ready",
                                   "Device Error", "Write Protected", "Out of Resources",
                                   "Volume Corrupt", "Volume Full", "No Media", "Media changed",
                                   "Not Found"};

// A value the compiler cannot see through, as the program's values are.
template <typename T>
T Opaque(T Value) {
  // Given a non-const lvalue, the compiler must assume the value may change here, so even a
  // literal such as 0x14 is formatted at run time. Value is a copy; the caller's own variable is
  // untouched.
  benchmark::DoNotOptimize(Value);
  return Value;
}

// As DiagPrint composes: the format checked and measured at build time.
template <UINTN UNITS = MESSAGE_BUFFER_UNITS, typename... Args>
void Engine(size_t Times, typename DIAG_TYPE_IDENTITY<DIAG_FORMAT<Args...>>::Type Format,
            Args... Values) {
  // Format's type is a non-deduced context: Args come from Values alone, and the literal is then
  // converted to a DIAG_FORMAT for exactly those types. That is why callers write UINT8{0} or
  // UINTN{0x14}: the type must suit the conversion, or the call does not build.
  for (size_t Call = 0; Call < Times; Call++) {
    CHAR16 Buffer[UNITS];
    // Without values List would be an array of no elements, which C++ does not allow, so messages
    // such as "\n" pass a null list and a count of 0.
    if constexpr (sizeof...(Values) == 0) {
      benchmark::DoNotOptimize(ComposeMessage(Buffer, UNITS, Format.Measured, nullptr, 0));
    } else {
      // Built anew in each pass, so that packing the arguments counts as part of the engine's
      // work, as passing variadic arguments does for snprintf.
      const DIAG_ARG List[] = {MakeDiagArg(Opaque(Values))...};
      benchmark::DoNotOptimize(
          ComposeMessage(Buffer, UNITS, Format.Measured, List, sizeof...(Values)));
    }
    // The buffer counts as read here; otherwise the stores into it could be dropped as dead.
    benchmark::DoNotOptimize(Buffer);
  }
}

// UNITS comes first so that a caller can give it alone and have COMPOSE deduced. As a template
// parameter the lambda can be inlined, which saves an indirect call per message.
template <UINTN UNITS = MESSAGE_BUFFER_UNITS, typename COMPOSE>
void Snprintf(size_t Times, COMPOSE Compose) {
  for (size_t Call = 0; Call < Times; Call++) {
    // One char is one unit, so sizeof(Buffer) equals UNITS here; for Engine's CHAR16 buffer it
    // would not.
    char Buffer[UNITS];
    // An opaque size: with a constant one the compiler turns a format
    // without conversions into a copy, and snprintf would not run at all.
    benchmark::DoNotOptimize(Compose(Buffer, Opaque(sizeof(Buffer))));
    benchmark::DoNotOptimize(Buffer);
  }
}

// Tessaly.cpp

void CountLineEngine(size_t Times) { Engine(Times, "Tessaly: HandleCount = 0x%p\n", UINTN{0x14}); }
// The C format spells out what the engine does by itself: "\n" becomes "\r\n" and hex digits are
// upper case. The engine's %p takes a 64-bit value, hence %llX; both sides give 0x14.
void CountLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "Tessaly: HandleCount = 0x%llX\r\n", Opaque(0x14ULL));
  });
}

void NoPathLineEngine(size_t Times) { Engine(Times, "Tessaly: No DevicePath for this handle!\n"); }
void NoPathLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "Tessaly: No DevicePath for this handle!\r\n");
  });
}

void PathLineEngine(size_t Times) {
  // The pointer is taken once per batch and stays valid, because the string lives as long as the
  // program.
  Engine(Times, "Tessaly: DevicePath is %s\n", SHORT_PATH_16.c_str());
}
void PathLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "Tessaly: DevicePath is %s\r\n", Opaque(SHORT_PATH.c_str()));
  });
}

void CutLineEngine(size_t Times) { Engine(Times, "Tessaly: DevicePath is %s\n", LONG_PATH_16.c_str()); }
void CutLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    // snprintf stores at most 127 characters and the terminator, yet must return the full length,
    // 23 + 187 + 2 = 212. Its time therefore includes finding the end of the path beyond the cut.
    return std::snprintf(Buffer, Size, "Tessaly: DevicePath is %s\r\n", Opaque(LONG_PATH.c_str()));
  });
}

void HeaderLineEngine(size_t Times) { Engine(Times, "\tRevision\t is 0x%x\n", UINT32{0x1000}); }
void HeaderLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "\tRevision\t is 0x%X\r\n", Opaque(0x1000U));
  });
}

// No line end in this one, so both sides use the very same format string.
void ReservedStartEngine(size_t Times) { Engine(Times, "\tReserved bytes: "); }
void ReservedStartSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "\tReserved bytes: ");
  });
}

void ReservedByteEngine(size_t Times) { Engine(Times, "0x%02x ", UINT8{0}); }
void ReservedByteSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "0x%02X ", Opaque(0U));
  });
}

// The shortest message, two characters of output, so nearly all of its time is the fixed cost of a
// call.
void LineEndEngine(size_t Times) { Engine(Times, "\n"); }
void LineEndSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) { return std::snprintf(Buffer, Size, "\r\n"); });
}

void OtherStartEngine(size_t Times) { Engine(Times, "Other - Should be all 0s:\n"); }
void OtherStartSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "Other - Should be all 0s:\r\n");
  });
}

void DumpLineEngine(size_t Times) { Engine(Times, "Other - Index:\t %d, Content:\t ", INT32{97}); }
void DumpLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "Other - Index:\t %d, Content:\t ", Opaque(97));
  });
}

void DumpByteEngine(size_t Times) { Engine(Times, "0x%02x\n", UINT8{0}); }
void DumpByteSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "0x%02X\r\n", Opaque(0U));
  });
}

void MbrLineEngine(size_t Times) { Engine(Times, "MBR - StartHead:\t 0x%x\n", UINT8{0x20}); }
void MbrLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "MBR - StartHead:\t 0x%X\r\n", Opaque(0x20U));
  });
}

// The three Lba messages are pieces of one line: with the values used here they give 0x00, then
// 08, then 00 and the line end.
void LbaStartEngine(size_t Times) { Engine(Times, "MBR - StartingLBA:\t 0x%02x", UINT8{0}); }
void LbaStartSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "MBR - StartingLBA:\t 0x%02X", Opaque(0U));
  });
}

void LbaByteEngine(size_t Times) { Engine(Times, "%02x", UINT8{0x08}); }
void LbaByteSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "%02X", Opaque(0x08U));
  });
}

void LbaEndEngine(size_t Times) { Engine(Times, "%02x\n", UINT8{0}); }
void LbaEndSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "%02X\r\n", Opaque(0U));
  });
}

void GuidLineEngine(size_t Times) { Engine(Times, "GPT - PartitionTypeGUID:\t %g\n", &PARTITION_TYPE); }
void GuidLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    // Opaque hides which GUID the pointer leads to; read directly, the constexpr fields could be
    // folded into constants.
    const EFI_GUID &G = *Opaque(&PARTITION_TYPE);
    // Data4 is split after its second byte, which gives EBD0A0A2-B9E5-4433-87C0-68B6B72699C7. The
    // smaller fields are promoted to int on the way through the variadic call.
    return std::snprintf(
        Buffer, Size,
        "GPT - PartitionTypeGUID:\t %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\r\n",
        G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
        G.Data4[5], G.Data4[6], G.Data4[7]);
  });
}

void GptLbaEngine(size_t Times) { Engine(Times, "GPT - StartingLBA:\t 0x%p\n", UINT64{0x800}); }
void GptLbaSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "GPT - StartingLBA:\t 0x%llX\r\n", Opaque(0x800ULL));
  });
}

void GptNameEngine(size_t Times) {
  Engine(Times, "GPT - PartitionName:\t %s\n", PARTITION_NAME_16.c_str());
}
void GptNameSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    // The same text as PARTITION_NAME_16 in narrow characters; a change to one must be made in the
    // other, or the two sides no longer do equal work.
    return std::snprintf(Buffer, Size, "GPT - PartitionName:\t %s\r\n", Opaque("EFI system partition"));
  });
}

// HoldOnScreen.cpp

void PromptEngine(size_t Times) {
  Engine(Times, "Press any key to return to the firmware (continuing in %d s)\n", INT32{60});
}
void PromptSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "Press any key to return to the firmware (continuing in %d s)\r\n",
                         Opaque(60));
  });
}

// diagnostics.h and DiagOutput.cpp

void StatusLineEngine(size_t Times) {
  // %r needs an argument of the status type; a plain integer does not build. The leading "\n" also
  // becomes "\r\n", as the C format shows.
  Engine(Times, "\nASSERT_EFI_ERROR (Status = %r)\n", EFI_NOT_FOUND);
}
void StatusLineSnprintf(size_t Times) {
  Snprintf(Times, [](char *Buffer, size_t Size) {
    EFI_STATUS Status = Opaque(EFI_NOT_FOUND);
    // Error codes start at 1 once the error bit is cleared, and the table starts at 0:
    // EFI_NOT_FOUND is 14, so index 13, the last entry. A status beyond 14, or success, would
    // index outside the table.
    return std::snprintf(Buffer, Size, "\r\nASSERT_EFI_ERROR (Status = %s)\r\n",
                         ERROR_NAMES[(Status & ~EFI_ERROR_BIT) - 1]);
  });
}

void AssertLineEngine(size_t Times) {
  // Only the buffer size is given explicitly; a second explicit template argument would be taken
  // as the first of Args.
  Engine<ASSERT_BUFFER_UNITS>(Times, "ASSERT [%a] %a(%d): %a\n", static_cast<const CHAR8 *>("Tessaly"),
                              static_cast<const CHAR8 *>("Application/Tessaly/Tessaly.cpp"),
                              UINT32{62}, static_cast<const CHAR8 *>("!EFI_ERROR (Status)"));
}
void AssertLineSnprintf(size_t Times) {
  Snprintf<ASSERT_BUFFER_UNITS>(Times, [](char *Buffer, size_t Size) {
    return std::snprintf(Buffer, Size, "ASSERT [%s] %s(%d): %s\r\n", Opaque("Tessaly"),
                         Opaque("Application/Tessaly/Tessaly.cpp"), Opaque(62),
                         Opaque("!EFI_ERROR (Status)"));
  });
}

}  // namespace

// Must run before the benchmarks are run or counted, since both work from what RegisterPair has
// recorded. Each name here must be unique: RegisterPair skips a side whose name it already has,
// and the summary would then show the first one's figures for both.
void RegisterFormatBenchmarks() {
  struct CASE {
    const char *Name;
    // Inside CASE these two members hide the function templates of the same names.
    BENCH_WORK Engine;
    BENCH_WORK Snprintf;
  };
  const CASE Cases[] = {
      {"Format/CountLine", CountLineEngine, CountLineSnprintf},
      {"Format/NoPathLine", NoPathLineEngine, NoPathLineSnprintf},
      {"Format/PathLine", PathLineEngine, PathLineSnprintf},
      {"Format/PathLineCutAt127", CutLineEngine, CutLineSnprintf},
      {"Format/HeaderLine", HeaderLineEngine, HeaderLineSnprintf},
      {"Format/ReservedStart", ReservedStartEngine, ReservedStartSnprintf},
      {"Format/ReservedByte", ReservedByteEngine, ReservedByteSnprintf},
      {"Format/LineEnd", LineEndEngine, LineEndSnprintf},
      {"Format/OtherStart", OtherStartEngine, OtherStartSnprintf},
      {"Format/DumpLine", DumpLineEngine, DumpLineSnprintf},
      {"Format/DumpByte", DumpByteEngine, DumpByteSnprintf},
      {"Format/MbrLine", MbrLineEngine, MbrLineSnprintf},
      {"Format/MbrLbaStart", LbaStartEngine, LbaStartSnprintf},
      {"Format/MbrLbaByte", LbaByteEngine, LbaByteSnprintf},
      {"Format/MbrLbaEnd", LbaEndEngine, LbaEndSnprintf},
      {"Format/GptGuidLine", GuidLineEngine, GuidLineSnprintf},
      {"Format/GptLbaLine", GptLbaEngine, GptLbaSnprintf},
      {"Format/GptNameLine", GptNameEngine, GptNameSnprintf},
      {"Format/PromptLine", PromptEngine, PromptSnprintf},
      {"Format/StatusLine", StatusLineEngine, StatusLineSnprintf},
      {"Format/AssertLine", AssertLineEngine, AssertLineSnprintf},
  };
  for (const CASE &Case : Cases) {
    // Items keeps its default of 1, as one call composes one message. The summary prints only what
    // follows the last slash for the second side, here "snprintf".
    RegisterPair(std::string(Case.Name) + "/engine", Case.Engine,
                 std::string(Case.Name) + "/snprintf", Case.Snprintf);
  }
}
