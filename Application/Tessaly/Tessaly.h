// Tessaly: reports every partition the firmware knows, through the
// diagnostic channel.
#pragma once

#include "uefi/Uefi.h"

// The image's entry point. Stores the image handle, the system table and its
// boot services in gImageHandle, gST and gBS, then runs WalkPartitions and
// returns its status, EFI_SUCCESS. Without a system table or boot services
// the walk cannot run: the entry reports it and returns
// EFI_INVALID_PARAMETER. Its name is not mangled, so that the linker finds
// it as /entry:ImageEntry in every C++ environment of the target.
extern "C" EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Points gST->StdErr at gST->ConOut, then writes the handle count and, for
// every handle carrying the Partition Information protocol, its index, its
// device path as text (a line too long for one message in several) and its
// partition-information record. Started as the removable-media boot file
// and not by a shell (StartedAsBootFile), it also saves the report on the
// volume it was loaded from (REPORT_FILE) and then holds it on screen
// (HoldReportOnScreen), the saved line and the prompt still going to
// ConOut. Before it returns it puts back the StdErr it found, unless StdErr
// no longer holds the interface it put there; each change to the table is
// followed by a fresh header CRC32. StandardErrorHandle is left alone.
// Works on the globals; the arguments are those of ImageEntry. Frees the
// handle array and each path text it gets from the pool. Returns
// EFI_SUCCESS.
EFI_STATUS WalkPartitions(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Writes every field of one partition-information record: the header lines,
// then the MBR entry, the GPT entry or, for type "other", a dump of the
// information area. An unknown type is reported by ASSERT. The record is
// only read, byte by byte, at any alignment.
void ReportPartitionInfo(const EFI_PARTITION_INFO_PROTOCOL *PartitionInfo);
