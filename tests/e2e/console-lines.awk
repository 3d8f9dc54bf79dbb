# Checks a console text (lines without escape sequences or carriage returns,
# e2e_console_text in rig/console.sh) against a golden transcript:
# every line of the transcript that is plain printable ASCII (tabs allowed)
# must be a line of the console, in the transcript's order. Lines holding
# other characters are left out: the firmware's terminal shows those its own
# way. Run it with LC_ALL=C and
#
#   -v golden=FILE   the transcript (CR LF line ends, UTF-8)
#   -v after=ERE     optional: a line matching ERE must follow the console
#                    line of the transcript's last line
#   -v quiet=1       optional: no message
#
# Exit status: 0 when all holds; 1 when a transcript line is missing (the
# message names the first one); 2 when only the line after is missing.
BEGIN {
  wanted = 0
  while ((getline line < golden) > 0) {
    sub(/\r$/, "", line)
    if (line ~ /^[\t -~]*$/) WANT[++wanted] = line
  }
  close(golden)
  found = 0
  last = 0
  followed = 0
}

found < wanted && $0 == WANT[found + 1] {
  found++
  last = NR
  next
}

found == wanted && after != "" && !followed && $0 ~ after {
  followed = NR
  follower = $0
}

END {
  if (found < wanted) {
    if (!quiet) {
      printf "console-lines: %d of the %d ASCII lines of %s appeared in order; line %d is missing:\n    %s\n", \
        found, wanted, golden, found + 1, WANT[found + 1] > "/dev/stderr"
    }
    exit 1
  }
  if (after != "" && !followed) {
    if (!quiet) {
      printf "console-lines: all %d ASCII lines of %s appeared (the last on console line %d), but no line matching /%s/ after them\n", \
        wanted, golden, last, after > "/dev/stderr"
    }
    exit 2
  }
  if (!quiet) {
    printf "console-lines: all %d ASCII lines of %s appeared in order (console lines up to %d)%s\n", \
      wanted, golden, last, after != "" ? "; then, on line " followed ": " follower : ""
  }
}
