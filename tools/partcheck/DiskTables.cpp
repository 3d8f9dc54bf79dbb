#include "tools/partcheck/DiskTables.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t CD_SECTOR_BYTES = 2048;
constexpr uint32_t GPT_ENTRY_BYTES = 128;
constexpr uint32_t GPT_HEADER_MIN_BYTES = 92;
constexpr uint32_t MBR_RECORDS = 446;
constexpr uint32_t MBR_SIGNATURE = 440;
constexpr uint8_t PROTECTIVE_TYPE = 0xEE;
constexpr uint8_t ESP_TYPE = 0xEF;
constexpr uint32_t PARTITION_INFO_MBR = 1;
constexpr uint32_t PARTITION_INFO_GPT = 2;
constexpr uint32_t PARTITION_INFO_OTHER = 0;

constexpr uint8_t ESP_GUID[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

uint16_t Read16(const uint8_t *Bytes) { return static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8); }
uint32_t Read32(const uint8_t *Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}
uint64_t Read64(const uint8_t *Bytes) {
  return static_cast<uint64_t>(Read32(Bytes)) | static_cast<uint64_t>(Read32(Bytes + 4)) << 32;
}

// The disk or ISO file, or the block device, read with bounded reads only.
// A file is the disk the firmware sees when QEMU attaches it: its size
// rounded up to whole blocks, the bytes past its end zero.
class IMAGE {
 public:
  ~IMAGE() {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }

  // Opens Path read-only. Anything but a regular file or a block device is
  // refused before it is opened, and the open itself never waits (a FIFO
  // that changed places in between opens at once and is refused then).
  bool Open(const std::string &Path, std::string &Error) {
    struct stat Info {};
    if (stat(Path.c_str(), &Info) != 0) {
      Error = Path + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    if (!Refuse(Path, Info, Error)) {
      return false;
    }
    Fd_ = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd_ < 0 || fstat(Fd_, &Info) != 0) {
      Error = Path + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    if (!Refuse(Path, Info, Error)) {
      return false;
    }
    FileBytes_ = static_cast<uint64_t>(Info.st_size);
    if (S_ISBLK(Info.st_mode)) {
      int LogicalBlock = 0;
      uint64_t Bytes = 0;
      if (ioctl(Fd_, BLKSSZGET, &LogicalBlock) != 0 || ioctl(Fd_, BLKGETSIZE64, &Bytes) != 0 || LogicalBlock <= 0) {
        Error = Path + ": its block size and size cannot be read: " + std::strerror(errno);
        return false;
      }
      DeviceBlockSize_ = static_cast<uint32_t>(LogicalBlock);
      FileBytes_ = Bytes;
    }
    DiskBytes_ = FileBytes_;
    uint8_t Byte = 0;
    if (FileBytes_ == 0 || pread(Fd_, &Byte, 1, 0) != 1) {
      Error = Path + (FileBytes_ == 0 ? ": is empty" : std::string(": cannot be read: ") + std::strerror(errno));
      return false;
    }
    return true;
  }

  // The bytes of the file or device, and for a device its logical block
  // size (0 for a file).
  uint64_t FileBytes() const { return FileBytes_; }
  uint32_t DeviceBlockSize() const { return DeviceBlockSize_; }

  // The disk as the firmware sees it: BlockCount blocks of BlockSize bytes,
  // which may reach past the file's end.
  void SetDisk(uint64_t Bytes) { DiskBytes_ = Bytes; }
  uint64_t Size() const { return DiskBytes_; }

  // Count bytes from Offset into Out; false when the disk ends before them
  // (Out then holds what there was). Count is cut to the disk before
  // anything is allocated.
  bool Read(uint64_t Offset, uint64_t Count, std::vector<uint8_t> &Out) const {
    uint64_t Have = Offset < DiskBytes_ ? std::min<uint64_t>(Count, DiskBytes_ - Offset) : 0;
    Out.assign(Have, 0);
    uint64_t InFile = Offset < FileBytes_ ? std::min<uint64_t>(Have, FileBytes_ - Offset) : 0;
    uint64_t Done = 0;
    while (Done < InFile) {
      ssize_t Got = pread(Fd_, Out.data() + Done, InFile - Done, static_cast<off_t>(Offset + Done));
      if (Got <= 0) {
        Out.resize(Done);
        return false;
      }
      Done += static_cast<uint64_t>(Got);
    }
    return Have == Count;
  }

 private:
  static bool Refuse(const std::string &Path, const struct stat &Info, std::string &Error) {
    if (S_ISREG(Info.st_mode) || S_ISBLK(Info.st_mode)) {
      return true;
    }
    const char *What = S_ISDIR(Info.st_mode)    ? "a directory"
                       : S_ISFIFO(Info.st_mode) ? "a FIFO"
                       : S_ISCHR(Info.st_mode)  ? "a character device"
                       : S_ISSOCK(Info.st_mode) ? "a socket"
                                                : "of an unknown kind";
    Error = Path + ": is " + What + ", not a disk image, ISO file or block device";
    return false;
  }

  int Fd_ = -1;
  uint64_t FileBytes_ = 0;
  uint64_t DiskBytes_ = 0;
  uint32_t DeviceBlockSize_ = 0;
};

bool HasBytes(const IMAGE &Image, uint64_t Offset, const char *Text) {
  std::vector<uint8_t> Bytes;
  size_t Length = std::strlen(Text);
  return Image.Read(Offset, Length, Bytes) && std::memcmp(Bytes.data(), Text, Length) == 0;
}

std::string Decimal(uint64_t Value) { return std::to_string(Value); }

// The last block of a partition of at least one block. Start + Blocks may
// be 2^64 (a GPT entry ending at LBA 2^64 - 1), so no test adds them.
uint64_t LastBlock(const PARTITION &Partition) { return Partition.Start + (Partition.Blocks - 1); }

bool Overlap(const PARTITION &A, const PARTITION &B) {
  return A.Blocks != 0 && B.Blocks != 0 && A.Start <= LastBlock(B) && B.Start <= LastBlock(A);
}

// --- MBR ---------------------------------------------------------------------

bool IsExtended(uint8_t Type) { return Type == 0x05 || Type == 0x0F; }

// The ten fields of a legacy MBR partition record as Tessaly prints them.
std::vector<RECORD_FIELD> MbrFields(const uint8_t *Record, uint32_t StartingLba) {
  static constexpr const char *NAMES[] = {"BootIndicator", "StartHead", "StartSector", "StartTrack",
                                          "OSIndicator",   "EndHead",   "EndSector",   "EndTrack"};
  std::vector<RECORD_FIELD> Fields;
  for (int Index = 0; Index < 8; Index++) {
    Fields.push_back({NAMES[Index], Hex(Record[Index])});
  }
  Fields.push_back({"StartingLBA", Hex(StartingLba, 8)});
  Fields.push_back({"SizeInLBA", Hex(Read32(Record + 12), 8)});
  return Fields;
}

MEDIA_NODE HardDriveNode(uint32_t Number, const char *Format, const std::string &Signature, uint64_t Start,
                         uint64_t Blocks) {
  MEDIA_NODE Node;
  Node.Kind = MEDIA_NODE::HARD_DRIVE;
  Node.Number = Decimal(Number);
  Node.Format = Format;
  Node.Signature = Signature;
  Node.Start = Hex(Start);
  Node.Size = Hex(Blocks);
  return Node;
}

// The logical partitions in the extended partition Extended: each EBR's first
// record is a logical partition, its StartingLBA relative to that EBR; its
// second record links to the next EBR, relative to the extended partition's
// start. The chain stops at a loop, a link outside the extended partition, an
// EBR past the end of the file or without its signature, or the cap.
void ReadLogicalPartitions(const IMAGE &Image, DISK &Disk, const PARTITION &Extended,
                           std::vector<PARTITION> &Logical) {
  std::vector<uint64_t> Visited;
  uint64_t Ebr = Extended.Start;
  uint32_t ChainIndex = 0;
  std::vector<uint8_t> Sector;
  const std::string Where = Extended.Name();
  while (true) {
    if (std::find(Visited.begin(), Visited.end(), Ebr) != Visited.end()) {
      Disk.Notes.push_back("the EBR chain in " + Where + " loops back to LBA " + Hex(Ebr) +
                           "; reading stops there");
      return;
    }
    if (Visited.size() == MAX_LOGICAL_PARTITIONS) {
      Disk.Notes.push_back("the EBR chain in " + Where + " has more than " + Decimal(MAX_LOGICAL_PARTITIONS) +
                           " records; reading stops at the cap");
      return;
    }
    Visited.push_back(Ebr);
    // An EBR is the first 512 bytes of its block, whatever the block size.
    if (!Image.Read(Ebr * Disk.BlockSize, SECTOR_BYTES, Sector)) {
      Disk.Notes.push_back("the EBR at LBA " + Hex(Ebr) + " in " + Where +
                           " lies past the end of the image; reading stops there");
      return;
    }
    if (Sector[510] != 0x55 || Sector[511] != 0xAA) {
      Disk.Notes.push_back("the EBR at LBA " + Hex(Ebr) + " in " + Where +
                           " has no 0x55AA signature; reading stops there");
      return;
    }
    const uint8_t *Record = Sector.data() + MBR_RECORDS;
    const uint8_t *Link = Record + 16;
    uint32_t RelativeStart = Read32(Record + 8);
    uint32_t Size = Read32(Record + 12);
    if (Record[4] != 0 && Size != 0) {
      PARTITION Partition;
      Partition.Kind = PARTITION_KIND::MBR_LOGICAL;
      Partition.Number = 5 + static_cast<uint32_t>(Logical.size());
      Partition.Start = Ebr + RelativeStart;
      Partition.AbsoluteStart = Partition.Start;
      Partition.Blocks = Size;
      Partition.System = Record[4] == ESP_TYPE;
      Partition.RecordType = PARTITION_INFO_MBR;
      Partition.Fields = MbrFields(Record, RelativeStart);
      // OVMF and AAVMF number logical partitions from 1 in chain order,
      // nested under the extended partition's node, with an absolute start
      // and a zero signature whatever the EBR holds at 0x1B8.
      ChainIndex++;
      Partition.Node = HardDriveNode(ChainIndex, "MBR", Hex(0, 8), Partition.Start, Size);
      Partition.Parent = Extended.Node;
      if (Partition.Start < Extended.Start || LastBlock(Partition) > LastBlock(Extended)) {
        Partition.Invalid = "it does not lie inside " + Where;
      }
      Logical.push_back(Partition);
    }
    uint32_t Next = Read32(Link + 8);
    if (Link[4] == 0 || Read32(Link + 12) == 0) {
      return;
    }
    if (!IsExtended(Link[4])) {
      Disk.Notes.push_back("the EBR at LBA " + Hex(Ebr) + " links with type " + Hex(Link[4]) +
                           ", not an extended type; reading stops there");
      return;
    }
    if (Next >= Extended.Blocks) {
      Disk.Notes.push_back("the EBR at LBA " + Hex(Ebr) + " links to LBA " + Hex(Extended.Start + Next) +
                           ", outside " + Where + "; reading stops there");
      return;
    }
    Ebr = Extended.Start + Next;
  }
}

// The partitions of a legacy MBR's four records, and UEFI's test of them on
// a disk of DiskBlocks blocks: records of type 0 or size 0 are ignored; each
// other one must lie on the disk and overlap no other. Failure says why the
// MBR fails the test (empty when it passes); a failure makes the whole MBR
// invalid.
std::vector<PARTITION> ReadPrimaryRecords(const uint8_t *Sector, const std::string &Signature, uint64_t DiskBlocks,
                                          std::string &Failure) {
  std::vector<PARTITION> Primary;
  for (uint32_t Index = 0; Index < 4; Index++) {
    const uint8_t *Record = Sector + MBR_RECORDS + 16 * Index;
    uint32_t Start = Read32(Record + 8);
    uint32_t Size = Read32(Record + 12);
    if (Record[4] == 0 || Size == 0) {
      continue;
    }
    PARTITION Partition;
    Partition.Kind = PARTITION_KIND::MBR_PRIMARY;
    Partition.Number = Index + 1;
    Partition.Start = Start;
    Partition.AbsoluteStart = Start;
    Partition.Blocks = Size;
    Partition.System = Record[4] == ESP_TYPE;
    Partition.RecordType = PARTITION_INFO_MBR;
    Partition.Fields = MbrFields(Record, Start);
    Partition.Node = HardDriveNode(Index + 1, "MBR", Signature, Start, Size);
    Primary.push_back(Partition);
  }
  Failure.clear();
  for (size_t Index = 0; Index < Primary.size() && Failure.empty(); Index++) {
    if (Primary[Index].Start + Primary[Index].Blocks > DiskBlocks) {
      Failure = Primary[Index].Name() + " runs past the end of the disk (LBA " + Hex(DiskBlocks) + ")";
    }
    for (size_t Other = 0; Other < Index && Failure.empty(); Other++) {
      if (Overlap(Primary[Index], Primary[Other])) {
        Failure = Primary[Index].Name() + " overlaps " + Primary[Other].Name();
      }
    }
  }
  return Primary;
}

void ReadMbr(const IMAGE &Image, const std::vector<uint8_t> &Sector, DISK &Disk) {
  Disk.Kind = TABLE_KIND::MBR;
  Disk.MbrSignature = Hex(Read32(Sector.data() + MBR_SIGNATURE), 8);
  std::string Failure;
  std::vector<PARTITION> Primary = ReadPrimaryRecords(Sector.data(), Disk.MbrSignature, Disk.BlockCount, Failure);

  std::vector<PARTITION> Logical;
  for (const PARTITION &Partition : Primary) {
    Disk.Partitions.push_back(Partition);
    uint8_t Type = Sector[MBR_RECORDS + 16 * (Partition.Number - 1) + 4];
    if (IsExtended(Type) && Failure.empty()) {
      ReadLogicalPartitions(Image, Disk, Partition, Logical);
    }
  }
  // A logical partition must not overlap another one, nor a primary
  // partition other than its extended partition.
  for (size_t Index = 0; Index < Logical.size(); Index++) {
    PARTITION &Partition = Logical[Index];
    for (size_t Other = 0; Other < Index && Partition.Invalid.empty(); Other++) {
      if (Overlap(Partition, Logical[Other])) {
        Partition.Invalid = "it overlaps " + Logical[Other].Name();
      }
    }
    for (const PARTITION &Outer : Primary) {
      if (Partition.Invalid.empty() && Outer.Node.Number != Partition.Parent.Number && Overlap(Partition, Outer)) {
        Partition.Invalid = "it overlaps " + Outer.Name();
      }
    }
    Disk.Partitions.push_back(Partition);
  }
  if (!Failure.empty()) {
    for (PARTITION &Partition : Disk.Partitions) {
      Partition.Invalid = "the MBR is not valid: " + Failure;
    }
  }
  size_t LogicalCount = Logical.size();
  Disk.Summary = "MBR, disk signature " + Disk.MbrSignature + ", " + Decimal(Primary.size()) +
                 " primary and " + Decimal(LogicalCount) + " logical partitions";
  if (!Failure.empty()) {
    Disk.Notes.push_back("the MBR fails UEFI's test: " + Failure);
  }
}

// --- GPT ---------------------------------------------------------------------

struct GPT_HEADER {
  uint64_t Lba = 0;
  uint64_t FirstUsable = 0;
  uint64_t LastUsable = 0;
  uint64_t EntryLba = 0;
  uint32_t EntryCount = 0;
  uint32_t EntrySize = 0;
  std::vector<uint8_t> Entries;  // EntryCount entries, or as many as the cap allows
  uint32_t EntriesRead = 0;
  std::string Cap;  // why fewer entries than EntryCount were read
};

// UEFI's checks of one GPT header and its entry array: the signature, the
// header size, the header CRC32, MyLBA, and the entry array's CRC32. Empty
// when it passes, else what failed.
std::string ReadGptHeader(const IMAGE &Image, const DISK &Disk, uint64_t Lba, GPT_HEADER &Header) {
  std::vector<uint8_t> Block;
  uint32_t BlockSize = Disk.BlockSize;
  if (!Image.Read(Lba * BlockSize, BlockSize, Block)) {
    return "the image ends before it";
  }
  if (std::memcmp(Block.data(), "EFI PART", 8) != 0) {
    return "no \"EFI PART\" signature";
  }
  uint32_t HeaderSize = Read32(Block.data() + 12);
  if (HeaderSize < GPT_HEADER_MIN_BYTES || HeaderSize > BlockSize) {
    return "its HeaderSize " + Hex(HeaderSize) + " is outside 0x5C to the block size";
  }
  uint32_t Stored = Read32(Block.data() + 16);
  std::vector<uint8_t> Copy(Block.begin(), Block.begin() + HeaderSize);
  std::memset(Copy.data() + 16, 0, 4);
  uint32_t Computed = Crc32(Copy.data(), HeaderSize);
  if (Stored != Computed) {
    return "its header CRC32 fails (stored " + Hex(Stored, 8) + ", computed " + Hex(Computed, 8) + ")";
  }
  Header.Lba = Read64(Block.data() + 24);
  if (Header.Lba != Lba) {
    return "its MyLBA is " + Hex(Header.Lba) + ", not " + Hex(Lba);
  }
  Header.FirstUsable = Read64(Block.data() + 40);
  Header.LastUsable = Read64(Block.data() + 48);
  Header.EntryLba = Read64(Block.data() + 72);
  Header.EntryCount = Read32(Block.data() + 80);
  Header.EntrySize = Read32(Block.data() + 84);
  uint32_t ArrayCrc = Read32(Block.data() + 88);
  uint32_t Size = Header.EntrySize;
  if (Size < GPT_ENTRY_BYTES || (Size & (Size - 1)) != 0) {
    return "its SizeOfPartitionEntry " + Hex(Size) + " is not 128 x 2^n";
  }
  uint64_t ArrayBytes = static_cast<uint64_t>(Header.EntryCount) * Size;
  if (Header.EntryLba >= Disk.BlockCount) {
    return "its entry array at LBA " + Hex(Header.EntryLba) + " lies past the end of the image";
  }
  uint64_t ArrayOffset = Header.EntryLba * BlockSize;
  if (ArrayBytes > Image.Size() - ArrayOffset) {
    return "its entry array at LBA " + Hex(Header.EntryLba) + " runs past the end of the image";
  }
  // The CRC32 covers the whole array, read a piece at a time; only the
  // entries within the cap are kept.
  uint64_t Kept = ArrayBytes;
  if (ArrayBytes > MAX_GPT_ENTRY_ARRAY_BYTES) {
    Kept = MAX_GPT_ENTRY_ARRAY_BYTES / Size * Size;
    Header.Cap = "it claims " + Hex(Header.EntryCount) + " entries of " + Hex(Size) + " bytes (" + Hex(ArrayBytes) +
                 " bytes); only the first " + Hex(Kept / Size) + " are read as entries";
  }
  constexpr uint64_t PIECE_BYTES = 1u << 20;
  uint32_t State = CRC32_START;
  std::vector<uint8_t> Piece;
  for (uint64_t Done = 0; Done < ArrayBytes; Done += Piece.size()) {
    if (!Image.Read(ArrayOffset + Done, std::min(PIECE_BYTES, ArrayBytes - Done), Piece) || Piece.empty()) {
      return "its entry array at LBA " + Hex(Header.EntryLba) + " cannot be read";
    }
    State = Crc32Update(State, Piece.data(), Piece.size());
    if (Done < Kept) {
      uint64_t Take = std::min<uint64_t>(Piece.size(), Kept - Done);
      Header.Entries.insert(Header.Entries.end(), Piece.begin(), Piece.begin() + static_cast<std::ptrdiff_t>(Take));
    }
  }
  Header.EntriesRead = static_cast<uint32_t>(Kept / Size);
  uint32_t ArrayComputed = State ^ CRC32_START;
  if (ArrayComputed != ArrayCrc) {
    return "its entry array's CRC32 fails (stored " + Hex(ArrayCrc, 8) + ", computed " + Hex(ArrayComputed, 8) + ")";
  }
  return "";
}

// A partition that overlaps another one is invalid, whether or not the
// other is valid. In order of start, a partition overlaps one before it
// exactly when the furthest end so far reaches it, and one after it exactly
// when the next one starts inside it: one pass after the sort, not every
// pair (a GPT may hold 32,768 entries).
void MarkOverlaps(std::vector<PARTITION> &Partitions, size_t First) {
  std::vector<size_t> Order;
  for (size_t Index = First; Index < Partitions.size(); Index++) {
    if (Partitions[Index].Blocks != 0) {
      Order.push_back(Index);
    }
  }
  std::stable_sort(Order.begin(), Order.end(),
                   [&](size_t A, size_t B) { return Partitions[A].Start < Partitions[B].Start; });
  const PARTITION *Furthest = nullptr;
  for (size_t Place = 0; Place < Order.size(); Place++) {
    PARTITION &Partition = Partitions[Order[Place]];
    const PARTITION *Other = nullptr;
    if (Furthest != nullptr && LastBlock(*Furthest) >= Partition.Start) {
      Other = Furthest;
    } else if (Place + 1 < Order.size() && Partitions[Order[Place + 1]].Start <= LastBlock(Partition)) {
      Other = &Partitions[Order[Place + 1]];
    }
    if (Other != nullptr && Partition.Invalid.empty()) {
      Partition.Invalid = "it overlaps " + Other->Name();
    }
    if (Furthest == nullptr || LastBlock(Partition) > LastBlock(*Furthest)) {
      Furthest = &Partition;
    }
  }
}

void ReadGpt(const IMAGE &Image, DISK &Disk) {
  Disk.Kind = TABLE_KIND::GPT;
  GPT_HEADER Header;
  std::string Used = "primary header at LBA 0x1";
  std::string Primary = ReadGptHeader(Image, Disk, 1, Header);
  if (!Primary.empty()) {
    uint64_t Last = Disk.BlockCount > 2 ? Disk.BlockCount - 1 : 2;
    Header = GPT_HEADER();
    std::string Backup = ReadGptHeader(Image, Disk, Last, Header);
    if (!Backup.empty()) {
      Disk.Kind = TABLE_KIND::NONE;
      Disk.Summary = "protective MBR but no valid GPT";
      Disk.Notes.push_back("the primary GPT header fails UEFI's checks: " + Primary);
      Disk.Notes.push_back("the backup GPT header at LBA " + Hex(Last) + " fails them too: " + Backup);
      return;
    }
    Used = "backup header at LBA " + Hex(Last);
    Disk.Notes.push_back("the primary GPT header fails UEFI's checks: " + Primary + "; the backup header at LBA " +
                         Hex(Last) + " is used");
  }
  if (!Header.Cap.empty()) {
    Disk.Notes.push_back("the GPT header is read with a cap: " + Header.Cap);
  }
  if (Header.LastUsable >= Disk.BlockCount) {
    Disk.Notes.push_back("the GPT header's LastUsableLBA " + Hex(Header.LastUsable) +
                         " lies past the end of the image (LBA " + Hex(Disk.BlockCount) + "): is it cut short?");
  }
  size_t First = Disk.Partitions.size();
  for (uint32_t Index = 0; Index < Header.EntriesRead; Index++) {
    const uint8_t *Entry = Header.Entries.data() + static_cast<uint64_t>(Index) * Header.EntrySize;
    static constexpr uint8_t UNUSED[16] = {};
    if (std::memcmp(Entry, UNUSED, 16) == 0) {
      continue;
    }
    PARTITION Partition;
    Partition.Kind = PARTITION_KIND::GPT_ENTRY;
    Partition.Number = Index + 1;
    uint64_t Start = Read64(Entry + 32);
    uint64_t End = Read64(Entry + 40);
    Partition.Start = Start;
    Partition.AbsoluteStart = Start;
    // No entry's size wraps: one that ends before it starts has none, and
    // one from LBA 0 to 2^64 - 1 is one block short.
    Partition.Blocks = End < Start ? 0 : End - Start == UINT64_MAX ? UINT64_MAX : End - Start + 1;
    Partition.System = std::memcmp(Entry, ESP_GUID, 16) == 0;
    Partition.RecordType = PARTITION_INFO_GPT;
    uint16_t Name[36];
    size_t Length = 0;
    while (Length < 36 && (Name[Length] = Read16(Entry + 56 + 2 * Length)) != 0) {
      Length++;
    }
    Partition.Fields = {{"PartitionTypeGUID", GuidText(Entry)},
                        {"UniquePartitionGUID", GuidText(Entry + 16)},
                        {"StartingLBA", Hex(Start)},
                        {"EndingLBA", Hex(End)},
                        {"Attributes", Hex(Read64(Entry + 48))},
                        {"PartitionName", Utf8Units(Name, Length)}};
    Partition.Node = HardDriveNode(Index + 1, "GPT", GuidText(Entry + 16), Start, Partition.Blocks);
    if (End < Start) {
      Partition.Invalid = "it ends (LBA " + Hex(End) + ") before it starts (LBA " + Hex(Start) + ")";
    } else if (Start < Header.FirstUsable || End > Header.LastUsable) {
      Partition.Invalid = "it lies outside the usable LBAs " + Hex(Header.FirstUsable) + " to " +
                          Hex(Header.LastUsable);
    } else if (End >= Disk.BlockCount) {
      Partition.Invalid = "it runs past the end of the disk (LBA " + Hex(Disk.BlockCount) + ")";
    }
    Disk.Partitions.push_back(std::move(Partition));
  }
  MarkOverlaps(Disk.Partitions, First);
  Disk.Summary = "GPT, " + Used + ", " + Decimal(Header.EntryCount) + " entries of " + Decimal(Header.EntrySize) +
                 " bytes, " + Decimal(Disk.Partitions.size() - First) + " partitions";
}

// --- El Torito ---------------------------------------------------------------

// What the firmware makes of a boot entry's media type and Sector Count
// (virtual sectors of 512 bytes), as OVMF and AAVMF read them. V is the
// volume's size in 2048-byte sectors: the primary volume descriptor's, or
// the medium's when that is smaller.
//   floppy emulation (1, 2, 3): fixed by the type, 1.2, 1.44 or 2.88 MB,
//     whatever the count, never cut at the volume's end;
//   no emulation (0): the count as stored, not converted; 0 or 1 is V - RBA;
//   hard-disk emulation (4): 0 or 1 is V - RBA, else the count rounded up
//     to 2048-byte sectors;
//   the reserved types (5 on): V - RBA, whatever the count.
// V - RBA is computed in 32 bits, so an RBA past V wraps. Nothing is cut at
// the medium's end.
struct EL_TORITO_SIZE {
  uint64_t Node = 0;             // the CDROM() node's size
  uint64_t Blocks = 0;           // the image's 2048-byte sectors
  uint64_t EmulatedSectors = 0;  // the emulated disk's 512-byte sectors; 0 for none
  std::string Hint;
};

EL_TORITO_SIZE ElToritoSize(uint8_t MediaType, uint16_t Count, uint32_t Rba, uint64_t VolumeBlocks) {
  static constexpr uint64_t FLOPPY_SECTORS[] = {600, 720, 1440};
  EL_TORITO_SIZE Size;
  auto RestOfVolume = [&] {
    uint32_t Volume = static_cast<uint32_t>(VolumeBlocks);
    Size.Node = static_cast<uint32_t>(Volume - Rba);
    Size.Blocks = Size.Node;
    if (Rba > Volume) {
      Size.Hint = " (a firmware quirk: OVMF and AAVMF take V - RBA for the rest of the volume in 32 bits, so RBA " +
                  Hex(Rba) + " past the volume's end at sector " + Hex(Volume) + " wraps)";
    }
  };
  if (MediaType >= 1 && MediaType <= 3) {
    Size.Node = FLOPPY_SECTORS[MediaType - 1];
    Size.Blocks = Size.Node;
    Size.EmulatedSectors = Size.Node * 4;
  } else if (MediaType == 0 && Count >= 2) {
    Size.Node = Count;
    Size.Blocks = (Count + 3u) / 4;
    Size.Hint = " (a firmware quirk: OVMF and AAVMF give the catalogue's count of 512-byte sectors unconverted; "
                "in the medium's 2048-byte sectors it is " + Hex(Size.Blocks) + ")";
  } else if (MediaType == 4 && Count >= 2) {
    Size.Node = (Count + 3u) / 4;
    Size.Blocks = Size.Node;
    Size.EmulatedSectors = Size.Node * 4;
  } else {
    RestOfVolume();
    Size.EmulatedSectors = MediaType == 4 ? Size.Node * 4 : 0;
  }
  return Size;
}

// The partitions of the disk that an El Torito entry emulates (hard-disk or
// floppy emulation): the MBR in the image's first 512 bytes, when it passes
// UEFI's test on a disk of the emulated size. Each is a partition of its own
// under the entry's CDROM() node, with the emulated disk's MBR signature.
void ReadEmulatedDisk(const IMAGE &Image, DISK &Disk, const PARTITION &Entry, uint64_t EmulatedSectors) {
  std::vector<uint8_t> Sector;
  if (!Image.Read(Entry.Start * CD_SECTOR_BYTES, SECTOR_BYTES, Sector) || Sector[510] != 0x55 ||
      Sector[511] != 0xAA) {
    return;
  }
  std::string Failure;
  std::vector<PARTITION> Inner =
      ReadPrimaryRecords(Sector.data(), Hex(Read32(Sector.data() + MBR_SIGNATURE), 8), EmulatedSectors, Failure);
  if (Inner.empty()) {
    return;
  }
  if (!Failure.empty()) {
    Disk.Notes.push_back(Entry.Name() + " emulates a disk whose MBR fails UEFI's test: " + Failure +
                         "; none of its partitions is expected");
    return;
  }
  for (PARTITION &Partition : Inner) {
    Partition.Parent = Entry.Node;
    Disk.Partitions.push_back(Partition);
  }
}

// The boot catalogue named by the Boot Record Volume Descriptor at sector 17:
// the validation entry, the initial entry (boot entry 0), then section headers
// each followed by its entries (boot entries 1 on, in catalogue order;
// extension records are not entries).
void ReadElTorito(const IMAGE &Image, DISK &Disk) {
  Disk.Kind = TABLE_KIND::EL_TORITO;
  Disk.Summary = "ISO 9660 without an El Torito boot catalogue";
  std::vector<uint8_t> Sector;
  if (!Image.Read(17 * CD_SECTOR_BYTES, CD_SECTOR_BYTES, Sector) || Sector[0] != 0 ||
      std::memcmp(Sector.data() + 1, "CD001", 5) != 0 ||
      std::memcmp(Sector.data() + 7, "EL TORITO SPECIFICATION", 23) != 0) {
    return;
  }
  uint32_t Catalogue = Read32(Sector.data() + 0x47);
  std::vector<uint8_t> Primary;
  uint64_t VolumeBlocks = Disk.BlockCount;
  if (Image.Read(16 * CD_SECTOR_BYTES, CD_SECTOR_BYTES, Primary) && Primary[0] == 1) {
    VolumeBlocks = std::min<uint64_t>(VolumeBlocks, Read32(Primary.data() + 80));
  }
  Disk.Summary = "El Torito boot catalogue at sector " + Hex(Catalogue);
  std::vector<uint8_t> Entries;
  bool Whole = Image.Read(static_cast<uint64_t>(Catalogue) * CD_SECTOR_BYTES,
                          MAX_CATALOGUE_SECTORS * CD_SECTOR_BYTES, Entries);
  uint64_t Available = Catalogue < Disk.BlockCount ? (Disk.BlockCount - Catalogue) * CD_SECTOR_BYTES : 0;
  uint64_t Limit = Whole ? Entries.size() : std::min<uint64_t>(Entries.size(), Available);
  if (Limit < 64) {
    Disk.Notes.push_back("the boot catalogue at sector " + Hex(Catalogue) + " lies past the end of the image");
    return;
  }
  const uint8_t *Validation = Entries.data();
  uint16_t Sum = 0;
  for (int Index = 0; Index < 32; Index += 2) {
    Sum = static_cast<uint16_t>(Sum + Read16(Validation + Index));
  }
  if (Validation[0] != 1 || Validation[30] != 0x55 || Validation[31] != 0xAA || Sum != 0) {
    Disk.Notes.push_back("the boot catalogue's validation entry is broken (header " + Hex(Validation[0]) +
                         ", key " + Hex(Validation[30]) + " " + Hex(Validation[31]) + ", checksum sum " + Hex(Sum) +
                         "); no entry is read");
    return;
  }

  uint32_t BootEntry = 0;
  auto AddEntry = [&](const uint8_t *Entry) {
    PARTITION Partition;
    Partition.Kind = PARTITION_KIND::EL_TORITO_ENTRY;
    Partition.Number = BootEntry++;
    uint32_t Rba = Read32(Entry + 8);
    EL_TORITO_SIZE Size = ElToritoSize(Entry[1] & 0x0F, Read16(Entry + 6), Rba, VolumeBlocks);
    Partition.Start = Rba;
    Partition.AbsoluteStart = Rba;
    Partition.Blocks = Size.Blocks;
    Partition.RecordType = PARTITION_INFO_OTHER;
    Partition.Node.Kind = MEDIA_NODE::CD_ROM;
    Partition.Node.Number = Hex(Partition.Number);
    Partition.Node.Start = Hex(Rba);
    Partition.Node.Size = Hex(Size.Node);
    Partition.Node.SizeHint = Size.Hint;
    if (Entry[0] != 0x88) {
      Partition.Invalid = "its boot indicator is " + Hex(Entry[0]) + ", not 0x88 (bootable)";
    } else if (Rba + Partition.Blocks > Disk.BlockCount) {
      Partition.Invalid = "its image runs past the end of the medium (sector " + Hex(Disk.BlockCount) + ")";
    }
    Disk.Partitions.push_back(Partition);
    if (Size.EmulatedSectors != 0) {
      ReadEmulatedDisk(Image, Disk, Disk.Partitions.back(), Size.EmulatedSectors);
    }
  };

  AddEntry(Entries.data() + 32);
  uint64_t Offset = 64;
  bool Final = false;
  while (!Final && Offset + 32 <= Limit) {
    const uint8_t *Header = Entries.data() + Offset;
    if (Header[0] != 0x90 && Header[0] != 0x91) {
      break;  // the catalogue ends where no section header follows
    }
    Final = Header[0] == 0x91;
    uint32_t Count = Read16(Header + 2);
    Offset += 32;
    for (uint32_t Index = 0; Index < Count; Index++) {
      if (Offset + 32 > Limit) {
        Disk.Notes.push_back("the boot catalogue's section at byte " + Hex(Offset) + " runs past " +
                             (Whole ? "the " + Decimal(MAX_CATALOGUE_SECTORS) + " sectors this check reads"
                                    : std::string("the end of the image")));
        return;
      }
      const uint8_t *Entry = Entries.data() + Offset;
      AddEntry(Entry);
      Offset += 32;
      // Extension records follow an entry whose media byte has bit 5 set,
      // and each other one whose own byte 1 has it.
      bool More = (Entry[1] & 0x20) != 0;
      while (More && Offset + 32 <= Limit && Entries[Offset] == 0x44) {
        More = (Entries[Offset + 1] & 0x20) != 0;
        Offset += 32;
      }
    }
  }
  if (!Final && Offset + 32 > Limit && Offset > 64) {
    Disk.Notes.push_back("the boot catalogue has no final section header within the " +
                         Decimal(MAX_CATALOGUE_SECTORS) + " sectors this check reads");
  }
  Disk.Summary += ", " + Decimal(Disk.Partitions.size()) + (Disk.Partitions.size() == 1 ? " entry" : " entries");
}

// The boot catalogue of an ISO 9660 file attached as a disk of 512-byte
// blocks: read as on a CD, then each CDROM() node's start and size counted
// in the disk's blocks, four to a CD sector, as OVMF counts them (measured
// with a no-emulation entry; a partition inside an emulated disk keeps its
// HD() node, which counts 512-byte sectors either way).
void ReadElToritoOnDisk(const IMAGE &Image, DISK &Disk) {
  constexpr uint64_t FACTOR = CD_SECTOR_BYTES / SECTOR_BYTES;
  const uint64_t BlockCount = Disk.BlockCount;
  Disk.BlockSize = CD_SECTOR_BYTES;
  Disk.BlockCount = BlockCount / FACTOR;
  ReadElTorito(Image, Disk);
  Disk.BlockSize = SECTOR_BYTES;
  Disk.BlockCount = BlockCount;
  auto Scale = [](std::string &Text) { Text = Hex(std::stoull(Text, nullptr, 16) * FACTOR); };
  for (PARTITION &Partition : Disk.Partitions) {
    MEDIA_NODE &Node = Partition.Kind == PARTITION_KIND::EL_TORITO_ENTRY ? Partition.Node : Partition.Parent;
    if (Node.Kind != MEDIA_NODE::CD_ROM) {
      continue;
    }
    Scale(Node.Start);
    Scale(Node.Size);
    Node.SizeHint.clear();
    if (Partition.Kind == PARTITION_KIND::EL_TORITO_ENTRY) {
      Partition.Start *= FACTOR;
      Partition.AbsoluteStart *= FACTOR;
      Partition.Blocks *= FACTOR;
    }
  }
  std::vector<uint8_t> Sector;
  if (Image.Read(0, SECTOR_BYTES, Sector) && Sector[510] == 0x55 && Sector[511] == 0xAA) {
    Disk.Notes.push_back("its MBR is not read: the firmware takes the El Torito catalogue of a disk before its MBR");
  }
}

}  // namespace

std::string PARTITION::Name() const {
  switch (Kind) {
    case PARTITION_KIND::GPT_ENTRY:
      return "GPT entry " + Decimal(Number);
    case PARTITION_KIND::MBR_PRIMARY:
      if (Parent.Kind == MEDIA_NODE::CD_ROM) {
        return "MBR primary " + Decimal(Number) + " in El Torito entry " +
               Decimal(std::strtoull(Parent.Number.c_str(), nullptr, 16));
      }
      return "MBR primary " + Decimal(Number);
    case PARTITION_KIND::MBR_LOGICAL:
      return "MBR logical " + Decimal(Number);
    case PARTITION_KIND::EL_TORITO_ENTRY:
      return "El Torito entry " + Decimal(Number);
  }
  return "";
}

bool ParseDiskArgument(const std::string &Argument, DISK &Disk, std::string &Path, std::string &Error) {
  Disk.Bus.clear();
  Disk.Medium = DISK_MEDIUM::AS_FOUND;
  size_t Start = 0;
  for (size_t Colon; (Colon = Argument.find(':', Start)) != std::string::npos; Start = Colon + 1) {
    const std::string Word = Argument.substr(Start, Colon - Start);
    if (Word == "nvme" || Word == "usb" || Word == "sata" || Word == "scsi") {
      if (!Disk.Bus.empty()) {
        Error = Argument + ": two buses, " + Disk.Bus + " and " + Word + ": give one";
        return false;
      }
      Disk.Bus = Word;
    } else if (Word == "cd" || Word == "disk") {
      if (Disk.Medium != DISK_MEDIUM::AS_FOUND) {
        Error = Argument + ": two media: give cd: or disk:, once";
        return false;
      }
      Disk.Medium = Word == "cd" ? DISK_MEDIUM::CD : DISK_MEDIUM::DISK;
    } else {
      break;
    }
  }
  Path = Argument.substr(Start);
  if (Path.empty()) {
    Error = Argument + ": no disk after the prefixes";
    return false;
  }
  return true;
}

std::string AttachedText(const DISK &Disk) {
  std::string Text = Disk.Bus.empty() ? "" : "on " + Disk.Bus;
  if (Disk.Medium != DISK_MEDIUM::AS_FOUND) {
    Text += std::string(Text.empty() ? "" : " ") + (Disk.Medium == DISK_MEDIUM::CD ? "as a CD" : "as a disk");
  }
  return Text;
}

bool ReadDiskTables(const std::string &Path, DISK &Disk, std::string &Error, DISK_MEDIUM Medium) {
  IMAGE Image;
  if (!Image.Open(Path, Error)) {
    return false;
  }
  Disk.Path = Path;
  Disk.Bytes = Image.FileBytes();
  bool Iso9660 = HasBytes(Image, 16 * CD_SECTOR_BYTES + 1, "CD001");
  if (Medium == DISK_MEDIUM::CD && !Iso9660) {
    Error = Path + ": holds no ISO 9660 volume, so it cannot be a CD";
    return false;
  }
  // An ISO 9660 file attached as a disk (a hybrid one is also an MBR disk)
  // has a disk's blocks, below; so has a device that holds one, unless it
  // has a CD's 2048-byte sectors.
  const bool IsoAsDisk = Iso9660 && (Image.DeviceBlockSize() == 0 ? Medium == DISK_MEDIUM::DISK
                                                                   : Image.DeviceBlockSize() != CD_SECTOR_BYTES);
  if (Medium == DISK_MEDIUM::DISK) {
    Iso9660 = false;
  }
  if (Image.DeviceBlockSize() != 0) {
    // A block device has the block size it reports, and El Torito applies
    // to a CD's 2048-byte sectors only: an ISO file written to a stick is
    // a disk of the stick's blocks to the firmware.
    Disk.BlockSize = Image.DeviceBlockSize();
    if (Iso9660 && Disk.BlockSize != CD_SECTOR_BYTES) {
      Disk.Notes.push_back("the device holds an ISO 9660 volume but has " + Decimal(Disk.BlockSize) +
                           "-byte blocks: it is read as a disk, not as a CD");
      Iso9660 = false;
    }
  } else if (Iso9660) {
    // The same choice scripts/run.sh makes when it attaches the file: an
    // ISO 9660 file is a CD of 2048-byte sectors, a disk whose GPT header
    // lies at byte 4096 and not at 512 has 4096-byte blocks, any other
    // 512-byte ones.
    Disk.BlockSize = CD_SECTOR_BYTES;
  } else if (!HasBytes(Image, 512, "EFI PART") && HasBytes(Image, 4096, "EFI PART")) {
    Disk.BlockSize = 4096;
  } else {
    Disk.BlockSize = SECTOR_BYTES;
  }
  // The disk the firmware sees in a file of odd size is QEMU's: the file
  // rounded up to whole 512-byte sectors, the missing bytes zero, and of a
  // disk or CD of larger blocks as many whole blocks as those sectors fill
  // (an ISO file 300 bytes past its last whole sector loses them: measured
  // on OVMF). A device has whole blocks.
  uint64_t Sectors = Disk.Bytes / SECTOR_BYTES + (Disk.Bytes % SECTOR_BYTES != 0 ? 1 : 0);
  Disk.BlockCount = Image.DeviceBlockSize() != 0 ? Disk.Bytes / Disk.BlockSize : Sectors * SECTOR_BYTES / Disk.BlockSize;
  Image.SetDisk(Disk.BlockCount * Disk.BlockSize);
  if (Disk.Bytes % Disk.BlockSize != 0) {
    uint64_t DiskBytes = Disk.BlockCount * Disk.BlockSize;
    Disk.Notes.push_back("the image's " + Decimal(Disk.Bytes) + " bytes are not a whole number of " +
                         Decimal(Disk.BlockSize) + "-byte blocks; the firmware sees " + Decimal(Disk.BlockCount) +
                         " blocks, " +
                         (DiskBytes > Disk.Bytes ? "the last " + Decimal(DiskBytes - Disk.Bytes) + " bytes of them zero"
                                                 : "without the file's last " + Decimal(Disk.Bytes - DiskBytes) +
                                                       " bytes"));
  }
  if (Iso9660) {
    ReadElTorito(Image, Disk);
    return true;
  }
  // On a disk the firmware looks for a GPT, then for El Torito, and only
  // then for an MBR: OVMF gives grub-rescue-pc's hybrid image attached as a
  // disk its El Torito entry, in the disk's blocks, and no MBR partition.
  // A stick written with the image is such a disk too.
  if (IsoAsDisk && Disk.BlockSize == SECTOR_BYTES && !HasBytes(Image, 512, "EFI PART")) {
    ReadElToritoOnDisk(Image, Disk);
    return true;
  }

  std::vector<uint8_t> Sector;
  if (!Image.Read(0, SECTOR_BYTES, Sector)) {
    Disk.Summary = "no partition table: the image ends within its first sector";
    return true;
  }
  if (Sector[510] != 0x55 || Sector[511] != 0xAA) {
    Disk.Summary = "no partition table (no MBR signature)";
    return true;
  }
  bool Protective = false;
  for (uint32_t Index = 0; Index < 4; Index++) {
    Protective = Protective || Sector[MBR_RECORDS + 16 * Index + 4] == PROTECTIVE_TYPE;
  }
  if (Protective) {
    ReadGpt(Image, Disk);
  } else {
    ReadMbr(Image, Sector, Disk);
  }
  return true;
}

uint32_t Crc32(const uint8_t *Data, uint64_t Size) {
  return Crc32Update(CRC32_START, Data, Size) ^ CRC32_START;
}

uint32_t Crc32Update(uint32_t State, const uint8_t *Data, uint64_t Size) {
  static const auto TABLE = [] {
    struct {
      uint32_t Values[256];
    } Table{};
    for (uint32_t Index = 0; Index < 256; Index++) {
      uint32_t Value = Index;
      for (int Bit = 0; Bit < 8; Bit++) {
        Value = (Value & 1) != 0 ? 0xEDB88320u ^ (Value >> 1) : Value >> 1;
      }
      Table.Values[Index] = Value;
    }
    return Table;
  }();
  for (uint64_t Index = 0; Index < Size; Index++) {
    State = TABLE.Values[(State ^ Data[Index]) & 0xFF] ^ (State >> 8);
  }
  return State;
}

std::string Hex(uint64_t Value, int Digits) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  char Text[2 + 64];
  int Start = static_cast<int>(sizeof(Text));
  Digits = std::clamp(Digits, 1, 64);
  while (Value != 0 || Digits > 0) {
    Text[--Start] = DIGITS[Value & 0xF];
    Value >>= 4;
    Digits--;
  }
  Text[--Start] = 'x';
  Text[--Start] = '0';
  return std::string(Text + Start, sizeof(Text) - static_cast<size_t>(Start));
}

std::string GuidText(const uint8_t *Bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  // The first three fields are little-endian, the last two bytes in order.
  static constexpr int ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string Text;
  Text.reserve(36);
  for (int Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Text += '-';
    }
    Text += DIGITS[Bytes[ORDER[Index]] >> 4];
    Text += DIGITS[Bytes[ORDER[Index]] & 0xF];
  }
  return Text;
}

std::string Utf8Units(const uint16_t *Units, size_t Count) {
  std::string Text;
  for (size_t Index = 0; Index < Count; Index++) {
    uint16_t Unit = Units[Index];
    if (Unit < 0x80) {
      Text += static_cast<char>(Unit);
    } else if (Unit < 0x800) {
      Text += static_cast<char>(0xC0 | Unit >> 6);
      Text += static_cast<char>(0x80 | (Unit & 0x3F));
    } else {
      Text += static_cast<char>(0xE0 | Unit >> 12);
      Text += static_cast<char>(0x80 | ((Unit >> 6) & 0x3F));
      Text += static_cast<char>(0x80 | (Unit & 0x3F));
    }
  }
  return Text;
}
