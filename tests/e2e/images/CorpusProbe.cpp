// A test-only boot file (never shipped): converts every path of the
// synthetic corpus (DevicePathCorpus.h) with our FormatDevicePath and with
// the firmware's EFI_DEVICE_PATH_TO_TEXT_PROTOCOL (both flags FALSE), and
// writes the results to the console as the launcher's marked records
// (Launcher.cpp describes them; scripts/decode-capture.awk reads them), one
// PATH record of section C per case, numbered as the corpus is. Before each
// record an unmarked line names the case, for whoever reads the serial log.
// Then it powers the machine off.
//
// The firmware's converter gets only a path that the probe has checked to
// be well formed; the corpus holds no other.
#include "base/BaseLib.h"
#include "devicepath/DevicePathText.h"
#include "tests/e2e/images/DevicePathCorpus.h"
#include "uefi/Uefi.h"

// The diagnostics objects linked for the converter need a module name.
extern const CHAR8 MODULE_NAME[] = "E2eCorpusProbe";

namespace {

constexpr UINTN CASE_BYTES = 0x1000;
constexpr UINTN UNITS_PER_LINE = 16;
constexpr UINTN BYTES_PER_LINE = 32;
constexpr UINTN LINE_UNITS = 96;
constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConsole;
UINTN gRecordCount;

struct LINE {
  CHAR16 Units[LINE_UNITS];
  UINTN Length;
};

void Put(LINE &Line, const char *Text) {
  while (*Text != '\0' && Line.Length < LINE_UNITS - 3) {
    Line.Units[Line.Length++] = static_cast<CHAR16>(*Text++);
  }
}

void PutHex(LINE &Line, UINT64 Value, UINTN Digits) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (UINTN Index = Digits; Index > 0 && Line.Length < LINE_UNITS - 3; Index--) {
    Line.Units[Line.Length++] = static_cast<CHAR16>(HEX[(Value >> ((Index - 1) * 4)) & 0xF]);
  }
}

// Marked lines count as records; the case-name lines do not.
void EndLine(LINE &Line, bool Marked = true) {
  Line.Units[Line.Length++] = u'\r';
  Line.Units[Line.Length++] = u'\n';
  Line.Units[Line.Length] = u'\0';
  gConsole->OutputString(gConsole, Line.Units);
  if (Marked) {
    gRecordCount++;
  }
}

void StartRecord(LINE &Line, const char *Key) {
  Line.Length = 0;
  Put(Line, "@E2E ");
  Put(Line, Key);
}

void Value(const char *Name, UINT64 Number) {
  LINE Line;
  StartRecord(Line, "VAL ");
  Put(Line, Name);
  Put(Line, " ");
  PutHex(Line, Number, 16);
  EndLine(Line);
}

// A TEXT record of 4-digit units, or a BYTES record of 2-digit bytes.
void Blob(const char *Key, const char *Name, const void *Data, UINTN Count, bool Units) {
  LINE Line;
  StartRecord(Line, Key);
  Put(Line, Name);
  Put(Line, " ");
  PutHex(Line, Count, 8);
  EndLine(Line);
  UINTN PerLine = Units ? UNITS_PER_LINE : BYTES_PER_LINE;
  for (UINTN Start = 0; Start < Count; Start += PerLine) {
    StartRecord(Line, "D ");
    for (UINTN Index = Start; Index < Count && Index < Start + PerLine; Index++) {
      if (Units) {
        PutHex(Line, static_cast<const CHAR16 *>(Data)[Index], 4);
      } else {
        PutHex(Line, static_cast<const UINT8 *>(Data)[Index], 2);
      }
    }
    EndLine(Line);
  }
}

void ReportText(const char *Name, CHAR16 *Text) {
  if (Text == nullptr) {
    Value(Name, 0);
    return;
  }
  UINTN Length = 0;
  while (Text[Length] != u'\0') {
    Length++;
  }
  Blob("TEXT ", Name, Text, Length, true);
  gBS->FreePool(Text);
}

// True when the Size bytes hold whole nodes up to an End Entire node of
// four bytes that ends them exactly.
bool IsWellFormed(const UINT8 *Path, UINTN Size) {
  UINTN Offset = 0;
  while (Offset + NODE_HEADER_BYTES <= Size) {
    UINTN Length = ReadUnaligned16(Path + Offset + 2);
    if (Length < NODE_HEADER_BYTES || Length > Size - Offset) {
      return false;
    }
    if (Path[Offset] == 0x7F && Path[Offset + 1] == 0xFF) {
      return Length == NODE_HEADER_BYTES && Offset + Length == Size;
    }
    Offset += Length;
  }
  return false;
}

void ReportCase(UINTN Index, const corpus::CORPUS_CASE &Case, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText) {
  LINE Line;
  Line.Length = 0;
  Put(Line, "corpus ");
  PutHex(Line, Index, 4);
  Put(Line, ": ");
  Put(Line, Case.Name);
  EndLine(Line, false);

  StartRecord(Line, "PATH C ");
  PutHex(Line, Index, 4);
  EndLine(Line);

  // Each path gets a pool block of its own size, as a driver's would be.
  static UINT8 Scratch[CASE_BYTES];
  UINTN Size = corpus::CorpusPathBytes(Case.Nodes, Scratch, sizeof(Scratch));
  void *Path = Size != 0 ? AllocateBootPool(Size) : nullptr;
  bool WellFormed = Path != nullptr && IsWellFormed(Scratch, Size);
  Value("WELL-FORMED", WellFormed ? 1 : 0);
  if (WellFormed) {
    CopyMem(Path, Scratch, Size);
    Blob("BYTES ", "PATH-BYTES", Path, Size, false);
    const auto *DevicePath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
    ReportText("OURS", FormatDevicePath(DevicePath));
    if (FirmwareText != nullptr) {
      ReportText("FIRMWARE", FirmwareText->ConvertDevicePathToText(DevicePath, FALSE, FALSE));
    }
  }
  if (Path != nullptr) {
    gBS->FreePool(Path);
  }
  StartRecord(Line, "PATH-END");
  EndLine(Line);
}

}  // namespace

EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gConsole = SystemTable->ConOut;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  LINE Line;
  StartRecord(Line, "BEGIN");
  EndLine(Line);

  void *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, nullptr, &Interface);
  auto *FirmwareText = EFI_ERROR(Status) ? nullptr : static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
  Value("FIRMWARE-CONVERTER", FirmwareText != nullptr ? 1 : 0);
  constexpr UINTN Count = sizeof(corpus::DEVICE_PATH_CORPUS) / sizeof(corpus::DEVICE_PATH_CORPUS[0]);
  Value("CORPUS-CASES", Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    ReportCase(Index, corpus::DEVICE_PATH_CORPUS[Index], FirmwareText);
  }

  StartRecord(Line, "END ");
  PutHex(Line, gRecordCount, 8);
  EndLine(Line);

  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  SystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
