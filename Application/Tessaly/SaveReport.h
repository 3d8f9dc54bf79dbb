// Keeps the report on the volume Tessaly was started from, when it was
// started as its machine's removable-media boot file: most PCs have no shell
// to redirect it, and the screen is cleared when the boot manager goes on.
#pragma once

#include "uefi/Uefi.h"

// The folder at the volume's root that holds the reports, and the longest
// path of one of them, "\tessaly\report-YYYYMMDD-HHMMSS-999.txt".
inline constexpr CHAR16 REPORT_FOLDER[] = u"tessaly";
inline constexpr UINTN REPORT_PATH_UNITS = 40;

// The highest counter tried after a name that is taken: three digits.
inline constexpr UINT32 REPORT_MAX_COUNTER = 999;

// Units gathered before one Write.
inline constexpr UINTN REPORT_BUFFER_UNITS = 2048;

// One report file. Begin opens it and copies to it, from then on, every text
// the diagnostic channel writes to the console (DiagCopyOutput); Finish ends
// the copy, writes the rest and writes one line saying where the report was
// saved or why it was not. The file holds UCS-2 text: the byte-order mark
// FF FE, then the console's units exactly, as a UEFI shell's
// "Tessaly.efi > report.txt" writes them.
class REPORT_FILE {
 public:
  REPORT_FILE() = default;
  REPORT_FILE(const REPORT_FILE &) = delete;
  REPORT_FILE &operator=(const REPORT_FILE &) = delete;

  // Opens a new file in REPORT_FOLDER (made when missing) on the file system
  // of the volume handle Volume: "report-" and the firmware clock's date and
  // time, "report-YYYYMMDD-HHMMSS.txt", or, when that name is taken or the
  // clock fails, the first free name with a counter from 1 added
  // ("report-YYYYMMDD-HHMMSS-1.txt", "report-1.txt"). An existing file is
  // never opened for writing. A failure is kept for Finish to report.
  void Begin(EFI_HANDLE Volume);

  // Ends the copy and writes what is left. On success the line
  // "Tessaly: report saved as <path>"; on any failure the file is deleted
  // (and the folder, when Begin made it), and the line
  // "Tessaly: report not saved: <status>" names the first failure. Every
  // file handle is closed and the buffer freed. Call it once, after Begin.
  void Finish();

 private:
  static void Copy(void *Context, const CHAR16 *Text);
  bool OpenFolder(EFI_FILE_PROTOCOL *Root);
  bool CreateFile();
  bool WriteBuffer();
  void Fail(EFI_STATUS Status);
  void Discard();

  EFI_STATUS Status_ = EFI_SUCCESS;
  EFI_FILE_PROTOCOL *Root_ = nullptr;
  EFI_FILE_PROTOCOL *Folder_ = nullptr;
  EFI_FILE_PROTOCOL *File_ = nullptr;
  bool MadeFolder_ = false;
  CHAR16 *Buffer_ = nullptr;
  UINTN Used_ = 0;
  CHAR16 Path_[REPORT_PATH_UNITS] = {};
};
