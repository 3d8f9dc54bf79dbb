// The partition tables of a disk image or ISO file, or of a block device,
// read on the host from the file or device itself (read-only): the legacy
// or protective MBR with its chain of extended boot records, the GPT header
// and entry array (the primary, or the backup when the primary fails its
// checks), and the El Torito boot catalogue with the MBR partitions of the
// disks its entries emulate.
//
// Every read is bounded by the file's size and by the caps below; a table
// that is cut short, loops or claims absurd sizes gives a note and stops the
// reading there, never an unbounded read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The expected HD() or CDROM() node of a partition's device path, as our
// converter writes its arguments.
struct MEDIA_NODE {
  enum KIND { NONE, HARD_DRIVE, CD_ROM } Kind = NONE;
  std::string Number;     // HD: decimal partition number; CDROM: hex boot entry
  std::string Format;     // HD: "MBR" or "GPT"
  std::string Signature;  // HD: "0x%08X" (MBR) or the GUID (GPT)
  std::string Start;      // hex LBA (CDROM: RBA)
  std::string Size;       // hex count of blocks (CDROM: as the firmware gives it, below)
  // Where Size follows a firmware's quirk rather than UEFI's rule, what the
  // quirk is: said after a difference in the size, so that a firmware that
  // follows the rule sees why it is called wrong.
  std::string SizeHint;
};

// One field of a partition-information record as Tessaly prints it: its
// label without the "MBR - "/"GPT - " prefix, and its value text.
struct RECORD_FIELD {
  std::string Name;
  std::string Text;
};

enum class PARTITION_KIND { GPT_ENTRY, MBR_PRIMARY, MBR_LOGICAL, EL_TORITO_ENTRY };

struct PARTITION {
  PARTITION_KIND Kind = PARTITION_KIND::GPT_ENTRY;
  // GPT: the entry's index, from 1; MBR: 1 to 4 for a primary partition and
  // 5 on for the logical ones in chain order; El Torito: the boot entry,
  // 0 for the initial one.
  uint32_t Number = 0;
  // Absolute, in the disk's blocks; for a partition of the disk that an El
  // Torito entry emulates, in that disk's 512-byte sectors from its start,
  // as its HD() node gives them.
  uint64_t Start = 0;
  uint64_t Blocks = 0;
  bool System = false;  // an EFI system partition by its type
  // The record the firmware must report: its type, and its fields as
  // Tessaly prints them (empty for El Torito, whose record is all zeros).
  uint32_t RecordType = 0;
  std::vector<RECORD_FIELD> Fields;
  // The HD()/CDROM() node that names it, and the node before it: for a
  // logical partition its extended partition's HD(), for a partition of an
  // El Torito entry's emulated disk (an MBR primary partition there) the
  // entry's CDROM(); else none.
  MEDIA_NODE Node;
  MEDIA_NODE Parent;
  // An MBR logical partition's record as UEFI defines it holds StartingLBA
  // relative to its EBR; this is the absolute value, to name the other
  // reading when a firmware reports it.
  uint64_t AbsoluteStart = 0;
  // Why UEFI's rules make this partition invalid; empty when they do not.
  std::string Invalid;

  // "GPT entry 2", "MBR logical 6", "El Torito entry 0", "MBR primary 1 in
  // El Torito entry 0".
  std::string Name() const;
};

enum class TABLE_KIND { NONE, MBR, GPT, EL_TORITO };

// What a disk argument says of how the machine had the image attached:
// its bus, and whether as a CD or as a disk (AS_FOUND: by its content).
enum class DISK_MEDIUM { AS_FOUND, DISK, CD };

struct DISK {
  std::string Path;  // as given, without the prefixes
  std::string Name;  // as the lines name it
  std::string Bus;   // "nvme", "usb", "sata" or "scsi"; empty when not given
  DISK_MEDIUM Medium = DISK_MEDIUM::AS_FOUND;
  TABLE_KIND Kind = TABLE_KIND::NONE;
  uint32_t BlockSize = 512;
  uint64_t Bytes = 0;
  uint64_t BlockCount = 0;
  std::string MbrSignature;  // "0x%08X" for an MBR disk
  // What was read, and everything that stopped or limited the reading.
  std::string Summary;
  std::vector<std::string> Notes;
  std::vector<PARTITION> Partitions;
};

// Reads the tables of the file or block device at Path into Disk
// (Disk.Name, Disk.Bus and Disk.Medium are left alone). A file's blocks are
// as scripts/run.sh attaches it (2048 bytes for ISO 9660, 4096 for a GPT
// found at byte 4096, else 512), a device's the logical block size it
// reports. With Medium DISK an ISO 9660 file (a hybrid one, also an MBR
// disk) is read as a disk; with CD a file must hold ISO 9660. False, with
// Error set, when Path cannot be opened or read at all, is neither a
// regular file nor a block device (a FIFO is refused without waiting for a
// writer) or is no CD when Medium says one; a damaged or missing table is a
// note in Disk, not an error.
bool ReadDiskTables(const std::string &Path, DISK &Disk, std::string &Error,
                    DISK_MEDIUM Medium = DISK_MEDIUM::AS_FOUND);

// Splits a disk argument into Disk.Bus, Disk.Medium and the path it returns.
// Up to two prefixes may come before the path, in either order: a bus
// (nvme:, usb:, sata:, scsi:) and a medium (cd:, disk:), as scripts/run.sh
// takes them in IMAGES and make check passes them on. Only those words are
// prefixes, so "a:b.img" and "/dev/sda" are paths as they stand, and
// "./usb:b.img" reaches a file whose name begins with one. False, with
// Error set, for two buses, two media or no path after the prefixes.
bool ParseDiskArgument(const std::string &Argument, DISK &Disk, std::string &Path, std::string &Error);

// How the image line names where the run attached a disk: "on usb as a
// disk", "as a CD"; empty when the argument said neither.
std::string AttachedText(const DISK &Disk);

// The caps on what one image's tables may make the reader read.
// Entries past MAX_GPT_ENTRY_ARRAY_BYTES are not read as partitions, but the
// entry array's CRC32 is checked over all of it.
inline constexpr uint64_t MAX_GPT_ENTRY_ARRAY_BYTES = 4u << 20;  // 32768 entries of 128 bytes
inline constexpr uint32_t MAX_LOGICAL_PARTITIONS = 256;
inline constexpr uint32_t MAX_CATALOGUE_SECTORS = 16;

// The CRC-32 of UEFI's tables (IEEE 802.3, as CalculateCrc32 computes it).
uint32_t Crc32(const uint8_t *Data, uint64_t Size);
// The same a piece at a time: State starts as CRC32_START, each piece
// updates it, and the CRC is the last State ^ CRC32_START.
inline constexpr uint32_t CRC32_START = 0xFFFFFFFFu;
uint32_t Crc32Update(uint32_t State, const uint8_t *Data, uint64_t Size);

// Text helpers shared with the report reader and the check.
std::string Hex(uint64_t Value, int Digits = 0);
std::string GuidText(const uint8_t *Bytes);
// UCS-2 units as the decoder writes them: each unit as UTF-8 of one to three
// bytes, a surrogate as its own three.
std::string Utf8Units(const uint16_t *Units, size_t Count);
