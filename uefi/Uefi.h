// The whole UEFI interface layer in one include, and the three globals that
// the entry point writes once and everything else reads.
#pragma once

#include "uefi/UefiBase.h"
#include "uefi/UefiProtocols.h"
#include "uefi/UefiTables.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
