#include "Application/Tessaly/SaveReport.h"

#include "base/BaseLib.h"
#include "diagnostics/diagnostics.h"
#include "text/TextWriter.h"

namespace {

constexpr UINT64 OPEN_EXISTING = EFI_FILE_MODE_READ;
constexpr UINT64 OPEN_NEW = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The byte-order mark: written as a unit, it is the bytes FF FE.
constexpr CHAR16 BYTE_ORDER_MARK = 0xFEFF;

// The path's start, "\tessaly\"; the file's own name follows it.
constexpr UINTN FOLDER_PREFIX_UNITS = 1 + sizeof(REPORT_FOLDER) / sizeof(CHAR16);

// The clock's reading, when the firmware has one and it is a real date.
bool ReadClock(EFI_TIME &Time) {
  EFI_RUNTIME_SERVICES *Runtime = gST->RuntimeServices;
  if (Runtime == nullptr || Runtime->GetTime == nullptr ||
      EFI_ERROR(Runtime->GetTime(&Time, nullptr))) {
    return false;
  }
  return Time.Year >= 1900 && Time.Year <= 9999 && Time.Month >= 1 && Time.Month <= 12 &&
         Time.Day >= 1 && Time.Day <= 31 && Time.Hour < 24 && Time.Minute < 60 &&
         Time.Second < 60;
}

CHAR16 *PutText(CHAR16 *Out, const CHAR16 *Text) {
  while (*Text != u'\0') {
    *Out++ = *Text++;
  }
  return Out;
}

// "\tessaly\report[-YYYYMMDD-HHMMSS][-Counter].txt" and its NUL, no counter
// when it is 0; the longest fills REPORT_PATH_UNITS.
// Kept out of line: inlined into the walk, it makes the images up to 250
// bytes larger.
[[gnu::noinline]] void ComposePath(CHAR16 *Path, const EFI_TIME *Time, UINT32 Counter) {
  CHAR16 *const End = Path + REPORT_PATH_UNITS - 1;
  CHAR16 *Out = PutText(Path, u"\\");
  Out = PutText(Out, REPORT_FOLDER);
  Out = PutText(Out, u"\\report");
  if (Time != nullptr) {
    *Out++ = u'-';
    Out = PutSigned(Out, End, Time->Year, 4, u'0');
    Out = PutSigned(Out, End, Time->Month, 2, u'0');
    Out = PutSigned(Out, End, Time->Day, 2, u'0');
    *Out++ = u'-';
    Out = PutSigned(Out, End, Time->Hour, 2, u'0');
    Out = PutSigned(Out, End, Time->Minute, 2, u'0');
    Out = PutSigned(Out, End, Time->Second, 2, u'0');
  }
  if (Counter != 0) {
    *Out++ = u'-';
    Out = PutSigned(Out, End, static_cast<INT32>(Counter), 0, u'0');
  }
  Out = PutText(Out, u".txt");
  *Out = u'\0';
}

}  // namespace

void REPORT_FILE::Fail(EFI_STATUS Status) {
  if (!EFI_ERROR(Status_)) {
    Status_ = Status;
  }
}

void REPORT_FILE::Begin(EFI_HANDLE Volume) {
  void *Interface = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(Volume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    // A volume the firmware reads without a file system, such as a CD.
    Fail(EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED);
    return;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    Fail(Status);
    return;
  }
  Root_ = Root;
  Buffer_ = static_cast<CHAR16 *>(AllocateBootPool(REPORT_BUFFER_UNITS * sizeof(CHAR16)));
  if (Buffer_ == nullptr) {
    Fail(EFI_OUT_OF_RESOURCES);
    return;
  }
  if (!OpenFolder(Root) || !CreateFile()) {
    return;
  }
  Buffer_[Used_++] = BYTE_ORDER_MARK;
  DiagCopyOutput(&REPORT_FILE::Copy, this);
}

// Opens the folder, or makes it when it is missing. It is opened for
// reading only: a new file is made in it all the same.
bool REPORT_FILE::OpenFolder(EFI_FILE_PROTOCOL *Root) {
  EFI_FILE_PROTOCOL *Folder = nullptr;
  EFI_STATUS Status = Root->Open(Root, &Folder, REPORT_FOLDER, OPEN_EXISTING, 0);
  if (Status == EFI_NOT_FOUND) {
    Folder = nullptr;
    Status = Root->Open(Root, &Folder, REPORT_FOLDER, OPEN_NEW, EFI_FILE_DIRECTORY);
    MadeFolder_ = !EFI_ERROR(Status);
  }
  if (EFI_ERROR(Status)) {
    Fail(Status);
    return false;
  }
  Folder_ = Folder;
  return true;
}

// Makes the file under the first free name. With CREATE an existing file
// would be opened, not replaced, so each name is first looked for.
bool REPORT_FILE::CreateFile() {
  EFI_TIME Time;
  const EFI_TIME *Clock = ReadClock(Time) ? &Time : nullptr;
  for (UINT32 Counter = Clock != nullptr ? 0 : 1; Counter <= REPORT_MAX_COUNTER; Counter++) {
    ComposePath(Path_, Clock, Counter);
    const CHAR16 *Name = Path_ + FOLDER_PREFIX_UNITS;
    EFI_FILE_PROTOCOL *Found = nullptr;
    EFI_STATUS Status = Folder_->Open(Folder_, &Found, Name, OPEN_EXISTING, 0);
    if (!EFI_ERROR(Status)) {
      Found->Close(Found);
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      EFI_FILE_PROTOCOL *File = nullptr;
      Status = Folder_->Open(Folder_, &File, Name, OPEN_NEW, 0);
      if (!EFI_ERROR(Status)) {
        File_ = File;
        return true;
      }
    }
    Fail(Status);
    return false;
  }
  // Every name is taken.
  Fail(EFI_ACCESS_DENIED);
  return false;
}

void REPORT_FILE::Copy(void *Context, const CHAR16 *Text) {
  auto *Self = static_cast<REPORT_FILE *>(Context);
  for (; *Text != u'\0'; Text++) {
    Self->Buffer_[Self->Used_++] = *Text;
    if (Self->Used_ == REPORT_BUFFER_UNITS && !Self->WriteBuffer()) {
      DiagCopyOutput(nullptr, nullptr);
      return;
    }
  }
}

bool REPORT_FILE::WriteBuffer() {
  UINTN Bytes = Used_ * sizeof(CHAR16);
  EFI_STATUS Status = File_->Write(File_, &Bytes, Buffer_);
  if (!EFI_ERROR(Status) && Bytes != Used_ * sizeof(CHAR16)) {
    Status = EFI_VOLUME_FULL;  // a short write without an error of its own
  }
  Used_ = 0;
  Fail(Status);
  return !EFI_ERROR(Status);
}

void REPORT_FILE::Finish() {
  DiagCopyOutput(nullptr, nullptr);
  if (File_ != nullptr && !EFI_ERROR(Status_) && WriteBuffer()) {
    Fail(File_->Flush(File_));
  }
  if (File_ != nullptr) {
    if (EFI_ERROR(Status_)) {
      File_->Delete(File_);
    } else {
      // Close always closes: a file it failed to complete is deleted by
      // its name.
      EFI_STATUS Status = File_->Close(File_);
      Fail(Status);
      if (EFI_ERROR(Status)) {
        EFI_FILE_PROTOCOL *Again = nullptr;
        if (!EFI_ERROR(Folder_->Open(Folder_, &Again, Path_ + FOLDER_PREFIX_UNITS,
                                     EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
          Again->Delete(Again);
        }
      }
    }
    File_ = nullptr;
  }
  Discard();
  if (EFI_ERROR(Status_)) {
    DiagPrint(LEVEL_ERROR, "Tessaly: report not saved: %r\n", Status_);
  } else {
    DiagPrint(LEVEL_INFO, "Tessaly: report saved as %s\n", static_cast<const CHAR16 *>(Path_));
  }
}

// Closes the folder and the volume, the folder deleted when this run made
// it for a file that was not kept, and frees the buffer.
void REPORT_FILE::Discard() {
  if (Folder_ != nullptr) {
    if (MadeFolder_ && EFI_ERROR(Status_)) {
      Folder_->Delete(Folder_);
    } else {
      Folder_->Close(Folder_);
    }
    Folder_ = nullptr;
  }
  if (Root_ != nullptr) {
    Root_->Close(Root_);
    Root_ = nullptr;
  }
  if (Buffer_ != nullptr) {
    EFI_STATUS Status = gBS->FreePool(Buffer_);
    ASSERT_EFI_ERROR(Status);
    Buffer_ = nullptr;
  }
}
