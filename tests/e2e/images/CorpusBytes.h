// Device-path bytes from a short text notation, for the synthetic corpus
// (DevicePathCorpus.h). Header-only: the corpus probe image and the host
// tests read the same cases.
//
// A case is its nodes in order, "/" between nodes and "," for an End This
// Instance node; the End Entire node is added after the last one. A node is
// "TT.SS" (type and subtype in hex), then its payload, whose items are:
//
//   0A1B...      hex digits, two per byte, in memory order
//   #N:V         V (decimal, or hex after 0x) as an N-byte little-endian integer
//   *N:XX        N bytes of value XX (N decimal)
//   {GUID}       8-4-4-4-12 hex, stored as an EFI_GUID is
//   'text'       the ASCII bytes of text, no NUL added
//   u'text'      the text as UTF-16LE units, no NUL added
//
// Blanks separate items and are otherwise ignored. Each node's Length is
// its header and payload, so every case is a well-formed path.
#pragma once

#include "uefi/UefiBase.h"

namespace corpus {

struct CORPUS_CASE {
  const char *Name;
  const char *Nodes;
};

struct BYTE_SINK {
  UINT8 *Out;
  UINTN Capacity;
  UINTN Size;
  bool Failed;
};

inline void Put(BYTE_SINK &Sink, UINT8 Byte) {
  if (Sink.Size < Sink.Capacity) {
    Sink.Out[Sink.Size] = Byte;
  } else {
    Sink.Failed = true;
  }
  Sink.Size++;
}

inline void PutLe(BYTE_SINK &Sink, UINT64 Value, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Put(Sink, static_cast<UINT8>(Value >> (8 * Index)));
  }
}

inline int HexValue(char Letter) {
  if (Letter >= '0' && Letter <= '9') {
    return Letter - '0';
  }
  if (Letter >= 'A' && Letter <= 'F') {
    return Letter - 'A' + 10;
  }
  if (Letter >= 'a' && Letter <= 'f') {
    return Letter - 'a' + 10;
  }
  return -1;
}

// Reads Digits hex digits (0: as many as there are) into Value.
inline bool ReadHex(const char *&Text, UINTN Digits, UINT64 &Value) {
  Value = 0;
  UINTN Count = 0;
  while ((Digits == 0 || Count < Digits) && HexValue(*Text) >= 0) {
    Value = (Value << 4) | static_cast<UINT64>(HexValue(*Text++));
    Count++;
  }
  return Count > 0 && (Digits == 0 || Count == Digits);
}

inline bool ReadNumber(const char *&Text, UINT64 &Value) {
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text += 2;
    return ReadHex(Text, 0, Value);
  }
  Value = 0;
  bool Any = false;
  while (*Text >= '0' && *Text <= '9') {
    Value = Value * 10 + static_cast<UINT64>(*Text++ - '0');
    Any = true;
  }
  return Any;
}

inline bool Expect(const char *&Text, char Letter) {
  if (*Text != Letter) {
    return false;
  }
  Text++;
  return true;
}

inline bool ReadGuid(const char *&Text, BYTE_SINK &Sink) {
  UINT64 Data1 = 0, Data2 = 0, Data3 = 0, Data4 = 0, Data5 = 0;
  if (!ReadHex(Text, 8, Data1) || !Expect(Text, '-') || !ReadHex(Text, 4, Data2) ||
      !Expect(Text, '-') || !ReadHex(Text, 4, Data3) || !Expect(Text, '-') ||
      !ReadHex(Text, 4, Data4) || !Expect(Text, '-') || !ReadHex(Text, 12, Data5) ||
      !Expect(Text, '}')) {
    return false;
  }
  PutLe(Sink, Data1, 4);
  PutLe(Sink, Data2, 2);
  PutLe(Sink, Data3, 2);
  Put(Sink, static_cast<UINT8>(Data4 >> 8));
  Put(Sink, static_cast<UINT8>(Data4));
  for (UINTN Index = 6; Index > 0; Index--) {
    Put(Sink, static_cast<UINT8>(Data5 >> (8 * (Index - 1))));
  }
  return true;
}

// One payload item; Text is at its first character.
inline bool ReadItem(const char *&Text, BYTE_SINK &Sink) {
  UINT64 Count = 0, Value = 0;
  switch (*Text) {
    case '#':
      Text++;
      if (!ReadNumber(Text, Count) || Count == 0 || Count > 8 || !Expect(Text, ':') ||
          !ReadNumber(Text, Value)) {
        return false;
      }
      PutLe(Sink, Value, Count);
      return true;
    case '*':
      Text++;
      if (!ReadNumber(Text, Count) || !Expect(Text, ':') || !ReadHex(Text, 2, Value)) {
        return false;
      }
      for (UINT64 Index = 0; Index < Count; Index++) {
        Put(Sink, static_cast<UINT8>(Value));
      }
      return true;
    case '{':
      Text++;
      return ReadGuid(Text, Sink);
    case 'u':
      if (Text[1] != '\'') {
        return false;
      }
      Text += 2;
      while (*Text != '\0' && *Text != '\'') {
        PutLe(Sink, static_cast<UINT8>(*Text++), 2);
      }
      return Expect(Text, '\'');
    case '\'':
      Text++;
      while (*Text != '\0' && *Text != '\'') {
        Put(Sink, static_cast<UINT8>(*Text++));
      }
      return Expect(Text, '\'');
    default:
      while (HexValue(*Text) >= 0) {
        if (!ReadHex(Text, 2, Value)) {
          return false;
        }
        Put(Sink, static_cast<UINT8>(Value));
      }
      return true;
  }
}

inline void SkipBlanks(const char *&Text) {
  while (*Text == ' ') {
    Text++;
  }
}

inline void PutHeader(BYTE_SINK &Sink, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Put(Sink, Type);
  Put(Sink, SubType);
  PutLe(Sink, Length, 2);
}

// Writes the path of Nodes into Out (Capacity bytes). Returns its size, end
// node included, or 0 when the notation is wrong, a node would exceed
// 0xFFFF bytes, or Out is too small.
inline UINTN CorpusPathBytes(const char *Nodes, UINT8 *Out, UINTN Capacity) {
  BYTE_SINK Sink = {Out, Capacity, 0, false};
  const char *Text = Nodes;
  SkipBlanks(Text);
  while (*Text != '\0') {
    if (*Text == ',') {
      PutHeader(Sink, 0x7F, 0x01, 4);
      Text++;
      SkipBlanks(Text);
      continue;
    }
    UINT64 Type = 0, SubType = 0;
    if (!ReadHex(Text, 2, Type) || !Expect(Text, '.') || !ReadHex(Text, 2, SubType)) {
      return 0;
    }
    UINTN Start = Sink.Size;
    PutHeader(Sink, static_cast<UINT8>(Type), static_cast<UINT8>(SubType), 0);
    for (;;) {
      SkipBlanks(Text);
      if (*Text == '\0' || *Text == '/' || *Text == ',') {
        break;
      }
      const char *Before = Text;
      if (!ReadItem(Text, Sink) || Text == Before) {
        return 0;
      }
    }
    UINTN Length = Sink.Size - Start;
    if (Length > 0xFFFF) {
      return 0;
    }
    if (Start + 4 <= Capacity) {
      Out[Start + 2] = static_cast<UINT8>(Length);
      Out[Start + 3] = static_cast<UINT8>(Length >> 8);
    }
    if (*Text == '/') {
      Text++;
      SkipBlanks(Text);
    }
  }
  PutHeader(Sink, 0x7F, 0xFF, 4);
  return Sink.Failed ? 0 : Sink.Size;
}

}  // namespace corpus
