/*
 * Builds text records in a stack buffer and sends them line by line to the firmware console.
 * StartRecord resets the buffer, Put and PutHex append to it, and EndLine terminates, sends and
 * counts it; the higher-level writers are built from these steps. BeginRecords has to run first,
 * because it sets the console pointer and the table globals that the other functions use. The path
 * helpers measure a device path and write its bytes and text conversions through the same writers.
 */
#include "rig/SerialRecords.h"

#include "base/BaseLib.h"
#include "devicepath/DevicePathText.h"

namespace {

constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Taken from ConOut once, in BeginRecords, so records still reach the firmware's console while the
// launcher has its capture in the system table.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConsole;
UINTN gRecordCount;

// Takes ownership of Converted, which must come from pool. A failed conversion shows as a VAL
// record of zero instead of a TEXT record.
void ReportConvertedText(const char *Name, CHAR16 *Converted) {
  if (Converted == nullptr) {
    Value(Name, 0);
    return;
  }
  Text(Name, Converted, StringLength(Converted));
  gBS->FreePool(Converted);
}

void Data(const char *Key, const char *Name, const void *Data, UINTN Count, UINTN Width) {
  RECORD_LINE Line;
  StartRecord(Line, Key);
  Put(Line, Name);
  Put(Line, " ");
  PutHex(Line, Count, 8);
  EndLine(Line);
  // Width is the hex digits per element and also selects its type: 4 reads CHAR16 units, 2 reads
  // bytes. Twenty units give a header and two D lines, of 16 and 4 units, so three records.
  UINTN PerLine = Width == 4 ? RECORD_UNITS_PER_LINE : RECORD_BYTES_PER_LINE;
  for (UINTN Start = 0; Start < Count; Start += PerLine) {
    StartRecord(Line, "D ");
    for (UINTN Index = Start; Index < Count && Index < Start + PerLine; Index++) {
      PutHex(Line,
             Width == 4 ? static_cast<const CHAR16 *>(Data)[Index]
                        : static_cast<const UINT8 *>(Data)[Index],
             Width);
    }
    EndLine(Line);
  }
}

bool FirmwareIsUBoot() {
  static constexpr CHAR16 U_BOOT_VENDOR[] = u"Das U-Boot";
  const CHAR16 *Vendor = gST->FirmwareVendor;
  if (Vendor == nullptr) {
    return false;
  }
  // Compares a prefix only, so text after the name is accepted. A shorter vendor string mismatches
  // at its terminator, which ends the loop before it reads further.
  for (UINTN Index = 0; U_BOOT_VENDOR[Index] != u'\0'; Index++) {
    if (Vendor[Index] != U_BOOT_VENDOR[Index]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void BeginRecords(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gConsole = SystemTable->ConOut;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  Record("BEGIN");
}

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareConverter() {
  void *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, nullptr, &Interface);
  auto *Converter = EFI_ERROR(Status) ? nullptr : static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(Interface);
  Value("FIRMWARE-CONVERTER", Converter != nullptr ? 1 : 0);
  return Converter;
}

void Put(RECORD_LINE &Line, const char *Text) {
  // The last three units stay free for the CR, LF and terminator that EndLine adds without a
  // check; longer text is cut.
  while (*Text != '\0' && Line.Length < RECORD_LINE_UNITS - 3) {
    Line.Units[Line.Length++] = static_cast<CHAR16>(*Text++);
  }
}

void PutHex(RECORD_LINE &Line, UINT64 Value, UINTN Digits) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Highest digit first: 0x1A2 with four digits gives 01A2. Bits above the requested digits are
  // dropped.
  for (UINTN Index = Digits; Index > 0 && Line.Length < RECORD_LINE_UNITS - 3; Index--) {
    Line.Units[Line.Length++] = static_cast<CHAR16>(HEX[(Value >> ((Index - 1) * 4)) & 0xF]);
  }
}

void StartRecord(RECORD_LINE &Line, const char *Key) {
  Line.Length = 0;
  Put(Line, "@E2E ");
  Put(Line, Key);
}

void EndLine(RECORD_LINE &Line, bool Marked) {
  Line.Units[Line.Length++] = u'\r';
  Line.Units[Line.Length++] = u'\n';
  Line.Units[Line.Length] = u'\0';
  if (gConsole != nullptr && gConsole->OutputString != nullptr) {
    gConsole->OutputString(gConsole, Line.Units);
  }
  if (Marked) {
    gRecordCount++;
  }
}

void Record(const char *Key) {
  RECORD_LINE Line;
  StartRecord(Line, Key);
  EndLine(Line);
}

void Value(const char *Name, UINT64 Number) {
  RECORD_LINE Line;
  StartRecord(Line, "VAL ");
  Put(Line, Name);
  Put(Line, " ");
  PutHex(Line, Number, 16);
  EndLine(Line);
}

void Text(const char *Name, const CHAR16 *Units, UINTN Count) { Data("TEXT ", Name, Units, Count, 4); }

void Bytes(const char *Name, const UINT8 *Values, UINTN Count) { Data("BYTES ", Name, Values, Count, 2); }

void EndRecords() {
  RECORD_LINE Line;
  StartRecord(Line, "END ");
  // Read before EndLine increments it, so the count includes BEGIN but not END itself.
  PutHex(Line, gRecordCount, 8);
  EndLine(Line);
}

UINTN StringLength(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != u'\0') {
    Length++;
  }
  return Length;
}

UINTN WellFormedPathSize(const UINT8 *Path, UINTN Limit) {
  UINTN Offset = 0;
  // Guarantees that a whole node header lies within Limit before it is read. The minimum length
  // checked below makes each step advance, so the loop ends.
  while (Offset + NODE_HEADER_BYTES <= Limit) {
    UINTN Length = ReadUnaligned16(Path + Offset + 2);
    if (Length < NODE_HEADER_BYTES || Offset + Length > Limit) {
      return 0;
    }
    if (Path[Offset] == END_DEVICE_PATH_TYPE && Path[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Length == NODE_HEADER_BYTES ? Offset + Length : 0;
    }
    Offset += Length;
  }
  return 0;
}

void ReportPathConversions(const UINT8 *Path, UINTN Size,
                           EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText) {
  const auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
  Bytes("PATH-BYTES", Path, Size);
  ReportConvertedText("OURS", FormatDevicePath(DevicePath));
  if (FirmwareText != nullptr) {
    ReportConvertedText("FIRMWARE", FirmwareText->ConvertDevicePathToText(DevicePath, FALSE, FALSE));
  }
}

void PowerOff() {
  if (!FirmwareIsUBoot()) {
    gST->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
  gST->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
