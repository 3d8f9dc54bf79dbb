// The protocols the program and its test images use (UEFI 2.10, sections
// 9.1, 10.2, 10.6, 12.3, 12.4, 13.4, 13.5 and 13.18; UEFI Shell 2.2,
// section 2.3). Declarations only.
#pragma once

#include "uefi/UefiBase.h"

// Simple text input (12.3.1).

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(offsetof(EFI_INPUT_KEY, UnicodeChar) == 2);
static_assert(sizeof(EFI_INPUT_KEY) == 4);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                                EFI_INPUT_KEY *Key);

// WaitForKey is an event the firmware signals while a key is waiting; a
// key still has to be taken with ReadKeyStroke.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  void *Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == ByPointerWidth(0x08, 0x04));
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == ByPointerWidth(0x10, 0x08));
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == ByPointerWidth(24, 12));

// Simple text output (12.4.1).

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_TEXT_STRING = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             const CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  void *Reset;
  EFI_TEXT_STRING OutputString;
  void *TestString;
  void *QueryMode;
  void *SetMode;
  void *SetAttribute;
  void *ClearScreen;
  void *SetCursorPosition;
  void *EnableCursor;
  void *Mode;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == ByPointerWidth(0x08, 0x04));
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == ByPointerWidth(0x48, 0x24));
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == ByPointerWidth(80, 40));

// Device path (10.2).

// The interface is the first node of the path. Nodes are byte-packed and may
// sit at any address: read their fields with byte copies.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);

// Node types and subtypes read in more than one place (UEFI 2.10, 10.3.1
// and 10.3.5).
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

// Device path to text (10.6.2.1).

using EFI_DEVICE_PATH_TO_TEXT_PATH = CHAR16 *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        BOOLEAN DisplayOnly,
                                                        BOOLEAN AllowShortcuts);

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
};
static_assert(offsetof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, ConvertDevicePathToText) == ByPointerWidth(0x08, 0x04));
static_assert(sizeof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == ByPointerWidth(16, 8));

inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID = {
    0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};

// Loaded image (9.1.1).

struct EFI_SYSTEM_TABLE;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  void *Reserved;
  UINT32 LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  void *Unload;
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == ByPointerWidth(0x18, 0x0C));
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == ByPointerWidth(0x20, 0x10));
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == ByPointerWidth(0x40, 0x20));
// On 32-bit, ImageSize (a UINT64) is aligned to 8 after the 4-byte ImageBase.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == ByPointerWidth(0x48, 0x28));
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == ByPointerWidth(96, 64));

inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Partition information (13.18).

inline constexpr UINT32 PARTITION_TYPE_OTHER = 0x00;
inline constexpr UINT32 PARTITION_TYPE_MBR = 0x01;
inline constexpr UINT32 PARTITION_TYPE_GPT = 0x02;

// The record is packed and owned by the partition driver, which may place it
// at any address. The program reads it through these offsets with byte
// copies; the structure exists to document and check the layout.
#pragma pack(push, 1)
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};

struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};

struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
    UINT8 Raw[128];
  } Info;
};
#pragma pack(pop)
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);
static_assert(offsetof(MBR_PARTITION_RECORD, StartingLBA) == 8);
static_assert(offsetof(MBR_PARTITION_RECORD, SizeInLBA) == 12);
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);
static_assert(offsetof(EFI_PARTITION_ENTRY, UniquePartitionGUID) == 16);
static_assert(offsetof(EFI_PARTITION_ENTRY, StartingLBA) == 32);
static_assert(offsetof(EFI_PARTITION_ENTRY, EndingLBA) == 40);
static_assert(offsetof(EFI_PARTITION_ENTRY, Attributes) == 48);
static_assert(offsetof(EFI_PARTITION_ENTRY, PartitionName) == 56);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Type) == 4);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, System) == 8);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Reserved) == 9);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Info) == 16);
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);

inline constexpr EFI_GUID EFI_PARTITION_INFO_PROTOCOL_GUID = {
    0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}};

// Simple file system and file (13.4, 13.5).

struct EFI_FILE_PROTOCOL;

using EFI_FILE_OPEN = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                           const CHAR16 *FileName, UINT64 OpenMode,
                                           UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                            const void *Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);

// Close always closes the handle, and Delete closes it too, whatever
// either answers.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  void *Read;
  EFI_FILE_WRITE Write;
  void *GetPosition;
  void *SetPosition;
  void *GetInfo;
  void *SetInfo;
  EFI_FILE_FLUSH Flush;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == ByPointerWidth(0x10, 0x0C));
static_assert(offsetof(EFI_FILE_PROTOCOL, Delete) == ByPointerWidth(0x18, 0x10));
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == ByPointerWidth(0x28, 0x18));
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == ByPointerWidth(0x50, 0x2C));
static_assert(sizeof(EFI_FILE_PROTOCOL) == ByPointerWidth(0x58, 0x30));

inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

using EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME =
    EFI_STATUS(EFIAPI *)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08);
// UINT64 is aligned to 8 on the 32-bit machines too.
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Shell parameters (UEFI Shell 2.2, 2.3). A shell installs it on the image
// handle of every application it starts; only its presence is read here.
inline constexpr EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};
