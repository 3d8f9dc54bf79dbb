// Fixtures for the partcheck tests: a fresh directory per test, disks made
// there by the same tools (and, where it fits, the same disk makers) the
// end-to-end machines use, and helpers that patch their bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
