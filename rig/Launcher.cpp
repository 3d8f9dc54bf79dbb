// The boot file of make run's and make check's machine and of the end-to-end
// machines (EFI/BOOT/BOOTX64.EFI on the boot volume; part of the run rig,
// never shipped).
//
// It puts a capturing text output in place of the system table's ConOut,
// loads \Tessaly.efi from its own volume and starts it, checks what Tessaly
// left behind (its status, StdErr as it was before the start,
// StandardErrorHandle and the table's CRC32), restores the console, and then, for every device path in
// the handle database, converts the path with our FormatDevicePath and with
// the firmware's EFI_DEVICE_PATH_TO_TEXT_PROTOCOL. Before the start it
// reports the firmware's SecureBoot and SetupMode variables, so that the run
// can say whether Secure Boot was enforced. Everything goes to the
// firmware's console (the serial port under QEMU) as short marked lines that
// rig/decode-capture.awk reads back:
//
//   @E2E BEGIN
//   @E2E VAL <name> <16 hex digits>       one value
//   @E2E TEXT <name> <units>              a UCS-2 string of that many units,
//   @E2E D <4 hex digits per unit>...     ... in data lines of up to 16 units
//   @E2E BYTES <name> <count>             raw bytes,
//   @E2E D <2 hex digits per byte>...     ... in data lines of up to 32 bytes
//   @E2E PATH <section> <index>           opens the record of one device path
//   @E2E PATH-END                         closes it
//   @E2E END <records>                    the number of records before END
//
// Only ASCII letters, digits and blanks are written, and every line stays
// well under 80 columns, so the firmware's terminal passes it unchanged;
// whatever escape sequences it adds sit outside the marked text. The machine
// is then powered off.
#include "base/BaseLib.h"
#include "devicepath/DevicePathText.h"
#include "rig/MalformedPathMarker.h"
#include "rig/SerialRecords.h"
#include "uefi/Uefi.h"

// The diagnostics objects linked for the converter need a module name.
extern const CHAR8 MODULE_NAME[] = "E2eLauncher";

namespace {

constexpr CHAR16 TARGET_FILE[] = u"\\Tessaly.efi";

constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// A firmware path longer than this is treated as malformed and never handed
// to the firmware's converter.
constexpr UINTN MAX_PATH_BYTES = 0x4000;

// Room for every OutputString call of one run: a sample machine writes about
// 20000 units in about 1000 calls.
constexpr UINTN CAPTURE_UNITS = 0x80000;
constexpr UINTN CAPTURE_CALLS = 0x8000;

// The capture of Tessaly's console. Zero-initialised, no constructor.
struct CAPTURE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Original;
  CHAR16 *Units;
  UINTN UnitCount;
  UINT32 *CallEnds;  // end offset of each call's units in Units
  UINTN CallCount;
  UINTN Overflow;        // calls or units that did not fit
  UINTN ForeignThis;     // calls whose This was not the capture protocol
  UINTN NullStrings;     // calls with a null String
  UINTN OtherSlotCalls;  // bit N: slot N of the protocol (other than OutputString) was called
};

CAPTURE gCapture;
// The capturing console.

EFI_STATUS EFIAPI CaptureOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (This != &gCapture.Protocol) {
    gCapture.ForeignThis++;
  }
  if (String == nullptr) {
    gCapture.NullStrings++;
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StringLength(String);
  if (gCapture.CallCount < CAPTURE_CALLS && gCapture.UnitCount + Length <= CAPTURE_UNITS) {
    CopyMem(gCapture.Units + gCapture.UnitCount, String, Length * sizeof(CHAR16));
    gCapture.UnitCount += Length;
    gCapture.CallEnds[gCapture.CallCount++] = static_cast<UINT32>(gCapture.UnitCount);
  } else {
    gCapture.Overflow++;
  }
  // The text also goes on to the real console, so the serial log shows it.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Original = gCapture.Original;
  return Original->OutputString(Original, String);
}

// Tessaly has no business with the other slots: each call is recorded and
// refused. Whatever arguments the caller passed are left alone, which the
// calling convention allows.
template <UINTN Slot>
EFI_STATUS EFIAPI UnexpectedSlot() {
  gCapture.OtherSlotCalls |= UINTN{1} << Slot;
  return EFI_UNSUPPORTED;
}

template <UINTN Slot>
void *UnexpectedSlotAddress() {
  return reinterpret_cast<void *>(&UnexpectedSlot<Slot>);
}

bool InstallCapture() {
  void *Units = nullptr;
  void *Ends = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, CAPTURE_UNITS * sizeof(CHAR16), &Units))) {
    return false;
  }
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, CAPTURE_CALLS * sizeof(UINT32), &Ends))) {
    gBS->FreePool(Units);
    return false;
  }
  gCapture.Units = static_cast<CHAR16 *>(Units);
  gCapture.CallEnds = static_cast<UINT32 *>(Ends);
  gCapture.Original = gST->ConOut;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &Protocol = gCapture.Protocol;
  Protocol.Reset = UnexpectedSlotAddress<0>();
  Protocol.OutputString = CaptureOutputString;
  Protocol.TestString = UnexpectedSlotAddress<2>();
  Protocol.QueryMode = UnexpectedSlotAddress<3>();
  Protocol.SetMode = UnexpectedSlotAddress<4>();
  Protocol.SetAttribute = UnexpectedSlotAddress<5>();
  Protocol.ClearScreen = UnexpectedSlotAddress<6>();
  Protocol.SetCursorPosition = UnexpectedSlotAddress<7>();
  Protocol.EnableCursor = UnexpectedSlotAddress<8>();
  Protocol.Mode = gCapture.Original->Mode;
  return true;
}

// The system table Tessaly gets.

// The table's CRC32 over HeaderSize bytes with the CRC field taken as zero,
// computed on a copy. False when the size is out of bounds or the service
// fails.
bool ComputeSystemTableCrc(UINT32 *Crc) {
  UINT8 Copy[256];
  UINTN Size = gST->Hdr.HeaderSize;
  *Crc = 0;
  if (Size < sizeof(EFI_SYSTEM_TABLE) || Size > sizeof(Copy)) {
    return false;
  }
  CopyMem(Copy, gST, Size);
  ZeroMem(Copy + offsetof(EFI_TABLE_HEADER, CRC32), sizeof(UINT32));
  return !EFI_ERROR(gBS->CalculateCrc32(Copy, Size, Crc));
}

void RefreshSystemTableCrc() {
  UINT32 Crc = 0;
  if (ComputeSystemTableCrc(&Crc)) {
    gST->Hdr.CRC32 = Crc;
  }
}

// Device paths.

// One path record: its bytes, and both conversions when it is well formed.
void ReportPath(const char *Section, UINTN Index, const EFI_DEVICE_PATH_PROTOCOL *Path,
                EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText) {
  RECORD_LINE Line;
  StartRecord(Line, "PATH ");
  Put(Line, Section);
  Put(Line, " ");
  PutHex(Line, Index, 4);
  EndLine(Line);

  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Size = WellFormedPathSize(Bytes, MAX_PATH_BYTES);
  Value("WELL-FORMED", Size != 0 ? 1 : 0);
  if (Size != 0) {
    ReportPathConversions(Bytes, Size, FirmwareText);
  }
  Record("PATH-END");
}

// Section P: every partition handle. Section A: every handle with a device
// path. Section L: every loaded image's device path.
void ReportPaths(const char *Section, EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Search,
                 const EFI_GUID *PathProtocol, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(SearchType, Search, nullptr, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || Handles == nullptr) {
    HandleCount = 0;
    Handles = nullptr;
  }
  // A record carries the handle's position in the firmware's buffer, the
  // index Tessaly prints for a partition handle.
  for (UINTN HandleIndex = 0; HandleIndex < HandleCount; HandleIndex++) {
    void *Interface = nullptr;
    Status = gBS->HandleProtocol(Handles[HandleIndex], PathProtocol, &Interface);
    if (EFI_ERROR(Status) || Interface == nullptr) {
      continue;
    }
    // A path a probe made malformed on purpose is Tessaly's to convert, never
    // the firmware's.
    void *Marker = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[HandleIndex], &E2E_MALFORMED_PATH_MARKER_GUID, &Marker))) {
      continue;
    }
    ReportPath(Section, HandleIndex, static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface), FirmwareText);
  }
  if (Handles != nullptr) {
    gBS->FreePool(Handles);
  }
}

// The launcher's own volume's path with \Tessaly.efi appended, from pool.
EFI_DEVICE_PATH_PROTOCOL *TargetPath(EFI_HANDLE ImageHandle) {
  void *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  UINTN DeviceSize = WellFormedPathSize(static_cast<const UINT8 *>(Interface), MAX_PATH_BYTES);
  if (DeviceSize == 0) {
    return nullptr;
  }
  UINTN PrefixSize = DeviceSize - NODE_HEADER_BYTES;
  UINTN FileNodeSize = NODE_HEADER_BYTES + sizeof(TARGET_FILE);
  UINTN Size = PrefixSize + FileNodeSize + NODE_HEADER_BYTES;
  void *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, Size, &Buffer))) {
    return nullptr;
  }
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  CopyMem(Bytes, Interface, PrefixSize);
  UINT8 *File = Bytes + PrefixSize;
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  File[2] = static_cast<UINT8>(FileNodeSize & 0xFF);
  File[3] = static_cast<UINT8>(FileNodeSize >> 8);
  CopyMem(File + NODE_HEADER_BYTES, TARGET_FILE, sizeof(TARGET_FILE));
  UINT8 *End = File + FileNodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = static_cast<UINT8>(NODE_HEADER_BYTES);
  End[3] = 0;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
}

// The Secure Boot state, from two of the global variables (UEFI 2.10,
// section 3.3): SecureBoot (1 when images are verified) and SetupMode (1
// while no platform key is enrolled). For each, GetVariable's status as
// <NAME>-STATUS and, when it read one byte, that byte as <NAME>; a firmware
// without Secure Boot may have neither (EFI_NOT_FOUND).
void ReportSecureBootVariable(const CHAR16 *Name, const char *Key, const char *StatusKey) {
  UINT8 Data[8] = {};
  UINTN Size = sizeof(Data);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gST->RuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Attributes, &Size, Data);
  Value(StatusKey, Status);
  if (!EFI_ERROR(Status) && Size == 1) {
    Value(Key, Data[0]);
  }
}

void ReportSecureBoot() {
  ReportSecureBootVariable(u"SecureBoot", "SECURE-BOOT", "SECURE-BOOT-STATUS");
  ReportSecureBootVariable(u"SetupMode", "SETUP-MODE", "SETUP-MODE-STATUS");
}

// Loads and starts Tessaly with the capture in place, and reports what it
// returned and what it left in the system table.
void RunTessaly(EFI_HANDLE ImageHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = TargetPath(ImageHandle);
  Value("TARGET-PATH", Path != nullptr ? 1 : 0);
  if (Path == nullptr) {
    return;
  }
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, ImageHandle, Path, nullptr, 0, &Child);
  gBS->FreePool(Path);
  Value("LOAD-STATUS", Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  // Where the firmware put Tessaly: away from the address it was linked at,
  // its run shows that its base relocations were right.
  void *Loaded = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Loaded)) && Loaded != nullptr) {
    Value("IMAGE-BASE", reinterpret_cast<UINTN>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded)->ImageBase));
  }
  if (!InstallCapture()) {
    Value("CAPTURE-INSTALLED", 0);
    return;
  }
  Value("CAPTURE-INSTALLED", 1);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OriginalStdErr = gST->StdErr;
  EFI_HANDLE OriginalStdErrHandle = gST->StandardErrorHandle;
  EFI_HANDLE OriginalConOutHandle = gST->ConsoleOutHandle;
  gST->ConOut = &gCapture.Protocol;
  RefreshSystemTableCrc();
  UINT32 Crc = 0;
  bool CrcValid = ComputeSystemTableCrc(&Crc) && Crc == gST->Hdr.CRC32;
  Value("CRC-VALID-AT-START", CrcValid ? 1 : 0);

  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = gBS->StartImage(Child, &ExitDataSize, &ExitData);

  // Read everything before the console is restored.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOutAfter = gST->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErrAfter = gST->StdErr;
  EFI_HANDLE StdErrHandleAfter = gST->StandardErrorHandle;
  EFI_HANDLE ConOutHandleAfter = gST->ConsoleOutHandle;
  UINT32 StoredCrc = gST->Hdr.CRC32;
  UINT32 ComputedCrc = 0;
  CrcValid = ComputeSystemTableCrc(&ComputedCrc) && ComputedCrc == StoredCrc;

  gST->ConOut = gCapture.Original;
  gST->StdErr = OriginalStdErr;
  RefreshSystemTableCrc();

  Value("START-STATUS", Status);
  Value("EXIT-DATA-SIZE", ExitDataSize);
  Value("CONOUT-UNCHANGED", ConOutAfter == &gCapture.Protocol ? 1 : 0);
  Value("STDERR-RESTORED", StdErrAfter == OriginalStdErr ? 1 : 0);
  Value("STDERR-HANDLE-UNCHANGED", StdErrHandleAfter == OriginalStdErrHandle ? 1 : 0);
  Value("CONOUT-HANDLE-UNCHANGED", ConOutHandleAfter == OriginalConOutHandle ? 1 : 0);
  Value("CRC-STORED", StoredCrc);
  Value("CRC-COMPUTED", ComputedCrc);
  Value("CRC-VALID", CrcValid ? 1 : 0);
  Value("CAPTURE-OVERFLOW", gCapture.Overflow);
  Value("CAPTURE-FOREIGN-THIS", gCapture.ForeignThis);
  Value("CAPTURE-NULL-STRINGS", gCapture.NullStrings);
  Value("CAPTURE-OTHER-SLOTS", gCapture.OtherSlotCalls);
  Value("CAPTURE-CALLS", gCapture.CallCount);
  Value("CAPTURE-UNITS", gCapture.UnitCount);
  UINTN Start = 0;
  for (UINTN Call = 0; Call < gCapture.CallCount; Call++) {
    UINTN End = gCapture.CallEnds[Call];
    Text("CALL", gCapture.Units + Start, End - Start);
    Start = End;
  }
  if (ExitData != nullptr) {
    gBS->FreePool(ExitData);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI LauncherEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BeginRecords(ImageHandle, SystemTable);
  ReportSecureBoot();
  RunTessaly(ImageHandle);

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText = FirmwareConverter();
  ReportPaths("P", ByProtocol, &EFI_PARTITION_INFO_PROTOCOL_GUID, &EFI_DEVICE_PATH_PROTOCOL_GUID, FirmwareText);
  ReportPaths("A", AllHandles, nullptr, &EFI_DEVICE_PATH_PROTOCOL_GUID, FirmwareText);
  ReportPaths("L", ByProtocol, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
              &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, FirmwareText);

  EndRecords();
  PowerOff();
  return EFI_SUCCESS;
}
