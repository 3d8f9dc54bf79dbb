# Compares our device-path text with the firmware's, one line of paths.tsv
# (rig/decode-capture.awk) per path. Run with LC_ALL=C, -F'\t',
# -v sections=PAL (the sections to check) and -v departures=FILE.
#
# A path passes when our text equals the firmware's after each reviewed
# departure (a firmware fragment and the text we write in its place) has
# been applied to the firmware's text. A path that is malformed, or that
# either converter gave no text for, fails. Distinct node pairs that differ
# are listed at the end, to say what to fix or to review.

function escape(text) {
  gsub(/\\/, "\\\\", text)
  gsub(/\t/, "\\t", text)
  return text
}

function trim(text) {
  sub(/^[ \t]+/, "", text)
  sub(/[ \t]+$/, "", text)
  return text
}

function close_entry() {
  if (entry_firmware == "" && entry_ours == "" && entry_reason == "") return
  if (entry_firmware == "" || entry_reason == "") {
    printf "%s: entry ending at line %d needs firmware:, ours: and reason:\n", departures, lineno > "/dev/stderr"
    bad_departures = 1
  } else {
    count++
    from[count] = escape(entry_firmware)
    to[count] = escape(entry_ours)
  }
  entry_firmware = entry_ours = entry_reason = ""
}

function read_departures(    line) {
  lineno = 0
  while ((getline line < departures) > 0) {
    lineno++
    if (line ~ /^[ \t]*#/) continue
    if (line ~ /^[ \t]*$/) { close_entry(); continue }
    if (line ~ /^firmware:/) entry_firmware = trim(substr(line, 10))
    else if (line ~ /^ours:/) entry_ours = trim(substr(line, 6))
    else if (line ~ /^reason:/ || line ~ /^[ \t]/) entry_reason = entry_reason trim(line)
    else {
      printf "%s:%d: not an entry line: %s\n", departures, lineno, line > "/dev/stderr"
      bad_departures = 1
    }
  }
  close_entry()
  close(departures)
}

# Every occurrence of Needle in Text replaced by Replacement, left to right.
function replace_all(text, needle, replacement,    result, at) {
  if (needle == "") return text
  result = ""
  while ((at = index(text, needle)) > 0) {
    result = result substr(text, 1, at - 1) replacement
    text = substr(text, at + length(needle))
  }
  return result text
}

function note_nodes(firmware, ours,    fn, on, nf, no, i) {
  nf = split(firmware, fn, "/")
  no = split(ours, on, "/")
  if (nf != no) {
    pairs["(" nf " nodes) " firmware "  |  (" no " nodes) " ours]++
    return
  }
  for (i = 1; i <= nf; i++) {
    if (fn[i] != on[i]) pairs[fn[i] "  |  " on[i]]++
  }
}

BEGIN {
  read_departures()
}

index(sections, $1) > 0 {
  checked++
  where = $1 " " $2
  if ($3 != 1) { problem[++problems] = where ": malformed path, not given to the firmware's converter"; next }
  if ($6 == "\\N") { problem[++problems] = where ": the firmware gave no text for " $4; next }
  if ($5 == "\\N") { problem[++problems] = where ": our converter gave no text (null) for " $4; next }
  expected = $6
  for (i = 1; i <= count; i++) {
    if (index(expected, from[i]) > 0) {
      used[i] = 1
      expected = replace_all(expected, from[i], to[i])
    }
  }
  if ($5 == expected) { equal++; next }
  problem[++problems] = where ": bytes " $4 "\n    firmware: " $6 "\n    ours:     " $5
  note_nodes(expected, $5)
}

END {
  if (bad_departures) exit 2
  for (i = 1; i <= count; i++) {
    if (!used[i]) printf "note: departure not seen here: %s -> %s\n", from[i], to[i]
  }
  printf "%d paths of sections %s compared, %d equal", checked, sections, equal
  printf " (%d reviewed departures known)\n", count
  if (checked == 0) {
    print "FAIL: no device path to compare" > "/dev/stderr"
    exit 1
  }
  if (problems == 0) exit 0
  for (i = 1; i <= problems && i <= 40; i++) print problem[i] > "/dev/stderr"
  if (problems > 40) printf "... and %d more\n", problems - 40 > "/dev/stderr"
  print "distinct differences (firmware | ours, with counts):" > "/dev/stderr"
  for (pair in pairs) printf "  %4d  %s\n", pairs[pair], pair > "/dev/stderr"
  exit 1
}
