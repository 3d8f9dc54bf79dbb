# Reads the serial log of a launcher machine (make run, make check, the
# end-to-end tests) and decodes the marked lines that the launcher
# (rig/Launcher.cpp) writes. Run it with
# LC_ALL=C and -v out=DIR; it writes into DIR:
#
#   transcript.txt  every OutputString string Tessaly handed over, in order,
#                   each UCS-2 unit written as UTF-8 (a unit that is a
#                   surrogate is written as its own three bytes), nothing
#                   added or removed: CR LF stays CR LF.
#   values.txt      one "NAME HEXVALUE" line per value, in order.
#   paths.tsv       one line per device path: section, index, well-formed
#                   flag, path bytes in hex, our text, the firmware's text.
#                   Texts are escaped (\\ \t \r \n); \N stands for no text.
#
# It exits 0 only when the launcher's BEGIN and END records are both there,
# END counts exactly the records seen, and every TEXT and BYTES record got
# the data it announced. Firmware output between the marked lines, and
# escape sequences around them, are skipped.
function fail(message) {
  printf "decode-capture: %s\n", message > "/dev/stderr"
  failed = 1
}

function hexnumber(text,    value, i) {
  value = 0
  for (i = 1; i <= length(text); i++) {
    if (!(substr(text, i, 1) in HEX)) {
      fail("bad hex number " text " in record " records)
      return 0
    }
    value = value * 16 + HEX[substr(text, i, 1)]
  }
  return value
}

function utf8(unit) {
  if (unit < 128) return CHR[unit]
  if (unit < 2048) return CHR[192 + int(unit / 64)] CHR[128 + unit % 64]
  return CHR[224 + int(unit / 4096)] CHR[128 + int(unit / 64) % 64] CHR[128 + unit % 64]
}

function escape(text) {
  gsub(/\\/, "\\\\", text)
  gsub(/\t/, "\\t", text)
  gsub(/\r/, "\\r", text)
  gsub(/\n/, "\\n", text)
  return text
}

function finish_blob() {
  pending = 0
  if (blob_kind == "TEXT" && blob_name == "CALL") {
    printf "%s", blob_data > transcript
    calls++
  } else if (in_path && blob_kind == "TEXT" && (blob_name == "OURS" || blob_name == "FIRMWARE")) {
    path[blob_name] = escape(blob_data)
  } else if (in_path && blob_kind == "BYTES" && blob_name == "PATH-BYTES") {
    path["BYTES"] = blob_data
  } else {
    fail("unexpected " blob_kind " record " blob_name)
  }
}

BEGIN {
  for (i = 1; i < 256; i++) CHR[i] = sprintf("%c", i)
  for (i = 0; i < 16; i++) HEX[substr("0123456789ABCDEF", i + 1, 1)] = i
  if (out == "") {
    print "decode-capture: run with -v out=DIR" > "/dev/stderr"
    exit 2
  }
  transcript = out "/transcript.txt"
  values = out "/values.txt"
  paths = out "/paths.tsv"
  printf "" > transcript
  printf "" > values
  printf "" > paths
}

{
  line = $0
  gsub(/\r/, "", line)
  gsub(/\033\[[0-9;?]*[A-Za-z]/, "", line)
  at = index(line, "@E2E ")
  if (at == 0 || ended) next
  line = substr(line, at + 5)
  sub(/[ \t]+$/, "", line)
  n = split(line, field, " ")
  key = field[1]

  if (key == "BEGIN") {
    if (began) fail("second BEGIN record")
    began = 1
    records = 1
    next
  }
  if (!began) next
  if (key == "END") {
    if (pending) fail(blob_kind " " blob_name " ended early: " pending " missing")
    if (n != 2 || hexnumber(field[2]) != records) fail("END counts " field[2] " records, " records " seen")
    ended = 1
    next
  }
  records++

  if (key == "D") {
    if (!pending) { fail("data line without a TEXT or BYTES record"); next }
    data = field[2]
    step = blob_kind == "TEXT" ? 4 : 2
    if (n != 2 || length(data) % step != 0 || length(data) / step > pending) {
      fail("bad data line for " blob_name)
      next
    }
    for (i = 1; i <= length(data); i += step) {
      if (blob_kind == "TEXT") blob_data = blob_data utf8(hexnumber(substr(data, i, 4)))
      else blob_data = blob_data substr(data, i, 2)
    }
    if (blob_kind == "TEXT" && blob_name == "CALL") units += length(data) / step
    pending -= length(data) / step
    if (pending == 0) finish_blob()
    next
  }
  if (pending) fail(blob_kind " " blob_name " interrupted by " key)
  pending = 0

  if (key == "VAL") {
    if (n != 3) { fail("bad VAL record"); next }
    if (in_path) path["VAL " field[2]] = field[3]
    else printf "%s %s\n", field[2], field[3] > values
  } else if (key == "TEXT" || key == "BYTES") {
    if (n != 3) { fail("bad " key " record"); next }
    blob_kind = key
    blob_name = field[2]
    blob_data = ""
    pending = hexnumber(field[3])
    if (pending == 0) finish_blob()
  } else if (key == "PATH") {
    if (n != 3) { fail("bad PATH record"); next }
    if (in_path) fail("PATH inside PATH")
    in_path = 1
    split("", path)
    path_section = field[2]
    path_index = hexnumber(field[3])
  } else if (key == "PATH-END") {
    if (!in_path) { fail("PATH-END without PATH"); next }
    well = ("VAL WELL-FORMED" in path) ? hexnumber(path["VAL WELL-FORMED"]) : 0
    printf "%s\t%d\t%d\t%s\t%s\t%s\n", path_section, path_index, well,
      ("BYTES" in path) ? path["BYTES"] : "\\N",
      ("OURS" in path) ? path["OURS"] : "\\N",
      ("FIRMWARE" in path) ? path["FIRMWARE"] : "\\N" > paths
    in_path = 0
  } else {
    fail("unknown record " key)
  }
}

END {
  printf "DECODED-CALLS %016X\nDECODED-UNITS %016X\n", calls, units > values
  if (!began) fail("no BEGIN record: the launcher did not start")
  else if (!ended) fail("no END record: the launcher did not finish (crash, hang or cut log)")
  exit failed ? 1 : 0
}
