/*
 * Builds one self-contained HTML page, with its style sheet and SVG patterns inline, that shows
 * how firmware handles compare with the partitions of a set of disks. WriteHtml makes a PAGE whose
 * Write appends sections to a single string in page order, then sends that string to the stream.
 * For a disk, the partitions become DRAWN items held at the same indexes as Disk.Partitions;
 * handles are attached to them, a verdict is chosen, lanes are assigned, and then the bar and the
 * tables are written from them. MakeAxis turns byte positions into SVG coordinates. Free text from
 * the report and the disks passes through HtmlText once on its way into the markup.
 */
#include "tools/partcheck/HtmlReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// --- Text --------------------------------------------------------------------

std::string HexDigits(uint32_t Value, int Width) {
  // Width is a minimum, padded with zeros: 0x7F at width 4 gives "007F", and at width 0 just "7F".
  // A 32-bit value needs at most eight digits, so the buffer has room to spare for the widths used
  // here.
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "%0*X", Width, static_cast<unsigned>(Value));
  return Buffer;
}

// A code point HTML has no place for in its text: a C0 or C1 control, DEL,
// a surrogate on its own, a noncharacter.
bool Unwritable(uint32_t Point) {
  // The mask test catches the last two code points of each plane in one step: 0xFFFE, 0xFFFF,
  // 0x1FFFE, 0x1FFFF and so on up to 0x10FFFF.
  return Point < 0x20 || (Point >= 0x7F && Point < 0xA0) || (Point >= 0xD800 && Point < 0xE000) ||
         (Point >= 0xFDD0 && Point <= 0xFDEF) || (Point & 0xFFFE) == 0xFFFE || Point > 0x10FFFF;
}

// Appends one code point so that it can stand both in element text and in a quoted attribute,
// which is why both kinds of quote are escaped too. The output is plain ASCII: 0xE9 becomes
// "&#xE9;", and a point HTML can't hold becomes a visible escape.
void PutPoint(std::string &Out, uint32_t Point) {
  switch (Point) {
    case '&':
      Out += "&amp;";
      return;
    case '<':
      Out += "&lt;";
      return;
    case '>':
      Out += "&gt;";
      return;
    case '"':
      Out += "&quot;";
      return;
    case '\'':
      Out += "&#39;";
      return;
    default:
      break;
  }
  if (Unwritable(Point)) {
    Out += Point > 0xFFFF ? "\\U" + HexDigits(Point, 8) : "\\u" + HexDigits(Point, 4);
  } else if (Point < 0x80) {
    Out += static_cast<char>(Point);
  } else {
    Out += "&#x" + HexDigits(Point, 0) + ";";
  }
}

// Coordinates in the SVG's user units, to a tenth.
std::string Px(double Value) {
  char Buffer[32];
  // SVG accepts just a point as decimal separator. snprintf prints one as long as the program
  // stays in the default "C" numeric locale.
  std::snprintf(Buffer, sizeof Buffer, "%.1f", Value);
  return Buffer;
}

// The division tests for overflow without causing it: 2^60 blocks of 512 bytes exceed UINT64_MAX /
// 512, so the result is UINT64_MAX. A wrapped product would put an absurdly large partition near
// the start of the disk.
uint64_t SaturatingMultiply(uint64_t A, uint64_t B) { return B != 0 && A > UINT64_MAX / B ? UINT64_MAX : A * B; }
// UINT64_MAX - B can't wrap, so the comparison is exact even when B is itself a saturated value.
uint64_t SaturatingAdd(uint64_t A, uint64_t B) { return A > UINT64_MAX - B ? UINT64_MAX : A + B; }

// Returns the first field of that name, or null when the partition has none. The pointer goes into
// Partition.Fields and holds only while that vector is unchanged.
const RECORD_FIELD *FindField(const PARTITION &Partition, const char *Name) {
  for (const RECORD_FIELD &Field : Partition.Fields) {
    if (Field.Name == Name) {
      return &Field;
    }
  }
  return nullptr;
}

// --- Verdicts ----------------------------------------------------------------

// A partition's verdict on the page. A partition that more than one handle
// claims is drawn as such, whatever each handle's own verdict.
enum class SHOWN { MATCHES, DIFFERS, DUPLICATE, NOT_REPORTED, EXCUSED };

// Class does several jobs: it is the CSS class, the end of the pattern's id ("pat-" + Class) and
// the data-verdict value. A renamed or added class therefore needs matching rules in STYLE_SHEET
// and a pattern in PATTERN_DEFINITIONS. Symbol and Word go into the page unescaped, so they must
// be valid HTML as written.
struct SHOWN_STYLE {
  SHOWN Verdict;
  const char *Class;
  const char *Word;
  const char *Symbol;  // drawn in the segment, as HTML
  const char *Look;    // what sets it apart without its colour
};

// The colours are the Okabe-Ito palette's (in the style sheet); the
// patterns are in PatternDefinitions.
constexpr SHOWN_STYLE STYLES[] = {
    {SHOWN::MATCHES, "matches", "matches", "&#x2713;", "solid, plain outline"},
    {SHOWN::DIFFERS, "differs", "differs", "&#x2260;", "diagonal hatching, heavy outline"},
    {SHOWN::DUPLICATE, "duplicate", "reported by more than one handle", "&#xD7;2",
     "cross-hatching, double outline"},
    {SHOWN::NOT_REPORTED, "unreported", "not reported", "?", "dots, dashed outline"},
    {SHOWN::EXCUSED, "excused", "not reported, may be left out by UEFI's rules", "&#x2013;",
     "horizontal lines, dotted outline"},
};

// Looks the entry up by its Verdict and not by position, so the order of STYLES decides nothing
// but the order of the legend. The last return keeps the reference valid for a value that has no
// entry.
const SHOWN_STYLE &Style(SHOWN Verdict) {
  for (const SHOWN_STYLE &Entry : STYLES) {
    if (Entry.Verdict == Verdict) {
      return Entry;
    }
  }
  return STYLES[0];
}

// A disk's table as its line on the page names it.
const char *TableKindName(TABLE_KIND Kind) { return Kind == TABLE_KIND::NONE ? "no partition table" : TableName(Kind); }

const char *RuleSection(PARTITION_KIND Kind) {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point to a kind added later. El Torito entries end in the empty string, and WriteDisk then
  // leaves out the parentheses around the section.
  switch (Kind) {
    case PARTITION_KIND::GPT_ENTRY:
      return "UEFI 2.10, sections 5.3.2 and 5.3.3";
    case PARTITION_KIND::MBR_PRIMARY:
    case PARTITION_KIND::MBR_LOGICAL:
      return "UEFI 2.10, section 5.2.1";
    case PARTITION_KIND::EL_TORITO_ENTRY:
      break;
  }
  return "";
}

// --- Type names --------------------------------------------------------------

struct GPT_TYPE {
  const char *Guid;
  const char *Name;
};

// GptTypeName compares these as exact text, so an entry must be in upper case with hyphens, and a
// GUID in another spelling finds no name.
constexpr GPT_TYPE GPT_TYPES[] = {
    {"00000000-0000-0000-0000-000000000000", "unused entry"},
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system partition"},
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", "MBR partition scheme"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot partition"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Windows LDM metadata"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Windows LDM data"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"CA7D7CCB-63ED-4C53-861C-1742536059CC", "Linux LUKS"},
    {"44479540-F297-41B2-9AF7-D131D5F0458A", "Linux root (x86)"},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
    {"69DAD710-2CE4-4E3C-B16C-21A1D49ABED3", "Linux root (32-bit ARM)"},
    {"B921B045-1DF0-41C3-AF44-4C6F280D3FAE", "Linux root (AArch64)"},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
    {"BC13C2FF-59E6-4262-A352-B275FD6F7172", "Linux extended boot"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    {"83BD6B9D-7F41-11DC-BE0B-001560B84F0F", "FreeBSD boot"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", "FreeBSD UFS"},
    {"516E7CBA-6ECF-11D6-8FF8-00022D09712B", "FreeBSD ZFS"},
};

struct MBR_TYPE {
  uint8_t Type;
  const char *Name;
};

// MbrTypeName returns the first entry whose number fits, so a type should appear here once.
constexpr MBR_TYPE MBR_TYPES[] = {
    {0x00, "empty"},
    {0x01, "FAT12"},
    {0x04, "FAT16 (under 32 MiB)"},
    {0x05, "extended"},
    {0x06, "FAT16"},
    {0x07, "NTFS or exFAT"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32 LBA"},
    {0x0E, "FAT16 LBA"},
    {0x0F, "extended LBA"},
    {0x27, "Windows recovery (hidden NTFS)"},
    {0x42, "Windows dynamic disk"},
    {0x82, "Linux swap"},
    {0x83, "Linux"},
    {0x85, "Linux extended"},
    {0x8E, "Linux LVM"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA9, "NetBSD"},
    {0xAF, "Apple HFS+"},
    {0xEE, "GPT protective"},
    {0xEF, "EFI system partition"},
    {0xFD, "Linux RAID"},
};

// --- Layout ------------------------------------------------------------------

constexpr double BAR_WIDTH = 960;
constexpr double MIN_WIDTH = 4;  // a partition narrower than this at scale is widened to it
// A lane takes LANE_HEIGHT + LANE_GAP, 36 units. With the bar's top at 4, lane 0 starts at 4, lane
// 1 at 40 and lane 2 at 76.
constexpr double LANE_HEIGHT = 30;
constexpr double LANE_GAP = 6;

// One partition as the page draws it, in bytes from the disk's start.
struct DRAWN {
  // Place cuts this at the disk's end too, so Start <= End <= the disk's size holds for MakeAxis
  // and AssignLanes. A partition wholly past the end has both at the disk's size.
  uint64_t Start = 0;
  uint64_t End = 0;  // cut at the disk's end
  // The size the partition claims, not cut at the disk's end, so it can be larger than End -
  // Start. The tables and the hover text show this one.
  uint64_t Bytes = 0;
  // Decided from the uncut end, since Start and End no longer tell.
  bool PastEnd = false;
  // Counted from the top; set by AssignLanes, after the item is otherwise complete.
  size_t Lane = 0;
  SHOWN Verdict = SHOWN::MATCHES;
  std::vector<size_t> Handles;  // in CHECK_RESULT::HandleResults, the partition's keeper first
  std::string Rule;             // why it may be left out
};

// The axis of one disk: every start and end of a partition cuts it into
// pieces, each drawn to scale, or at MIN_WIDTH when a partition would
// otherwise vanish.
struct AXIS {
  // Sorted and without duplicates, from 0 to the disk's size. X has an entry for each point, and
  // Widened one fewer, since piece N lies between points N and N + 1.
  std::vector<uint64_t> Points;
  std::vector<double> X;  // of each point
  std::vector<bool> Widened;  // of each piece
  // In SVG units; it grows beyond BAR_WIDTH when many covered pieces need room.
  double Width = BAR_WIDTH;
  bool Broken = false;

  // Exact for the points the axis was made from, and the starts and ends of the DRAWN items are
  // among them. A value between two points would get the X of the next one, and a value past the
  // last point is held at the right end.
  double At(uint64_t Point) const {
    size_t Index = static_cast<size_t>(std::lower_bound(Points.begin(), Points.end(), Point) - Points.begin());
    return X[std::min(Index, X.size() - 1)];
  }
};

// Works in three steps: cut the disk at the partition edges, choose the pieces to widen, then
// share the remaining width among the others by length. Take a disk of 1,000,000 bytes with
// partitions 0 to 1,000 and 1,000 to 1,000,000. The first would be 0.96 units wide, so it gets 4,
// the second gets the other 956, and X is 0, 4, 960. Total must not be zero, because widths are
// divided by it.
AXIS MakeAxis(uint64_t Total, const std::vector<DRAWN> &Drawn) {
  AXIS Axis;
  // With both ends as points, the axis spans the whole disk even when partitions leave gaps or
  // there are none. As the items are already cut at Total, it stays the last point after sorting.
  Axis.Points = {0, Total};
  for (const DRAWN &Item : Drawn) {
    Axis.Points.push_back(Item.Start);
    Axis.Points.push_back(Item.End);
  }
  std::sort(Axis.Points.begin(), Axis.Points.end());
  // unique drops only neighbours that are equal, so the sort has to come first. Partitions that
  // touch share a point; a duplicate left in would make a piece of zero length.
  Axis.Points.erase(std::unique(Axis.Points.begin(), Axis.Points.end()), Axis.Points.end());
  // Total is at least 1, so 0 and Total are distinct points and there is at least one piece.
  const size_t Pieces = Axis.Points.size() - 1;
  // Finds the exact index, since the positions looked up were all put into Points above.
  auto PointIndex = [&](uint64_t Point) {
    return static_cast<size_t>(std::lower_bound(Axis.Points.begin(), Axis.Points.end(), Point) - Axis.Points.begin());
  };
  // Which pieces some partition covers, by a running count of starts and
  // ends.
  std::vector<int64_t> Delta(Axis.Points.size(), 0);
  bool Vanishes = false;
  for (const DRAWN &Item : Drawn) {
    // A partition without bytes on the disk covers no piece. Counted here, its width of zero would
    // also break the axis for nothing; WriteBar draws it as a mark instead.
    if (Item.End > Item.Start) {
      Delta[PointIndex(Item.Start)]++;
      Delta[PointIndex(Item.End)]--;
      // At 960 units, less than 4 means less than 1/240 of the disk. The sum is done in double
      // because a byte count times 960 could overflow 64 bits.
      Vanishes = Vanishes || BAR_WIDTH * static_cast<double>(Item.End - Item.Start) / static_cast<double>(Total) <
                                 MIN_WIDTH;
    }
  }
  std::vector<bool> Covered(Pieces, false);
  int64_t Depth = 0;
  size_t CoveredCount = 0;
  // Delta at a piece's left point is the change in how many partitions are open there. Partitions
  // 0 to 100 and 50 to 80 on a disk of 100 give the points 0, 50, 80, 100 and the changes +1, +1,
  // -1, -1, so Depth runs 1, 2, 1 and all three pieces are covered. A depth of 0 is a gap.
  for (size_t Piece = 0; Piece < Pieces; Piece++) {
    Depth += Delta[Piece];
    Covered[Piece] = Depth > 0;
    CoveredCount += Covered[Piece];
  }
  auto Length = [&](size_t Piece) { return static_cast<double>(Axis.Points[Piece + 1] - Axis.Points[Piece]); };
  Axis.Widened.assign(Pieces, false);
  Axis.Broken = Vanishes;
  // The width below allows 8 units for a covered piece. Even with all of them widened to 4, they
  // take up at most half of the bar, and Width - Fixed stays positive. With 200 covered pieces the
  // bar is 1600 units and the widened ones use 800 at most.
  if (Vanishes) {
    // Many small partitions make the bar longer rather than none visible.
    Axis.Width = std::max(BAR_WIDTH, static_cast<double>(CoveredCount) * MIN_WIDTH * 2);
    // Widening a piece leaves less room for the rest, which may then make
    // another too narrow: repeat until none is.
    for (bool Changed = true; Changed;) {
      // The loop ends because a piece once widened stays so: a round either widens another one or
      // is the last.
      Changed = false;
      // The totals are taken afresh in each round, since the round before moved pieces from Rest
      // to Fixed. Within a round they stay fixed, so a piece widened in it counts from the next
      // one on.
      double Fixed = 0;
      double Rest = 0;
      for (size_t Piece = 0; Piece < Pieces; Piece++) {
        (Axis.Widened[Piece] ? Fixed : Rest) += Axis.Widened[Piece] ? MIN_WIDTH : Length(Piece);
      }
      for (size_t Piece = 0; Piece < Pieces; Piece++) {
        // Gaps are not widened, however thin they get, because no partition is lost with them. The
        // order of the tests matters: a piece that isn't widened has its own length in Rest, so
        // the division never meets a zero.
        if (!Axis.Widened[Piece] && Covered[Piece] && (Axis.Width - Fixed) * Length(Piece) / Rest < MIN_WIDTH) {
          Axis.Widened[Piece] = true;
          Changed = true;
        }
      }
    }
  }
  // Summed once more for the final choice of pieces. On an axis that isn't broken, Fixed is 0 and
  // Rest is the whole disk, so the scale is simply Width / Total.
  double Fixed = 0;
  double Rest = 0;
  for (size_t Piece = 0; Piece < Pieces; Piece++) {
    (Axis.Widened[Piece] ? Fixed : Rest) += Axis.Widened[Piece] ? MIN_WIDTH : Length(Piece);
  }
  // Units per byte for the pieces drawn to scale. If all pieces were widened there would be
  // nothing to scale, and the test avoids dividing by zero.
  const double Scale = Rest > 0 ? (Axis.Width - Fixed) / Rest : 0;
  Axis.X.assign(Axis.Points.size(), 0);
  for (size_t Piece = 0; Piece < Pieces; Piece++) {
    // A running sum from X[0] = 0, so the last point lands on Axis.Width, give or take rounding.
    Axis.X[Piece + 1] = Axis.X[Piece] + (Axis.Widened[Piece] ? MIN_WIDTH : Length(Piece) * Scale);
  }
  return Axis;
}

// Lanes, so that no two partitions overlap in one: each goes in the first
// lane whose partitions end before it starts. An extended partition's
// logical partitions, an El Torito entry's emulated disk's partitions and
// entries that share sectors land below.
size_t AssignLanes(std::vector<DRAWN> &Drawn) {
  // Indexes are sorted instead of the items, because Drawn must keep the order of Disk.Partitions:
  // WriteBar and the tables use one index for both.
  std::vector<size_t> Order(Drawn.size());
  for (size_t Index = 0; Index < Order.size(); Index++) {
    Order[Index] = Index;
  }
  // At the same start the longer partition goes first, so a container gets the upper lane and its
  // contents lie below. For an extended partition 100 to 500 with logical ones 110 to 300 and 300
  // to 500, the lanes are 0, 1, 1. The stable sort leaves equal ranges in table order.
  std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) {
    return Drawn[A].Start != Drawn[B].Start ? Drawn[A].Start < Drawn[B].Start : Drawn[A].End > Drawn[B].End;
  });
  std::vector<uint64_t> LaneEnd;  // one past the last byte taken; a mark of no size takes its point
  std::vector<bool> LaneUsed;
  for (size_t Index : Order) {
    DRAWN &Item = Drawn[Index];
    size_t Lane = 0;
    // The comparison is strict, so a partition that starts exactly where another ends can share
    // its lane.
    while (Lane < LaneEnd.size() && LaneEnd[Lane] > Item.Start) {
      Lane++;
    }
    if (Lane == LaneEnd.size()) {
      // The zero is a placeholder that the assignment below replaces at once.
      LaneEnd.push_back(0);
    }
    Item.Lane = Lane;
    // Without the + 1, two empty partitions at one place would get the same lane and be drawn on
    // top of each other.
    LaneEnd[Lane] = std::max(Item.End, Item.Start + 1);
  }
  // At least one lane, so that a disk without partitions still has room for its bar.
  return std::max<size_t>(LaneEnd.size(), 1);
}

// --- The page ----------------------------------------------------------------

const char *const STYLE_SHEET = R"CSS(
:root { --matches: #009E73; --differs: #D55E00; --duplicate: #0072B2; --unreported: #E69F00;
  --excused: #56B4E9; --gap: #EDEDED; --ink: #1A1A1A; --rule: #BBBBBB; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; color: var(--ink); background: #FFFFFF;
  margin: 0 auto; max-width: 80rem; padding: 1.5rem; }
h1 { font-size: 1.6rem; margin: 0 0 0.5rem; }
h2 { font-size: 1.25rem; margin: 2rem 0 0.4rem; border-bottom: 2px solid var(--ink); }
h3 { font-size: 1.05rem; margin: 1.2rem 0 0.3rem; }
code, .mono { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 0.9em; overflow-wrap: anywhere; }
table { border-collapse: collapse; margin: 0.4rem 0 0.8rem; }
th, td { border: 1px solid var(--rule); padding: 0.2rem 0.5rem; text-align: left; vertical-align: top; }
thead th { background: #F4F4F4; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.summary-line { font-weight: 600; }
.disk-line { margin: 0.2rem 0; }
.notes { margin: 0.2rem 0 0.4rem; padding-left: 1.2rem; }
.axis-note { font-size: 0.9rem; margin: 0.2rem 0; }
.none { color: #555555; font-style: italic; }
svg.bar { width: 100%; height: auto; display: block; margin: 0.3rem 0; }
svg.swatch { width: 1.6em; height: 1em; vertical-align: -0.15em; margin-right: 0.3em; }
.legend { list-style: none; padding: 0; margin: 0.3rem 0; display: flex; flex-wrap: wrap; gap: 0.4rem 1.4rem; }
.shape { stroke: var(--ink); stroke-width: 1.2; }
.differs .shape { stroke-width: 2.6; }
.duplicate .shape { stroke-width: 1.2; }
.duplicate .inner { fill: none; stroke: var(--ink); stroke-width: 1.2; }
.unreported .shape { stroke-dasharray: 6 3; stroke-width: 1.8; }
.excused .shape { stroke-dasharray: 2 2; stroke-width: 1.6; }
.gap { fill: var(--gap); stroke: var(--rule); stroke-width: 1; }
.label { font: 600 12px system-ui, "DejaVu Sans", sans-serif; fill: var(--ink); paint-order: stroke;
  stroke: #FFFFFF; stroke-width: 3px; stroke-linejoin: round; }
.tick { font: 11px system-ui, "DejaVu Sans", sans-serif; fill: var(--ink); }
.axis { stroke: var(--ink); stroke-width: 1; }
.break { font: 700 12px system-ui, "DejaVu Sans", sans-serif; fill: var(--differs); }
.past-end { fill: var(--ink); }
.pb-matches { fill: var(--matches); }
.pb-differs { fill: var(--differs); }
.pb-duplicate { fill: var(--duplicate); }
.pb-unreported { fill: var(--unreported); }
.pb-excused { fill: var(--excused); }
.pl { stroke: #FFFFFF; stroke-width: 1.6; fill: none; }
.pd { fill: #FFFFFF; }
tr.v-differs td.verdict, tr.v-duplicate td.verdict, tr.v-unreported td.verdict { font-weight: 600; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; color: #000000; }
  h2 { break-after: avoid; }
  section.disk { break-inside: auto; }
  svg.bar, tr { break-inside: avoid; }
  thead th { background: #FFFFFF; }
  .pb-matches, .pb-differs, .pb-duplicate, .pb-unreported, .pb-excused { fill: #FFFFFF; }
  .pl { stroke: #000000; stroke-width: 1.2; }
  .pd { fill: #000000; }
  .gap { fill: #FFFFFF; stroke: #000000; stroke-dasharray: 1 2; }
  .shape, .duplicate .inner, .axis { stroke: #000000; }
  .break, .label, .tick { fill: #000000; }
  .none { color: #000000; }
}
)CSS";

// A pattern a verdict: its colour behind white lines or dots on screen,
// black lines or dots on white in print.
const char *const PATTERN_DEFINITIONS = R"SVG(<svg width="0" height="0" aria-hidden="true" focusable="false" style="position:absolute"><defs>
<pattern id="pat-matches" patternUnits="userSpaceOnUse" width="8" height="8"><rect class="pb-matches" width="8" height="8"/></pattern>
<pattern id="pat-differs" patternUnits="userSpaceOnUse" width="8" height="8"><rect class="pb-differs" width="8" height="8"/><path class="pl" d="M-2,2 l4,-4 M0,8 l8,-8 M6,10 l4,-4"/></pattern>
<pattern id="pat-duplicate" patternUnits="userSpaceOnUse" width="8" height="8"><rect class="pb-duplicate" width="8" height="8"/><path class="pl" d="M-2,2 l4,-4 M0,8 l8,-8 M6,10 l4,-4 M-2,6 l4,4 M0,0 l8,8 M6,-2 l4,4"/></pattern>
<pattern id="pat-unreported" patternUnits="userSpaceOnUse" width="8" height="8"><rect class="pb-unreported" width="8" height="8"/><circle class="pd" cx="2" cy="2" r="1.3"/><circle class="pd" cx="6" cy="6" r="1.3"/></pattern>
<pattern id="pat-excused" patternUnits="userSpaceOnUse" width="8" height="6"><rect class="pb-excused" width="8" height="6"/><path class="pl" d="M0,3 h8"/></pattern>
</defs></svg>
)SVG";

// Keeps references to the report, the disks and the result, which must outlive it, and gathers the
// page in Html_. The Write methods append at the end, so the order of calls is the order on the
// page, and a section opened by one must be closed before the next starts. One object makes one
// page.
class PAGE {
 public:
  PAGE(const TESSALY_REPORT &Report, const std::vector<DISK> &Disks, const CHECK_RESULT &Result)
      : Report_(Report), Disks_(Disks), Result_(Result) {}

  std::string Write(const std::vector<std::string> &RunInfo) {
    // The last line of the check's text serves as both the page title and the summary line; with
    // no lines at all, both are empty.
    const std::string Summary = Result_.Lines.empty() ? std::string() : Result_.Lines.back();
    Html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>partcheck: " +
             HtmlText(Summary) + "</title>\n<style>" + STYLE_SHEET + "</style>\n</head>\n<body>\n";
    // Written once for the page, because the swatches and the bars refer to the patterns by id and
    // an id must be unique in a document.
    Html_ += PATTERN_DEFINITIONS;
    Html_ += "<header>\n<h1>partcheck: the firmware's partition records against the disks' tables</h1>\n";
    WriteSummary(Summary, RunInfo);
    WriteLegend();
    Html_ += "</header>\n<main>\n";
    for (size_t Disk = 0; Disk < Disks_.size(); Disk++) {
      WriteDisk(Disk);
    }
    WriteApart();
    Html_ += "</main>\n</body>\n</html>\n";
    // Html_ is a member, so returning it without the move would copy the whole page. Afterwards
    // its content is unspecified, which is why Write is meant for a single call.
    return std::move(Html_);
  }

 private:
  void WriteSummary(const std::string &Summary, const std::vector<std::string> &RunInfo) {
    // True for a report that did not come from a run. The count of handles on no given disk gets
    // its row only then.
    const bool Files = Report_.Form != REPORT_FORM::RUN;
    Html_ += "<section id=\"summary\" aria-labelledby=\"summary-title\">\n<h2 id=\"summary-title\">Summary</h2>\n";
    Html_ += "<p class=\"summary-line\" id=\"summary-line\">" + HtmlText(Summary) + "</p>\n";
    Html_ += "<table class=\"counts\">\n<tbody>\n";
    // Key and Label are literals written straight into the markup, so a new one must be valid
    // HTML. Key goes into data-count and stays the same when the visible label is reworded.
    auto Count = [&](const char *Key, const char *Label, uint64_t Value) {
      Html_ += "<tr><th scope=\"row\">" + std::string(Label) + "</th><td class=\"number\" data-count=\"" + Key +
               "\">" + std::to_string(Value) + "</td></tr>\n";
    };
    Count("handles", "Handles checked", Result_.Handles);
    Count("differ", "Differ", Result_.Differ);
    if (Files) {
      Count("noDiskGiven", "On no disk given", Result_.NoDiskGiven);
    }
    Count("notReported", "Partitions not reported", Result_.NotReported);
    Count("invalid", "Partitions invalid by UEFI's rules (may be left out)", Result_.Invalid);
    Html_ += "</tbody>\n</table>\n";

    Html_ += "<table class=\"run\" id=\"run\">\n<tbody>\n<tr><th scope=\"row\">Report</th><td>" +
             HtmlText(FormName(Report_.Form)) + std::string(Report_.HasCount ? ", Tessaly counted " + Hex(Report_.Count) +
                                                                                   " handles"
                                                                             : ", no count line") +
             "</td></tr>\n";
    for (const std::string &Line : RunInfo) {
      // Splits at the first ": ", so "Mode: a: b" becomes the heading "Mode" and the value "a: b".
      // A line without the separator, or one that begins with it, fills both columns unsplit.
      size_t Colon = Line.find(": ");
      if (Colon != std::string::npos && Colon > 0) {
        Html_ += "<tr class=\"run-info\"><th scope=\"row\">" + HtmlText(Line.substr(0, Colon)) + "</th><td>" +
                 HtmlText(Line.substr(Colon + 2)) + "</td></tr>\n";
      } else {
        Html_ += "<tr class=\"run-info\"><td colspan=\"2\">" + HtmlText(Line) + "</td></tr>\n";
      }
    }
    Html_ += "</tbody>\n</table>\n";
    // Without problems the heading and the list are left out altogether.
    if (!Result_.ReportProblems.empty()) {
      Html_ += "<h3>Problems with the report itself (each counted as a difference)</h3>\n<ul class=\"problems\">\n";
      for (const std::string &Problem : Result_.ReportProblems) {
        Html_ += "<li class=\"report-problem\">" + HtmlText(Problem) + "</li>\n";
      }
      Html_ += "</ul>\n";
    }
    Html_ += "</section>\n";
  }

  // Uses the same class and pattern as the bar's segments, so legend, tables and bars can't drift
  // apart. It is hidden from screen readers because the verdict's word stands next to it. The
  // inset of 1.5 leaves room for the heaviest outline: 2.6 wide, it reaches 1.3 beyond the
  // rectangle and stays inside the 26 by 16 box.
  static std::string Swatch(SHOWN Verdict) {
    const SHOWN_STYLE &Entry = Style(Verdict);
    std::string Text = "<svg class=\"swatch\" viewBox=\"0 0 26 16\" aria-hidden=\"true\" focusable=\"false\"><g class=\"key " +
                       std::string(Entry.Class) + "\"><rect class=\"shape\" x=\"1.5\" y=\"1.5\" width=\"23\" "
                       "height=\"13\" fill=\"url(#pat-" + Entry.Class + ")\"/>";
    // The second rectangle makes the double outline; the bars do the same for wide enough
    // segments.
    if (Verdict == SHOWN::DUPLICATE) {
      Text += "<rect class=\"inner\" x=\"4\" y=\"4\" width=\"18\" height=\"8\"/>";
    }
    return Text + "</g></svg>";
  }

  void WriteLegend() {
    Html_ += "<section id=\"legend\" aria-labelledby=\"legend-title\">\n<h2 id=\"legend-title\">Legend</h2>\n"
             "<ul class=\"legend\">\n";
    // Goes over STYLES, so a new verdict appears in the legend by itself. The plain gap is added
    // by hand after it, as it is no verdict.
    for (const SHOWN_STYLE &Entry : STYLES) {
      Html_ += "<li>" + Swatch(Entry.Verdict) + "<strong>" + Entry.Symbol + " " + Entry.Word + "</strong> (" +
               Entry.Look + ")</li>\n";
    }
    Html_ += "<li><svg class=\"swatch\" viewBox=\"0 0 26 16\" aria-hidden=\"true\" focusable=\"false\"><rect "
             "class=\"gap\" x=\"1.5\" y=\"1.5\" width=\"23\" height=\"13\"/></svg>no partition</li>\n</ul>\n"
             "<p>Each bar is one disk, its start on the left. Hover over a partition for its details; the tables "
             "under each bar say the same.</p>\n</section>\n";
  }

  // Where a partition lies, in bytes from its disk's start. A partition of
  // the disk an El Torito entry emulates counts 512-byte sectors from the
  // entry's image.
  DRAWN Place(const DISK &Disk, const PARTITION &Partition, uint64_t Total) const {
    DRAWN Item;
    // The plain case, in blocks of the disk itself. These values also stand when a partition names
    // an El Torito parent that isn't among the disk's entries.
    uint64_t Start = SaturatingMultiply(Partition.Start, Disk.BlockSize);
    Item.Bytes = SaturatingMultiply(Partition.Blocks, Disk.BlockSize);
    if (Partition.Parent.Kind == MEDIA_NODE::CD_ROM) {
      for (const PARTITION &Entry : Disk.Partitions) {
        // The parent is found by its number, compared as text, and the first match is used. With
        // 2048-byte blocks, an entry at block 20 and a partition at sector 1 of its image, the
        // start is 20 * 2048 + 1 * 512 = 41472.
        if (Entry.Kind == PARTITION_KIND::EL_TORITO_ENTRY && Entry.Node.Number == Partition.Parent.Number) {
          Start = SaturatingAdd(SaturatingMultiply(Entry.Start, Disk.BlockSize),
                                SaturatingMultiply(Partition.Start, 512));
          Item.Bytes = SaturatingMultiply(Partition.Blocks, 512);
          break;
        }
      }
    }
    uint64_t End = SaturatingAdd(Start, Item.Bytes);
    // Must come before the cut, which would hide the overrun. A partition that ends exactly at
    // Total is not past the end, and a saturated end counts as past it unless Total is saturated
    // as well.
    Item.PastEnd = End > Total;
    // Cutting both ends keeps them in order. A partition that starts beyond the disk becomes an
    // empty one at Total, which WriteBar shows as a mark at the right edge.
    Item.Start = std::min(Start, Total);
    Item.End = std::min(End, Total);
    return Item;
  }

  // With Markup the result is finished HTML for a table cell. Without it the text is raw, for
  // Describe, whose caller escapes the whole description; escaping here as well would turn "&"
  // into "&amp;amp;". The GPT type is looked for first, then the MBR type, then the partition's
  // kind. A type with no known name shows its code alone, and an empty result means there is
  // nothing to show.
  std::string TypeText(const PARTITION &Partition, bool Markup) const {
    if (const RECORD_FIELD *Guid = FindField(Partition, "PartitionTypeGUID")) {
      std::string Name = GptTypeName(Guid->Text);
      std::string Code = Markup ? "<code>" + HtmlText(Guid->Text) + "</code>" : Guid->Text;
      return Name.empty() ? Code : (Markup ? HtmlText(Name) : Name) + " (" + Code + ")";
    }
    if (const RECORD_FIELD *Type = FindField(Partition, "OSIndicator")) {
      // The field holds hexadecimal text, and strtoul in base 16 takes it with or without a
      // leading 0x: "0x83" is looked up as 131 and reads "Linux (0x83)".
      std::string Name = MbrTypeName(static_cast<uint32_t>(std::strtoul(Type->Text.c_str(), nullptr, 16)));
      std::string Code = Markup ? "<code>" + HtmlText(Type->Text) + "</code>" : Type->Text;
      return Name.empty() ? Code : (Markup ? HtmlText(Name) : Name) + " (" + Code + ")";
    }
    if (Partition.Kind == PARTITION_KIND::EL_TORITO_ENTRY) {
      return "El Torito boot image";
    }
    return "";
  }

  // A missing name field and an empty one give the same result, so callers treat both as having no
  // name.
  std::string NameOf(const PARTITION &Partition) const {
    const RECORD_FIELD *Name = FindField(Partition, "PartitionName");
    return Name == nullptr ? std::string() : Name->Text;
  }

  // Two indexes are at work: Match counts in HandleResults, and that entry's Handle counts in
  // Report_.Handles. What the page shows is the Index stored there, in hexadecimal, and not the
  // position in either list.
  std::string HandleName(size_t Match) const { return Hex(Report_.Handles[Result_.HandleResults[Match].Handle].Index); }

  // The segment's hover text, also its name for a screen reader.
  std::string Describe(const DISK &Disk, const PARTITION &Partition, const DRAWN &Item) const {
    // Gathers plain text, not markup. WriteBar escapes the result once and uses it in both the
    // aria-label and the title.
    std::string Text = Partition.Name();
    std::string Name = NameOf(Partition);
    if (!Name.empty()) {
      Text += " \"" + Name + "\"";
    }
    std::string Type = TypeText(Partition, false);
    Text += (Type.empty() ? "" : ", " + Type) + ", " + HumanSize(Item.Bytes) + ": " + Style(Item.Verdict).Word;
    if (Item.PastEnd) {
      Text += "; it runs past the end of " + Disk.Name;
    }
    for (size_t Match : Item.Handles) {
      const HANDLE_RESULT &Handle = Result_.HandleResults[Match];
      Text += "\nhandle " + HandleName(Match) + ": " + VerdictName(Handle.Verdict);
      for (const DIFFERENCE &Difference : Handle.Differences) {
        Text += "\n  " + Difference.Text;
      }
    }
    if (!Item.Rule.empty()) {
      Text += "\n" + Item.Rule;
    }
    return Text;
  }

  // Drawn and Disk.Partitions must have the same length and order, and the lanes must be assigned
  // already. Total has to be the value Place cut the items at, or their ends would not fit the
  // axis.
  void WriteBar(size_t DiskIndex, const DISK &Disk, const std::vector<DRAWN> &Drawn, size_t Lanes, uint64_t Total) {
    const AXIS Axis = MakeAxis(Total, Drawn);
    const std::string Id = "disk-" + std::to_string(DiskIndex + 1);
    const double Top = 4;
    // Below the last lane and its gap. Two lanes put the axis at 4 + 2 * 36 = 76 and make the
    // drawing 106 high; the 30 units below hold the break marks and the tick labels.
    const double AxisY = Top + static_cast<double>(Lanes) * (LANE_HEIGHT + LANE_GAP);
    const double Height = AxisY + 30;
    // The margin on either side. The arrow for a partition past the disk's end is 6 units wide and
    // just fits into the right one.
    const double Left = 6;
    size_t WidenedCount = static_cast<size_t>(std::count(Axis.Widened.begin(), Axis.Widened.end(), true));

    Html_ += "<p class=\"axis-note\" data-axis=\"" + std::string(Axis.Broken ? "broken" : "scale") + "\">";
    // Tested first, because a disk without partitions also has an unbroken axis and would
    // otherwise get the note about scale.
    if (Drawn.empty()) {
      Html_ += "The table defines no partition.";
    } else if (Axis.Broken) {
      Html_ += "<strong>Broken axis:</strong> " + std::to_string(WidenedCount) +
               (WidenedCount == 1 ? " piece" : " pieces") + " of the disk too small to see at scale (under " +
               std::to_string(static_cast<int>(MIN_WIDTH)) + " px of the bar) " +
               (WidenedCount == 1 ? "is" : "are") + " drawn " + std::to_string(static_cast<int>(MIN_WIDTH)) +
               " px wide and marked &#x2248; under the axis; the rest of the bar is to scale.";
    } else {
      Html_ += "Drawn to scale: the bar is the whole disk, " + HumanSize(Total) + ".";
    }
    if (Lanes > 1) {
      Html_ += " Partitions that overlap others (logical partitions in their extended partition, the partitions "
               "of an emulated disk, boot entries that share sectors) are drawn in " +
               std::to_string(Lanes) + " rows.";
    }
    Html_ += "</p>\n";

    // For a normal bar with one lane the viewBox is 972 by 70. The style sheet stretches the
    // drawing to the page's width, so a unit here equals a pixel only at that natural size.
    Html_ += "<svg class=\"bar\" viewBox=\"0 0 " + Px(Axis.Width + 2 * Left) + " " + Px(Height) +
             "\" role=\"group\" aria-labelledby=\"" + Id + "-bar-title\"><title id=\"" + Id + "-bar-title\">" +
             HtmlText(Disk.Name) + ": " + std::to_string(Drawn.size()) + " partitions drawn " +
             (Axis.Broken ? "on a broken axis" : "to scale") + "</title>\n";
    // SVG paints in document order, so the grey bar for the whole disk has to come before the
    // segments that cover it. It fills the top lane alone; what remains visible of it is space not
    // covered there.
    Html_ += "<rect class=\"gap\" x=\"" + Px(Left) + "\" y=\"" + Px(Top) + "\" width=\"" + Px(Axis.Width) +
             "\" height=\"" + Px(LANE_HEIGHT) + "\"><title>" + HtmlText(Disk.Name) + ", " + HumanSize(Total) +
             "</title></rect>\n";
    for (size_t Index = 0; Index < Drawn.size(); Index++) {
      const DRAWN &Item = Drawn[Index];
      const PARTITION &Partition = Disk.Partitions[Index];
      const SHOWN_STYLE &Entry = Style(Item.Verdict);
      double X = Left + Axis.At(Item.Start);
      double Width = Axis.At(Item.End) - Axis.At(Item.Start);
      if (Width < MIN_WIDTH) {
        // A partition of no blocks, or one that starts past the disk's end:
        // a mark at its place.
        Width = MIN_WIDTH;
        // A mark at the very end would stick out of the bar: at X = 966 on a 960-unit axis it
        // moves back to 962 and ends at 966.
        X = std::min(X, Left + Axis.Width - MIN_WIDTH);
      }
      double Y = Top + static_cast<double>(Item.Lane) * (LANE_HEIGHT + LANE_GAP);
      std::string Description = HtmlText(Describe(Disk, Partition, Item));
      Html_ += "<g class=\"seg " + std::string(Entry.Class) + "\" role=\"img\" aria-label=\"" + Description +
               "\" data-partition=\"" + HtmlText(Partition.Name()) + "\" data-verdict=\"" + Entry.Class + "\"><title>" +
               Description + "</title><rect class=\"shape\" x=\"" + Px(X) + "\" y=\"" + Px(Y) + "\" width=\"" +
               Px(Width) + "\" height=\"" + Px(LANE_HEIGHT) + "\" fill=\"url(#pat-" + Entry.Class + ")\"/>";
      // The inner outline is inset by 3 on each side. At a width of 4 its own width would be -2,
      // which SVG doesn't allow; above 8 more than 2 units remain.
      if (Item.Verdict == SHOWN::DUPLICATE && Width > 8) {
        Html_ += "<rect class=\"inner\" x=\"" + Px(X + 3) + "\" y=\"" + Px(Y + 3) + "\" width=\"" + Px(Width - 6) +
                 "\" height=\"" + Px(LANE_HEIGHT - 6) + "\"/>";
      }
      // A triangle pointing right from the middle of the segment's right edge, since the part
      // beyond the disk can't be drawn on the axis.
      if (Item.PastEnd) {
        double Tip = X + Width;
        Html_ += "<path class=\"past-end\" d=\"M" + Px(Tip) + "," + Px(Y + LANE_HEIGHT / 2 - 6) + " l6,6 l-6,6 z\"/>";
      }
      // Not passed through HtmlText: the symbol is an HTML character reference already, and
      // escaping it would print the code instead of the sign.
      std::string Label = std::to_string(Partition.Number) + " " + Entry.Symbol;
      // From 34 units on there is room for number and symbol, from 12 for the symbol alone;
      // anything narrower has no text and relies on the title. The text is hidden from screen
      // readers because the group's aria-label says more.
      if (Width >= 34) {
        Html_ += "<text class=\"label\" x=\"" + Px(X + Width / 2) + "\" y=\"" + Px(Y + LANE_HEIGHT / 2 + 4) +
                 "\" text-anchor=\"middle\" aria-hidden=\"true\">" + Label + "</text>";
      } else if (Width >= 12) {
        Html_ += "<text class=\"label\" x=\"" + Px(X + Width / 2) + "\" y=\"" + Px(Y + LANE_HEIGHT / 2 + 4) +
                 "\" text-anchor=\"middle\" aria-hidden=\"true\">" + std::string(Entry.Symbol) + "</text>";
      }
      Html_ += "</g>\n";
    }
    Html_ += "<line class=\"axis\" x1=\"" + Px(Left) + "\" y1=\"" + Px(AxisY) + "\" x2=\"" + Px(Left + Axis.Width) +
             "\" y2=\"" + Px(AxisY) + "\"/>\n";
    // Puts the sign under the middle of each widened piece. These are pieces and not partitions,
    // so a partition cut up by others can have several signs or none.
    for (size_t Piece = 0; Piece < Axis.Widened.size(); Piece++) {
      if (Axis.Widened[Piece]) {
        Html_ += "<text class=\"break\" x=\"" + Px(Left + (Axis.X[Piece] + Axis.X[Piece + 1]) / 2) + "\" y=\"" +
                 Px(AxisY + 11) + "\" text-anchor=\"middle\" aria-hidden=\"true\">&#x2248;</text>";
      }
    }
    Html_ += "<text class=\"tick\" x=\"" + Px(Left) + "\" y=\"" + Px(AxisY + 24) + "\">0</text>";
    // Anchored at its end, so that the long label runs to the left and stays inside the drawing.
    Html_ += "<text class=\"tick\" x=\"" + Px(Left + Axis.Width) + "\" y=\"" + Px(AxisY + 24) +
             "\" text-anchor=\"end\">" + HumanSize(Total) + " (" + Hex(Disk.BlockCount) + " blocks of " +
             std::to_string(Disk.BlockSize) + " bytes)</text>\n</svg>\n";
  }

  // Everything about the partitions is settled before any output: places, handles, verdicts and
  // lanes. The bar and the tables then read the same Drawn list and so agree with one another.
  void WriteDisk(size_t DiskIndex) {
    const DISK &Disk = Disks_[DiskIndex];
    const std::string Id = "disk-" + std::to_string(DiskIndex + 1);
    uint64_t Total = SaturatingMultiply(Disk.BlockCount, Disk.BlockSize);
    // Happens when the block count or the block size is zero. The size in bytes stands in for it,
    // with 1 as the least value, because MakeAxis divides by Total.
    if (Total == 0) {
      Total = std::max<uint64_t>(Disk.Bytes, 1);
    }
    std::vector<DRAWN> Drawn;
    // One item for a partition, in table order; this is what lets Handle.Partition and the loops
    // below index both lists alike.
    for (const PARTITION &Partition : Disk.Partitions) {
      Drawn.push_back(Place(Disk, Partition, Total));
    }
    for (size_t Match = 0; Match < Result_.HandleResults.size(); Match++) {
      const HANDLE_RESULT &Handle = Result_.HandleResults[Match];
      // A negative Partition means that the handle was taken for none. Such handles are skipped
      // here, and the test must come before the cast to size_t.
      if (Handle.Disk == static_cast<int>(DiskIndex) && Handle.Partition >= 0) {
        std::vector<size_t> &Handles = Drawn[static_cast<size_t>(Handle.Partition)].Handles;
        // The check marks later claims on a partition with a difference in this field, so the text
        // must be the same as the one it writes. Handles with the mark go to the back and one
        // without it to the front.
        bool Also = std::any_of(Handle.Differences.begin(), Handle.Differences.end(),
                                [](const DIFFERENCE &Difference) { return Difference.Field == "also reported"; });
        // The handle that keeps the partition first.
        Handles.insert(Also ? Handles.end() : Handles.begin(), Match);
      }
    }
    for (size_t Index = 0; Index < Drawn.size(); Index++) {
      DRAWN &Item = Drawn[Index];
      const PARTITION &Partition = Disk.Partitions[Index];
      // The number of handles is looked at first. A single handle whose verdict is anything but
      // MATCHES shows as differing. With no handle, a text in Partition.Invalid makes the absence
      // excusable, otherwise it is a missing report. Rule is filled in just for these two, so a
      // reported partition has none.
      if (Item.Handles.size() > 1) {
        Item.Verdict = SHOWN::DUPLICATE;
      } else if (Item.Handles.size() == 1) {
        Item.Verdict = Result_.HandleResults[Item.Handles[0]].Verdict == VERDICT::MATCHES ? SHOWN::MATCHES
                                                                                          : SHOWN::DIFFERS;
      } else if (!Partition.Invalid.empty()) {
        Item.Verdict = SHOWN::EXCUSED;
        std::string Section = RuleSection(Partition.Kind);
        Item.Rule = "invalid by UEFI's rules" + (Section.empty() ? "" : " (" + Section + ")") + ": " +
                    Partition.Invalid + "; a firmware may leave it out";
      } else {
        Item.Verdict = SHOWN::NOT_REPORTED;
        Item.Rule = "no handle reports it, and UEFI's rules give no reason to leave it out";
      }
    }
    // Needs the final Start and End of all items, and has to run before WriteBar, which reads each
    // item's Lane and the count.
    const size_t Lanes = AssignLanes(Drawn);

    Html_ += "<section class=\"disk\" id=\"" + Id + "\" aria-labelledby=\"" + Id + "-title\">\n<h2 id=\"" + Id +
             "-title\">" + HtmlText(Disk.Name) + "</h2>\n";
    // The summary names the table kind first, unless there is none.
    std::string Kind = TableKindName(Disk.Kind);
    // Checks whether the summary begins with the kind's name, so that the name isn't printed
    // twice. A summary shorter than the name compares as different and gets it in front.
    bool Named = Disk.Summary.compare(0, Kind.size(), Kind) == 0;
    Html_ += "<p class=\"disk-line\"><code>" + HtmlText(Disk.Path) + "</code>: " + (Named ? "" : Kind + "; ") +
             HtmlText(Disk.Summary) + "; " + std::to_string(Disk.BlockSize) + "-byte blocks; " +
             HumanSize(Total) + " as the firmware sees it (" + Hex(Disk.BlockCount) + " blocks)";
    // How the run attached it, as the text's image line ends.
    const std::string Attached = AttachedText(Disk);
    Html_ += (Attached.empty() ? "" : "; " + HtmlText(Attached)) + "</p>\n";
    if (!Disk.Notes.empty()) {
      Html_ += "<ul class=\"notes\">\n";
      for (const std::string &Note : Disk.Notes) {
        Html_ += "<li class=\"note\">note: " + HtmlText(Note) + "</li>\n";
      }
      Html_ += "</ul>\n";
    }
    WriteBar(DiskIndex, Disk, Drawn, Lanes, Total);

    // The bar of an empty disk is kept but its tables are not. The section must be closed here,
    // since the closing tag at the end of the method isn't reached.
    if (Drawn.empty()) {
      Html_ += "</section>\n";
      return;
    }
    Html_ += "<table class=\"partitions\">\n<caption class=\"none\">The partitions of " + HtmlText(Disk.Name) +
             "'s table</caption>\n<thead><tr><th scope=\"col\">Partition</th><th scope=\"col\">Name</th>"
             "<th scope=\"col\">Type</th><th scope=\"col\">Start</th><th scope=\"col\">Size</th>"
             "<th scope=\"col\">Verdict</th><th scope=\"col\">Handles</th></tr></thead>\n<tbody>\n";
    for (size_t Index = 0; Index < Drawn.size(); Index++) {
      const DRAWN &Item = Drawn[Index];
      const PARTITION &Partition = Disk.Partitions[Index];
      const SHOWN_STYLE &Entry = Style(Item.Verdict);
      std::string Name = NameOf(Partition);
      std::string Type = TypeText(Partition, true);
      // The unit depends on what the start is counted in: a sector inside an emulated disk, a
      // sector of the boot entry, or an LBA. The entry's number is held as hexadecimal text and
      // printed in decimal, so "1F" reads as 31.
      std::string Start = Partition.Parent.Kind == MEDIA_NODE::CD_ROM
                              ? "sector " + Hex(Partition.Start) + " of El Torito entry " +
                                    Decimal(std::strtoull(Partition.Parent.Number.c_str(), nullptr, 16))
                          : Partition.Kind == PARTITION_KIND::EL_TORITO_ENTRY ? "sector " + Hex(Partition.Start)
                                                                              : "LBA " + Hex(Partition.Start);
      // Type and the "none" spans are markup already and go in as they are, while the names are
      // escaped. The size comes from the bytes claimed, with the raw block count beside it.
      Html_ += "<tr class=\"partition v-" + std::string(Entry.Class) + "\" data-partition=\"" +
               HtmlText(Partition.Name()) + "\" data-verdict=\"" + Entry.Class + "\"><th scope=\"row\">" +
               HtmlText(Partition.Name()) + "</th><td>" +
               (Name.empty() ? std::string("<span class=\"none\">none</span>") : HtmlText(Name)) + "</td><td>" +
               (Type.empty() ? std::string("<span class=\"none\">none</span>") : Type) + "</td><td class=\"mono\">" +
               Start + "</td><td>" + HumanSize(Item.Bytes) + " <span class=\"mono\">(" + Hex(Partition.Blocks) +
               (Partition.Parent.Kind == MEDIA_NODE::CD_ROM ? " sectors" : " blocks") + ")</span>" +
               (Item.PastEnd ? "; runs past the end of the disk" : "") + "</td><td class=\"verdict\">" +
               Swatch(Item.Verdict) + Entry.Word;
      if (Item.Verdict == SHOWN::DIFFERS || Item.Verdict == SHOWN::DUPLICATE) {
        std::vector<std::string> Fields;
        for (size_t Match : Item.Handles) {
          for (const DIFFERENCE &Difference : Result_.HandleResults[Match].Differences) {
            // Lists each field once, in the order first met, however many handles differ in it;
            // the values are left to the table of differences. The linear search suits such short
            // lists.
            if (std::find(Fields.begin(), Fields.end(), Difference.Field) == Fields.end()) {
              Fields.push_back(Difference.Field);
            }
          }
        }
        for (size_t Field = 0; Field < Fields.size(); Field++) {
          Html_ += (Field == 0 ? ": " : ", ") + HtmlText(Fields[Field]);
        }
      }
      if (!Item.Rule.empty()) {
        Html_ += "<br><span class=\"rule\">" + HtmlText(Item.Rule) + "</span>";
      }
      Html_ += "</td><td>";
      // The first handle listed is the one that keeps the partition, from the order made when the
      // handles were attached.
      for (size_t Handle = 0; Handle < Item.Handles.size(); Handle++) {
        size_t Match = Item.Handles[Handle];
        Html_ += std::string(Handle == 0 ? "" : "<br>") + "handle " + HandleName(Match) + " (" +
                 VerdictName(Result_.HandleResults[Match].Verdict) + ")";
      }
      if (Item.Handles.empty()) {
        Html_ += "<span class=\"none\">none</span>";
      }
      Html_ += "</td></tr>\n";
    }
    Html_ += "</tbody>\n</table>\n";

    WriteDifferences(Disk, Drawn);
    WriteHandles(DiskIndex, Disk);
    Html_ += "</section>\n";
  }

  // Every difference of every handle taken for one of the disk's
  // partitions, both values apart.
  void WriteDifferences(const DISK &Disk, const std::vector<DRAWN> &Drawn) {
    // The rows are gathered first, so that a disk without differences gets a sentence instead of a
    // table with nothing but a heading. They follow the partitions, and within a partition the
    // order of its handles.
    std::string Rows;
    for (size_t Index = 0; Index < Drawn.size(); Index++) {
      for (size_t Match : Drawn[Index].Handles) {
        for (const DIFFERENCE &Difference : Result_.HandleResults[Match].Differences) {
          Rows += DifferenceRow(HtmlText(Disk.Partitions[Index].Name()), Match, Difference);
        }
      }
    }
    Html_ += "<h3>Differences</h3>\n";
    if (Rows.empty()) {
      Html_ += "<p class=\"none\">None: every handle taken for a partition of " + HtmlText(Disk.Name) +
               " matches it.</p>\n";
      return;
    }
    Html_ += "<table class=\"differences\">\n<thead><tr><th scope=\"col\">Partition</th><th scope=\"col\">Handle</th>"
             "<th scope=\"col\">Field</th><th scope=\"col\">Firmware</th><th scope=\"col\">Disk or expected</th>"
             "<th scope=\"col\">Note</th></tr></thead>\n<tbody>\n" +
             Rows + "</tbody>\n</table>\n";
  }

  std::string DifferenceRow(const std::string &Where, size_t Match, const DIFFERENCE &Difference) const {
    // Where is HTML already, escaped by the caller; the texts of the difference itself are escaped
    // here.
    std::string Row = "<tr class=\"difference\" data-handle=\"" + HandleName(Match) + "\" data-field=\"" +
                      HtmlText(Difference.Field) + "\"><td>" + Where + "</td><td>handle " + HandleName(Match) +
                      "</td><td>" + HtmlText(Difference.Field) + "</td>";
    // A Source means two values can be set side by side. Without it there is only a sentence,
    // which spans the three columns for firmware, expected value and note, so that the row still
    // fills the table's six.
    if (!Difference.Source.empty()) {
      Row += "<td class=\"firmware mono\">" + HtmlText(Difference.Firmware) + "</td><td class=\"expected mono\" " +
             "data-source=\"" + HtmlText(Difference.Source) + "\">" + HtmlText(Difference.Source) + " " +
             "<span class=\"value\">" + HtmlText(Difference.Expected) + "</span></td><td class=\"hint\">" +
             HtmlText(Difference.Hint) + "</td>";
    } else {
      Row += "<td colspan=\"3\" class=\"text\">" + HtmlText(Difference.Text) + "</td>";
    }
    return Row + "</tr>\n";
  }

  void WriteHandles(size_t DiskIndex, const DISK &Disk) {
    std::string Rows;
    for (size_t Match = 0; Match < Result_.HandleResults.size(); Match++) {
      const HANDLE_RESULT &Handle = Result_.HandleResults[Match];
      // The opposite of the test in WriteDisk, so the rows are the same handles that were attached
      // to partitions there, but in the order of the results and not by partition.
      if (Handle.Disk != static_cast<int>(DiskIndex) || Handle.Partition < 0) {
        continue;
      }
      Rows += "<tr class=\"handle\" data-handle=\"" + HandleName(Match) + "\"><th scope=\"row\">" + HandleName(Match) +
              "</th><td>" + HtmlText(Disk.Partitions[static_cast<size_t>(Handle.Partition)].Name()) + "</td><td>" +
              VerdictName(Handle.Verdict) + "</td><td>" + PathText(Report_.Handles[Handle.Handle]) +
              "</td></tr>\n";
    }
    if (Rows.empty()) {
      Html_ += "<p class=\"none\">No handle was taken for a partition of " + HtmlText(Disk.Name) + ".</p>\n";
      return;
    }
    Html_ += "<h3>Handles</h3>\n<table class=\"handles\">\n<thead><tr><th scope=\"col\">Handle</th><th scope=\"col\">"
             "Partition</th><th scope=\"col\">Verdict</th><th scope=\"col\">Device path</th></tr></thead>\n<tbody>\n" +
             Rows + "</tbody>\n</table>\n";
  }

  static std::string PathText(const HANDLE_REPORT &Handle) {
    // Returns finished markup, so callers must not escape it again. A handle without a path is
    // told apart from one whose path is empty.
    if (!Handle.HasPath) {
      return "<span class=\"none\">no device path</span>";
    }
    return "<code class=\"path\">" + HtmlText(Handle.Path) + "</code>" +
           (Handle.PathPartial ? " (cut at 127 characters)" : "");
  }

  // The handles taken for no partition: those that name none of a disk
  // given, and (for a report file) those on disks not given.
  void WriteApart() {
    struct GROUP {
      const char *Id;
      const char *Title;
      const char *Empty;
      // A plain function pointer is enough, because the lambdas in the table capture nothing.
      bool (*Takes)(VERDICT);
    };
    const GROUP GROUPS[] = {
        {"unmatched", "Handles that match no partition", "None: every handle names a partition of a disk given.",
         [](VERDICT Verdict) { return Verdict == VERDICT::UNMATCHED || Verdict == VERDICT::AMBIGUOUS; }},
        {"no-disk-given", "Handles on no disk given",
         "None: every handle's device holds a disk given, or the report is a run's, whose disks are all given.",
         [](VERDICT Verdict) { return Verdict == VERDICT::NO_DISK_GIVEN; }},
    };
    // Both sections are written even when no handle falls into them; the group's Empty sentence
    // then says why. The headings' ids are made from Group.Id, so these must differ from one
    // another and from other ids on the page.
    for (const GROUP &Group : GROUPS) {
      Html_ += "<section class=\"apart\" id=\"" + std::string(Group.Id) + "\" aria-labelledby=\"" + Group.Id +
               "-title\">\n<h2 id=\"" + Group.Id + "-title\">" + Group.Title + "</h2>\n";
      std::string Rows;
      for (size_t Match = 0; Match < Result_.HandleResults.size(); Match++) {
        const HANDLE_RESULT &Handle = Result_.HandleResults[Match];
        if (!Group.Takes(Handle.Verdict)) {
          continue;
        }
        Rows += "<tr class=\"handle\" data-handle=\"" + HandleName(Match) + "\" data-verdict=\"" +
                HtmlText(VerdictName(Handle.Verdict)) + "\"><th scope=\"row\">" + HandleName(Match) +
                "</th><td>" + HtmlText(Result_.Lines[Handle.Line]) + "</td><td>" +
                PathText(Report_.Handles[Handle.Handle]) + "</td></tr>\n";
      }
      if (Rows.empty()) {
        Html_ += "<p class=\"none\">" + std::string(Group.Empty) + "</p>\n";
      } else {
        Html_ += "<table class=\"handles\">\n<thead><tr><th scope=\"col\">Handle</th><th scope=\"col\">What partcheck "
                 "says</th><th scope=\"col\">Whole device path</th></tr></thead>\n<tbody>\n" +
                 Rows + "</tbody>\n</table>\n";
      }
      Html_ += "</section>\n";
    }
  }

  static std::string Decimal(uint64_t Value) { return std::to_string(Value); }

  const TESSALY_REPORT &Report_;
  const std::vector<DISK> &Disks_;
  const CHECK_RESULT &Result_;
  std::string Html_;
};

}  // namespace

std::string HtmlText(std::string_view Text) {
  std::string Out;
  // Room for some growth through escaping; a text that needs more just makes the string grow
  // again.
  Out.reserve(Text.size() + Text.size() / 8);
  uint32_t High = 0;  // a high surrogate waiting for its low one
  // Writes a high surrogate that turned out to have no partner. It must run before anything else
  // is written, or the output would be out of order.
  auto Pending = [&] {
    if (High != 0) {
      PutPoint(Out, High);
      High = 0;
    }
  };
  EachUnit(Text, [&](uint32_t Unit) {
    if (Unit >= 0xD800 && Unit < 0xDC00) {
      // Two high surrogates in a row: the first can no longer be completed, so it is written alone
      // and the new one takes its place.
      Pending();
      High = Unit;
    } else if (Unit >= 0xDC00 && Unit < 0xE000 && High != 0) {
      // For 0xD83D followed by 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
      // "&#x1F600;".
      PutPoint(Out, 0x10000 + ((High - 0xD800) << 10) + (Unit - 0xDC00));
      High = 0;
    } else {
      Pending();
      PutPoint(Out, Unit);
    }
  });
  // A text may end with a high surrogate, which would be lost without this last call.
  Pending();
  return Out;
}

std::string GptTypeName(const std::string &Guid) {
  for (const GPT_TYPE &Type : GPT_TYPES) {
    if (Guid == Type.Guid) {
      return Type.Name;
    }
  }
  return "";
}

std::string MbrTypeName(uint32_t Type) {
  for (const MBR_TYPE &Entry : MBR_TYPES) {
    // The stored byte is widened for the comparison, so a number above 0xFF matches no entry, even
    // when its low byte would.
    if (Entry.Type == Type) {
      return Entry.Name;
    }
  }
  return "";
}

std::string HumanSize(uint64_t Bytes) {
  static const char *const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t Unit = 0;
  uint64_t Scale = 1;
  // The first condition stops at EiB, where Scale is 2^60. The largest 64-bit value divided by
  // that is 15, so no further unit is needed and Scale can't overflow.
  while (Unit + 1 < sizeof UNITS / sizeof UNITS[0] && Bytes / Scale >= 1024) {
    Scale *= 1024;
    Unit++;
  }
  // Tenths, rounded to the nearest (the remainder is below 2^60, so ten
  // times it fits); 1023.96 KiB reads as 1024 KiB.
  uint64_t Whole = Bytes / Scale;
  // For 1536 bytes Scale is 1024 and the remainder 512: (5120 + 512) / 1024 is 5, giving "1.5
  // KiB". Below 1024 bytes Scale is 1, so there is no remainder and no fraction.
  uint64_t Tenths = ((Bytes % Scale) * 10 + Scale / 2) / Scale;
  // Rounding can reach ten tenths, which has to carry into the whole number, or the text would end
  // in ".10".
  if (Tenths >= 10) {
    Whole++;
    Tenths = 0;
  }
  std::string Text = std::to_string(Whole);
  // A zero tenth is left out, so an exact size reads "2 MiB".
  if (Tenths != 0) {
    Text += "." + std::to_string(Tenths);
  }
  return Text + " " + UNITS[Unit];
}

void WriteHtml(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
               const CHECK_RESULT &Result, const std::vector<std::string> &RunInfo) {
  // The temporary PAGE holds references to the arguments and lives just for this statement; the
  // page's text has been moved out of it by then. Nothing reaches the stream until the whole page
  // exists.
  std::string Page = PAGE(Report, Disks, Result).Write(RunInfo);
  // The result isn't tested here, so a failed write shows only in the state of Out, which the
  // caller can check.
  Out.write(Page.data(), static_cast<std::streamsize>(Page.size()));
}
