// Fixtures for the partcheck tests: a fresh directory per test, disks made
// there by the same tools (and, where it fits, the same disk makers) the
// end-to-end machines use, and helpers that patch their bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/partcheck/DiskTables.h"

class PartcheckTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string Path(const std::string &Name) const { return Directory + "/" + Name; }

  // Runs Script with bash in the test's directory, with the end-to-end disk
  // makers of rig/machine.sh defined; fails the test unless it
  // succeeds.
  void Shell(const std::string &Script) const;

  // Copies the sample machine's disks (gpt.img, mbr.img and cd.iso) into
  // the test's directory. They are made once for all tests, since sgdisk
  // takes a second for each disk it writes.
  void MakeSampleDisks() const;

  DISK Read(const std::string &Name) const;

  std::string Directory;
};

std::vector<uint8_t> ReadBytes(const std::string &Path, uint64_t Offset, uint64_t Count);
void WriteBytes(const std::string &Path, uint64_t Offset, const std::vector<uint8_t> &Bytes);
void Write32(const std::string &Path, uint64_t Offset, uint32_t Value);
void Write64(const std::string &Path, uint64_t Offset, uint64_t Value);
uint32_t Read32At(const std::string &Path, uint64_t Offset);

// Recomputes the entry array's CRC32 and then the header's, for the GPT
// header at Lba, after a test changed an entry on purpose.
void RefreshGptCrcs(const std::string &Path, uint64_t Lba, uint32_t BlockSize = 512);

const PARTITION *FindPartition(const DISK &Disk, const std::string &Name);
std::string NodeText(const MEDIA_NODE &Node);
std::string FieldText(const PARTITION &Partition, const std::string &Name);

// The sample machine's report, as OVMF gave it for the end-to-end disks.
inline const std::string SATA = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/";
inline const std::string NVME = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/";
inline const std::string EXTENDED = NVME + "HD(3,MBR,0x7E55A1E0,0x1800,0x2000)/";

// A file of the source tree, whole.
std::string ReadSource(const std::string &Path);
// The sample machine's report as a Tessaly that cut a long path line at
// 127 characters printed it: the record's first line goes on from the cut.
std::string GoldenTranscript();
// The launcher's whole text of each partition handle's path on that run.
std::map<uint64_t, std::string> SamplePaths();
// Replaces the first From after the start of handle Index's report.
void ReplaceInHandle(std::string &Transcript, uint64_t Index, const std::string &From, const std::string &To);
// One handle's report: from its index line to the next one.
std::string HandleBlock(const std::string &Transcript, uint64_t Index);
// The UTF-8 units of a transcript back to UCS-2 values.
std::vector<uint16_t> Ucs2(const std::string &Text);
// The transcript as the shell's ">" writes it, and as its ">a" does.
std::string Ucs2File(const std::string &Text);
std::string LowBytesFile(const std::string &Text);
// The transcript as Tessaly writes it once it writes long paths whole: each
// cut line holds the whole path and its line end, then the record.
std::string WholePaths(std::string Transcript, const std::map<uint64_t, std::string> &Paths);
