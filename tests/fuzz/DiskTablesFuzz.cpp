// Fuzz target: ReadDiskTables on a disk image built from the input, a
// regular file (a memfd) of up to 16 MiB that is mostly holes, so that the
// GPT's backup header, a 4096-byte block's header and an ISO's catalogue are
// within reach of a small input. Every partition read must be named and
// have a node, and the reader must neither fail on a readable file nor read
// outside what it was given.
//
// Input: the image's size in 512-byte sectors (4 bytes, taken modulo
// 32,768, plus 1), then pieces, each a sector number (4 bytes, modulo the
// image's sectors), a length (2 bytes) and that many bytes, written there
// (cut at the image's end). When the size's first byte is zero the file is
// one byte shorter, so that its last block is partial.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/partcheck/DiskTables.h"

namespace {

constexpr uint64_t MAX_SECTORS = 32768;

uint64_t Le(const uint8_t *Data, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Width; Index++) {
    Value |= uint64_t{Data[Index]} << (8 * Index);
  }
  return Value;
}

void Check(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "disk tables fuzz: %s\n", What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) {
    return 0;
  }
  const uint64_t Bytes = (Le(Data, 4) % MAX_SECTORS + 1) * 512;
  int Fd = memfd_create("disk", MFD_CLOEXEC);
  Check(Fd >= 0 && ftruncate(Fd, static_cast<off_t>(Bytes)) == 0, "cannot make the image");
  size_t Offset = 4;
  while (Offset + 6 <= Size) {
    uint64_t At = Le(Data + Offset, 4) % (Bytes / 512) * 512;
    size_t Length = Le(Data + Offset + 4, 2);
    Offset += 6;
    Length = std::min<size_t>({Length, Size - Offset, static_cast<size_t>(Bytes - At)});
    Check(pwrite(Fd, Data + Offset, Length, static_cast<off_t>(At)) == static_cast<ssize_t>(Length),
          "cannot write the image");
    Offset += Length;
  }
  if (Data[0] == 0 && Bytes > 512) {
    Check(ftruncate(Fd, static_cast<off_t>(Bytes - 1)) == 0, "cannot cut the image");
  }

  DISK Disk;
  std::string Error;
  bool Read = ReadDiskTables("/proc/self/fd/" + std::to_string(Fd), Disk, Error);
  close(Fd);
  Check(Read, "a readable image was refused");
  Check(Disk.BlockSize == 512 || Disk.BlockSize == 2048 || Disk.BlockSize == 4096, "an odd block size");
  // QEMU's disk: the file in whole 512-byte sectors, then whole blocks.
  const uint64_t DiskBytes = Disk.BlockCount * Disk.BlockSize;
  Check(DiskBytes < Disk.Bytes + 512 && DiskBytes + Disk.BlockSize > Disk.Bytes,
        "the block count is not the one QEMU gives the file");
  for (const PARTITION &Partition : Disk.Partitions) {
    Check(!Partition.Name().empty(), "a partition without a name");
    Check(Partition.Node.Kind != MEDIA_NODE::NONE, "a partition without a node");
    Check(Partition.Kind != PARTITION_KIND::EL_TORITO_ENTRY || Partition.Node.Kind == MEDIA_NODE::CD_ROM,
          "an El Torito entry without a CDROM() node");
    Check(Partition.Kind != PARTITION_KIND::MBR_LOGICAL || Partition.Parent.Kind == MEDIA_NODE::HARD_DRIVE,
          "a logical partition without its extended partition's node");
  }
  return 0;
}
