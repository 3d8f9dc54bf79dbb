// The system table and the service tables (UEFI 2.10, sections 4.2 to 4.5).
// Only the slots somebody calls carry a full type; every other slot keeps
// its place as an opaque pointer. Declarations only.
#pragma once

#include "uefi/UefiBase.h"
#include "uefi/UefiProtocols.h"

// Describes in memory layout the tables that firmware hands to an image, so that a call through a
// member reaches the right firmware entry. Control starts at the system table, whose pointers lead
// to the console protocols, the boot services and the runtime services; the service tables are
// flat arrays of function pointers behind a common 24-byte header. A member's position is its
// meaning, so a slot may change its type but not its place or size. The assertions below pin
// offsets and sizes for both pointer widths and stop the build when a member is added, dropped or
// moved across them.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;  // of the whole table, this header included
  // Computed over HeaderSize bytes with this field itself counted as zero, so a check has to clear
  // it in a copy, or feed zeros in its place, before comparing.
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12);
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 16);
// No member depends on the pointer width, so the first slot after the header lies at 0x18 on
// 64-bit and 32-bit machines alike.
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42;

// Boot services (4.4).

using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI *)(void *Buffer);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 void **Interface);
using EFI_LOCATE_HANDLE_BUFFER = EFI_STATUS(EFIAPI *)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                      const EFI_GUID *Protocol, void *SearchKey,
                                                      UINTN *NoHandles, EFI_HANDLE **Buffer);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI *)(const EFI_GUID *Protocol, void *Registration,
                                                 void **Interface);
using EFI_CALCULATE_CRC32 = EFI_STATUS(EFIAPI *)(const void *Data, UINTN DataSize, UINT32 *Crc32);
using EFI_IMAGE_LOAD = EFI_STATUS(EFIAPI *)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                            const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            void *SourceBuffer, UINTN SourceSize,
                                            EFI_HANDLE *ImageHandle);
using EFI_IMAGE_START = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                             CHAR16 **ExitData);
using EFI_SET_WATCHDOG_TIMER = EFI_STATUS(EFIAPI *)(UINTN Timeout, UINT64 WatchdogCode,
                                                    UINTN DataSize, CHAR16 *WatchdogData);
using EFI_EVENT_NOTIFY = void(EFIAPI *)(EFI_EVENT Event, void *Context);
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl,
                                              EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                              EFI_EVENT *Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI *)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                           UINT64 TriggerTime);
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI *)(UINTN NumberOfEvents, EFI_EVENT *Event,
                                                UINTN *Index);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);
using EFI_INSTALL_PROTOCOL_INTERFACE = EFI_STATUS(EFIAPI *)(EFI_HANDLE *Handle,
                                                            const EFI_GUID *Protocol,
                                                            UINT32 InterfaceType, void *Interface);

// After the header come 44 pointer-sized slots, so slot N, counted from 0, lies at 24 + N * 8 on
// 64-bit and 24 + N * 4 on 32-bit. To call a slot that is still void *, give it a function pointer
// type with EFIAPI in the same place and add an offset assertion for it.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL;
  void *RestoreTPL;
  void *AllocatePages;
  void *FreePages;
  void *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  // TriggerTime counts units of 100 ns, so one second is 10,000,000.
  EFI_SET_TIMER SetTimer;
  // Must be called at TPL_APPLICATION; at a higher priority level the firmware answers
  // EFI_UNSUPPORTED.
  EFI_WAIT_FOR_EVENT WaitForEvent;
  void *SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  void *CheckEvent;
  // Handle is passed by address because a null handle in it asks the firmware to create a new one
  // and store it there.
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  void *ReinstallProtocolInterface;
  void *UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Takes up a slot like its neighbours: without it LoadImage and the slots after it would move up
  // by one pointer, and calls would land in the wrong service.
  void *Reserved;
  void *RegisterProtocolNotify;
  void *LocateHandle;
  void *LocateDevicePath;
  void *InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  void *Exit;
  void *UnloadImage;
  void *ExitBootServices;
  void *GetNextMonotonicCount;
  void *Stall;
  // Timeout is in seconds, and 0 turns the watchdog off.
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  void *ConnectController;
  void *DisconnectController;
  void *OpenProtocol;
  void *CloseProtocol;
  void *OpenProtocolInformation;
  void *ProtocolsPerHandle;
  // The firmware allocates the handle array from pool and the caller owns it afterwards, to be
  // released with FreePool.
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  void *InstallMultipleProtocolInterfaces;
  void *UninstallMultipleProtocolInterfaces;
  EFI_CALCULATE_CRC32 CalculateCrc32;
  void *CopyMem;
  void *SetMem;
  void *CreateEventEx;
};
// Five slots precede this one: 24 + 5 * 8 = 0x40 on 64-bit, 24 + 5 * 4 = 0x2C on 32-bit.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == ByPointerWidth(0x040, 0x02C));
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == ByPointerWidth(0x048, 0x030));
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == ByPointerWidth(0x050, 0x034));
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == ByPointerWidth(0x058, 0x038));
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == ByPointerWidth(0x060, 0x03C));
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == ByPointerWidth(0x070, 0x044));
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == ByPointerWidth(0x080, 0x04C));
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == ByPointerWidth(0x098, 0x058));
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == ByPointerWidth(0x0C8, 0x070));
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == ByPointerWidth(0x0D0, 0x074));
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == ByPointerWidth(0x100, 0x08C));
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == ByPointerWidth(0x138, 0x0A8));
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == ByPointerWidth(0x140, 0x0AC));
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == ByPointerWidth(0x158, 0x0B8));
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == ByPointerWidth(0x170, 0x0C4));
// 24 + 44 * 8 = 0x178 and 24 + 44 * 4 = 0xC8. The total also catches a slot lost or added after
// the last offset checked.
static_assert(sizeof(EFI_BOOT_SERVICES) == ByPointerWidth(0x178, 0x0C8));

// Runtime services (4.5).

struct EFI_TIME {
  UINT16 Year;  // 1900 to 9999
  UINT8 Month;  // 1 to 12
  UINT8 Day;    // 1 to 31
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Fills byte 7, which alignment would leave empty anyway, so that Nanosecond starts at 8.
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Signed minutes of offset from UTC; 2047 means that no zone is given, so it must not enter any
  // arithmetic.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(offsetof(EFI_TIME, Nanosecond) == 8);
static_assert(sizeof(EFI_TIME) == 16);

// The clock's capabilities are not asked for: the pointer may be null.
using EFI_GET_TIME = EFI_STATUS(EFIAPI *)(EFI_TIME *Time, void *Capabilities);
using EFI_RESET_SYSTEM = void(EFIAPI *)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                        UINTN DataSize, const void *ResetData);
// Attributes and Data may be null; with Data null, a variable that exists
// answers EFI_BUFFER_TOO_SMALL and its size in DataSize (8.2.1).
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI *)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                              UINT32 *Attributes, UINTN *DataSize, void *Data);

// The vendor GUID of the variables the standard defines (3.3), among them
// SecureBoot and SetupMode.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE_GUID = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Laid out like the boot services, with 14 slots after the header. These services stay callable
// after boot services have ended.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  void *SetTime;
  void *GetWakeupTime;
  void *SetWakeupTime;
  void *SetVirtualAddressMap;
  void *ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  void *GetNextVariableName;
  void *SetVariable;
  void *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  void *UpdateCapsule;
  void *QueryCapsuleCapabilities;
  void *QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
// Slot 6, counted from 0: 24 + 6 * 8 = 0x48 and 24 + 6 * 4 = 0x30.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == ByPointerWidth(0x48, 0x30));
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == ByPointerWidth(0x68, 0x40));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == ByPointerWidth(0x88, 0x50));

// System table (4.3).

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes wide on both machines, so on 64-bit the compiler adds 4 bytes of padding to align
  // the handle after it: this field is at 0x20 and ConsoleInHandle at 0x28. On 32-bit there is no
  // gap.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Counts the entries of the array that ConfigurationTable points to, not bytes.
  UINTN NumberOfTableEntries;
  void *ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == ByPointerWidth(0x20, 0x1C));
// The padding after FirmwareRevision shows here: 0x20 + 4 + 4 + 8 = 0x30 on 64-bit, against 0x1C +
// 4 + 4 = 0x24 on 32-bit.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == ByPointerWidth(0x30, 0x24));
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == ByPointerWidth(0x40, 0x2C));
static_assert(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == ByPointerWidth(0x48, 0x30));
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == ByPointerWidth(0x50, 0x34));
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == ByPointerWidth(0x58, 0x38));
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == ByPointerWidth(0x60, 0x3C));
static_assert(sizeof(EFI_SYSTEM_TABLE) == ByPointerWidth(120, 72));
