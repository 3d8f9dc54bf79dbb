# Reads an image's link map (lld-link /map) and prints the bytes of
# read-only data that the device-path node tables take: every object of
# devicepath/NodeTextRules.cpp's own namespace, found through the one whose
# name holds NODE_TEXT. A symbol's size is the distance to the next one, so
# it includes the padding after it. String literals the tables point to
# (there are none in the packed form) are not counted.
#
# A map of the GNU environment (the AArch64 image) names every anonymous
# namespace alike, but lists each object as a section of its own with its
# size: there the tables are those objects of an anonymous namespace named
# NODE_TEXT..., ..._KEYS or ..._GUIDS, the names NodeTextRules.cpp gives
# them.
#   awk -f node-table-bytes.awk Tessaly.map

function hex(Text,    Value, Index) {
  Value = 0
  for (Index = 1; Index <= length(Text); Index++) {
    Value = Value * 16 + index("0123456789abcdef", tolower(substr(Text, Index, 1))) - 1
  }
  return Value
}

# The section table: " 0002:00000000 00001f60H .rdata   DATA".
$1 ~ /^[0-9a-f]+:[0-9a-f]+$/ && $2 ~ /H$/ && $3 == ".rdata" {
  split($1, Where, ":")
  rdata = Where[1]
  next
}

# An object's own section (GNU environment):
# " 0002:000008d2 0000083eH .rdata$_ZN12_GLOBAL__N_115NODE_TEXT_TABLEE DATA".
$1 ~ /^[0-9a-f]+:[0-9a-f]+$/ && $2 ~ /H$/ && $3 ~ /^\.rdata\$_ZN12_GLOBAL__N_1[0-9]+/ {
  Object = $3
  sub(/^\.rdata\$_ZN12_GLOBAL__N_1[0-9]+/, "", Object)
  sub(/E$/, "", Object)
  if (Object ~ /^NODE_TEXT/ || Object ~ /_KEYS$/ || Object ~ /_GUIDS$/) {
    Pieces++
    PieceTotal += hex(substr($2, 1, length($2) - 1))
    PieceList = PieceList sprintf("\n    %-28s %6d", Object, hex(substr($2, 1, length($2) - 1)))
  }
  next
}

# A symbol: " 0002:000000d0   ?NAME@... 00000001400020d0   object".
$1 ~ /^[0-9a-f]+:[0-9a-f]+$/ && $2 ~ /^\?/ {
  split($1, Where, ":")
  if (Where[1] != rdata || (Where[2] in Seen)) {
    next
  }
  Seen[Where[2]] = 1
  Count++
  Offset[Count] = hex(Where[2])
  Name[Count] = $2
  if (Tag == "" && $2 ~ /NODE_TEXT/ && match($2, /\?A0x[0-9A-F]+@/)) {
    Tag = substr($2, RSTART, RLENGTH)
  }
}

END {
  if (Tag == "" && Pieces > 0) {
    printf "node tables: %d bytes of .rdata%s\n", PieceTotal, PieceList
    exit
  }
  if (Tag == "") {
    print "node tables: none found in the map"
    exit
  }
  # Insertion sort by offset: a map lists a few hundred symbols.
  for (i = 2; i <= Count; i++) {
    o = Offset[i]; n = Name[i]
    for (j = i - 1; j >= 1 && Offset[j] > o; j--) {
      Offset[j + 1] = Offset[j]; Name[j + 1] = Name[j]
    }
    Offset[j + 1] = o; Name[j + 1] = n
  }
  Total = 0
  List = ""
  for (i = 1; i < Count; i++) {
    if (index(Name[i], Tag) == 0) {
      continue
    }
    Size = Offset[i + 1] - Offset[i]
    Total += Size
    Short = Name[i]
    sub(/^\?/, "", Short)
    sub(/@.*/, "", Short)
    List = List sprintf("\n    %-28s %6d", Short, Size)
  }
  printf "node tables: %d bytes of .rdata%s\n", Total, List
}
