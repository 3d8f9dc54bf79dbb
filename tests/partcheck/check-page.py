#!/usr/bin/python3
"""Reads partcheck's --html page with a real HTML parser (html5lib, which
parses as browsers do and reports every parse error) and checks it against
the --json file of the same check:

    check-page.py PAGE RESULTS.json [--summary LINE] [--run-info LABEL,...]
                  [--verdicts VERDICT,...]

- the page parses without a single error, holds no script and refers to
  nothing outside itself (no src, no href but to a fragment, no @import, no
  url() but to a fragment);
- its summary line and counts are the JSON's summary line and counts, and
  LINE's (partcheck's last printed line) when given;
- each disk has its section, bar and table; each partition its segment
  (with a title for hover and a screen reader) and its row, with the verdict
  its handles give it;
- every difference of every handle is in a row of its own, both values
  apart, which put together give the difference's text word for word;
- every handle taken for no partition is listed apart with its whole
  device path;
- with --run-info, the summary has a row for each LABEL; with --verdicts,
  each VERDICT (matches, differs, duplicate, unreported, excused) is drawn
  at least once.

It runs under Debian's /usr/bin/python3, where Debian's python3-html5lib is
installed. Exits 1 with a message on the first disagreement.
"""
import argparse
import json
import re
import sys

import html5lib

SUMMARY = re.compile(r"^(\d+) handles checked, (\d+) differ, (?:(\d+) on no disk given, )?(\d+) not reported, "
                     r"(\d+) invalid by UEFI's rules$")
# Attributes whose value is a reference to something, and those that may
# hold CSS with url().
REFERENCES = {"src", "href", "srcset", "action", "formaction", "poster", "data", "background", "cite",
              "longdesc", "manifest", "ping", "{http://www.w3.org/1999/xlink}href", "xlink:href"}
STYLED = {"style", "fill", "stroke", "filter", "clip-path", "mask", "marker-start", "marker-mid", "marker-end",
          "cursor"}
FORBIDDEN = {"script", "link", "img", "iframe", "object", "embed", "audio", "video", "source", "base", "image",
             "use", "foreignObject"}


def shown(value):
    """The text as the page shows it: a character HTML cannot hold (a
    control, a surrogate on its own, a noncharacter) as \\uXXXX."""
    out = []
    for character in value:
        point = ord(character)
        if point < 0x20 or 0x7F <= point < 0xA0 or 0xD800 <= point < 0xE000 or 0xFDD0 <= point <= 0xFDEF or \
                point & 0xFFFE == 0xFFFE:
            out.append("\\u%04X" % point if point <= 0xFFFF else "\\U%08X" % point)
        else:
            out.append(character)
    return "".join(out)


def fail(message):
    sys.exit("check-page: " + message)


def text(element):
    return "".join(element.itertext())


def classes(element):
    return element.get("class", "").split()


def local(tag):
    return tag.split("}")[-1]


def find_all(root, tag, cls=None):
    for element in root.iter():
        if isinstance(element.tag, str) and local(element.tag) == tag and (cls is None or cls in classes(element)):
            yield element


def check_css(where, css):
    if "@import" in css:
        fail("%s holds @import" % where)
    for target in re.findall(r"url\(\s*([^)]*)\)", css):
        if not target.strip("'\" ").startswith("#"):
            fail("%s refers to url(%s)" % (where, target))


def parse(path):
    with open(path, "rb") as page:
        data = page.read()
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"), strict=False, namespaceHTMLElements=False)
    root = parser.parse(data)
    if parser.errors:
        position, code, details = parser.errors[0]
        fail("%s: %d parse errors, the first at line %d column %d: %s %s" %
             (path, len(parser.errors), position[0], position[1], code, details))
    return root, data


def check_self_contained(root, data):
    for element in root.iter():
        if not isinstance(element.tag, str):
            continue
        tag = local(element.tag)
        if tag in FORBIDDEN:
            fail("the page holds a <%s> element" % tag)
        if tag == "meta" and element.get("http-equiv"):
            fail("the page holds <meta http-equiv>")
        for name, value in element.attrib.items():
            if name.startswith("on"):
                fail("<%s> has the event handler %s" % (tag, name))
            if name in REFERENCES and not value.startswith("#"):
                fail("<%s %s=%r> refers outside the page" % (tag, name, value))
            if name in STYLED:
                check_css("<%s %s>" % (tag, name), value)
        if tag == "style":
            check_css("<style>", text(element))
    if b"@media print" not in data:
        fail("the page has no print style sheet")


def counts(line):
    found = SUMMARY.match(line)
    if not found:
        fail("not a summary line: %r" % line)
    handles, differ, nodisk, unreported, invalid = found.groups()
    result = {"handles": int(handles), "differ": int(differ), "notReported": int(unreported),
              "invalid": int(invalid)}
    if nodisk is not None:
        result["noDiskGiven"] = int(nodisk)
    return result


def by_id(root, name):
    for element in root.iter():
        if isinstance(element.tag, str) and element.get("id") == name:
            return element
    fail("the page has no element with id %s" % name)


def check_summary(root, results, line, run_info):
    summary = results["summary"]
    shown = text(by_id(root, "summary-line"))
    if shown != summary["line"]:
        fail("the page's summary line %r is not the JSON's %r" % (shown, summary["line"]))
    if line is not None and shown != line:
        fail("the page's summary line %r is not partcheck's last line %r" % (shown, line))
    expected = counts(shown)
    for key, value in expected.items():
        if summary[key] != value:
            fail("the JSON's %s is %s, its summary line says %s" % (key, summary[key], value))
    found = {cell.get("data-count"): int(text(cell)) for cell in root.iter()
             if isinstance(cell.tag, str) and cell.get("data-count")}
    if found != expected:
        fail("the page's counts %s are not the summary line's %s" % (found, expected))
    labels = {text(row.find("th")) for row in find_all(by_id(root, "run"), "tr", "run-info")
              if row.find("th") is not None}
    for label in run_info:
        if label not in labels:
            fail("the summary names no %r of the run (it has %s)" % (label, sorted(labels)))


def expected_verdict(results, partition):
    handles = partition["handles"]
    if len(handles) > 1:
        return "duplicate"
    if len(handles) == 1:
        return "matches" if results["handles"][handles[0]]["verdict"] == "matches" else "differs"
    return "excused" if partition["invalid"] is not None else "unreported"


def check_disks(root, results):
    sections = list(find_all(root, "section", "disk"))
    if len(sections) != len(results["disks"]):
        fail("%d disk sections for %d disks" % (len(sections), len(results["disks"])))
    drawn = set()
    for section, disk in zip(sections, results["disks"]):
        title = text(section.find("h2"))
        if title != shown(disk["name"]):
            fail("disk section %r for disk %r" % (title, disk["name"]))
        if not any(element.get("data-axis") in ("scale", "broken") for element in section.iter()
                   if isinstance(element.tag, str)):
            fail("%s: the page does not say whether its bar is to scale" % disk["name"])
        path = text(section.find(".//p[@class='disk-line']/code"))
        if path != shown(disk["path"]):
            fail("%s: the header line names %r, not %r" % (disk["name"], path, disk["path"]))
        for note in disk["notes"]:
            if not any(text(item) == "note: " + shown(note) for item in find_all(section, "li", "note")):
                fail("%s: the note %r is missing" % (disk["name"], note))
        segments = {element.get("data-partition"): element for element in find_all(section, "g", "seg")}
        rows = {element.get("data-partition"): element for element in find_all(section, "tr", "partition")}
        for partition in disk["partitions"]:
            name = partition["name"]
            verdict = expected_verdict(results, partition)
            for what, found in (("segment", segments), ("row", rows)):
                element = found.get(name)
                if element is None:
                    fail("%s of %s has no %s" % (name, disk["name"], what))
                if element.get("data-verdict") != verdict:
                    fail("%s of %s: its %s says %s, its handles %s" %
                         (name, disk["name"], what, element.get("data-verdict"), verdict))
            segment = segments[name]
            titles = [child for child in segment if isinstance(child.tag, str) and local(child.tag) == "title"]
            if not titles or not text(titles[0]).startswith(name) or segment.get("aria-label") != text(titles[0]):
                fail("%s of %s: its segment has no title naming it for hover and a screen reader" %
                     (name, disk["name"]))
            fields = [partition_field for partition_field in partition["fields"]
                      if partition_field["name"] == "PartitionName" and partition_field["text"]]
            if fields and shown(fields[0]["text"]) not in text(rows[name]):
                fail("%s of %s: its name %r is not in its row" % (name, disk["name"], fields[0]["text"]))
            drawn.add(verdict)
        if len(segments) != len(disk["partitions"]):
            fail("%s: %d segments for %d partitions" % (disk["name"], len(segments), len(disk["partitions"])))
    return drawn


def difference_text(row):
    field = text(row.findall("td")[2])
    firmware = row.find("td[@class='firmware mono']")
    if firmware is None:
        return text(row.find("td[@class='text']"))
    expected = row.find("td[@class='expected mono']")
    return "%s: firmware %s, %s %s%s" % (field, text(firmware), expected.get("data-source"),
                                         text(expected.find("span[@class='value']")),
                                         text(row.find("td[@class='hint']")))


def check_differences(root, results):
    found = {}
    for row in find_all(root, "tr", "difference"):
        key = (row.get("data-handle"), row.get("data-field"))
        found.setdefault(key, []).append(difference_text(row))
    expected = {}
    for handle in results["handles"]:
        if handle["partition"] is None:
            continue
        for difference in handle["differences"]:
            expected.setdefault((handle["index"], shown(difference["field"])), []).append(shown(difference["text"]))
    for key, texts in expected.items():
        if sorted(found.get(key, [])) != sorted(texts):
            fail("handle %s, field %s: the page shows %s, the check found %s" % (key[0], key[1], found.get(key), texts))
    for key in found:
        if key not in expected:
            fail("handle %s, field %s: a difference the check did not find" % key)
    return sum(len(texts) for texts in expected.values())


def check_apart(root, results):
    listed = {}
    for group in ("unmatched", "no-disk-given"):
        for row in find_all(by_id(root, group), "tr", "handle"):
            cells = row.findall("td")
            path = cells[1].find("code")
            listed[row.get("data-handle")] = (group, text(cells[0]), None if path is None else text(path))
    count = 0
    for handle in results["handles"]:
        if handle["partition"] is not None:
            continue
        count += 1
        group = "no-disk-given" if handle["verdict"] == "on no disk given" else "unmatched"
        want = (group, shown(handle["line"]), None if handle["path"] is None else shown(handle["path"]))
        if listed.get(handle["index"]) != want:
            fail("handle %s (%s) is listed as %s, expected %s" %
                 (handle["index"], handle["verdict"], listed.get(handle["index"]), want))
    if count != len(listed):
        fail("%d handles listed apart, %d taken for no partition" % (len(listed), count))
    return count


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("page")
    arguments.add_argument("json")
    arguments.add_argument("--summary")
    arguments.add_argument("--run-info", default="")
    arguments.add_argument("--verdicts", default="")
    options = arguments.parse_args()
    with open(options.json, encoding="ascii") as file:
        results = json.load(file)
    root, data = parse(options.page)
    check_self_contained(root, data)
    check_summary(root, results, options.summary, [label for label in options.run_info.split(",") if label])
    drawn = check_disks(root, results)
    for verdict in [verdict for verdict in options.verdicts.split(",") if verdict]:
        if verdict not in drawn:
            fail("no partition is drawn as %s (drawn: %s)" % (verdict, sorted(drawn)))
    differences = check_differences(root, results)
    apart = check_apart(root, results)
    print("the page agrees with the check: %s; %d differences, %d handles apart, verdicts drawn: %s" %
          (results["summary"]["line"], differences, apart, ", ".join(sorted(drawn))))


if __name__ == "__main__":
    main()
