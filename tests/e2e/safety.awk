# Checks our device-path text on a firmware whose own text has another
# dialect (U-Boot: a leading "/", lower-case GUIDs, decimal numbers), one
# line of paths.tsv (rig/decode-capture.awk) per path. Run with
# LC_ALL=C, -F'\t' and -v sections=AL (the sections to check).
#
# The texts are not compared for equality. A path passes when it is well
# formed, our converter gave a text for it (empty only for a path that is
# its end node alone), and, where the firmware gave a text too, both name
# the same nodes in the same order: a node's name is its text up to the
# first "(", or all of it for a node without one (a file path). That last
# rule catches a converter that loses its place in the path.

# Splits Text at the "/" that are outside parentheses into Nodes; returns
# the count. A leading "/" gives no node.
function split_nodes(text, nodes,    count, depth, start, i, c) {
  count = 0
  depth = 0
  start = 1
  for (i = 1; i <= length(text); i++) {
    c = substr(text, i, 1)
    if (c == "(") depth++
    else if (c == ")" && depth > 0) depth--
    else if (c == "/" && depth == 0) {
      if (i > start) nodes[++count] = substr(text, start, i - start)
      start = i + 1
    }
  }
  if (length(text) >= start) nodes[++count] = substr(text, start)
  return count
}

function node_names(text,    nodes, count, i, name, names) {
  count = split_nodes(text, nodes)
  names = ""
  for (i = 1; i <= count; i++) {
    name = nodes[i]
    if (index(name, "(") > 0) name = substr(name, 1, index(name, "(") - 1)
    names = names (i > 1 ? " " : "") name
  }
  return names
}

index(sections, $1) > 0 {
  checked++
  where = $1 " " $2
  if ($3 != 1) { problem[++problems] = where ": malformed path, not converted"; next }
  if ($5 == "\\N") { problem[++problems] = where ": our converter gave no text (null) for " $4; next }
  if ($5 == "" && $4 != "7FFF0400") { problem[++problems] = where ": our converter gave an empty text for " $4; next }
  if ($6 == "\\N") { safe++; next }
  ours = node_names($5)
  theirs = node_names($6)
  if (ours != theirs) {
    problem[++problems] = where ": bytes " $4 "\n    firmware nodes: " theirs "\n    our nodes:      " ours
    next
  }
  safe++
  if ($5 == $6) same++
}

END {
  printf "%d paths of sections %s checked, %d converted safely with the firmware's nodes", checked, sections, safe
  printf " (%d with the very same text)\n", same
  if (checked == 0) {
    print "FAIL: no device path to check" > "/dev/stderr"
    exit 1
  }
  if (problems == 0) exit 0
  for (i = 1; i <= problems && i <= 40; i++) print problem[i] > "/dev/stderr"
  if (problems > 40) printf "... and %d more\n", problems - 40 > "/dev/stderr"
  exit 1
}
