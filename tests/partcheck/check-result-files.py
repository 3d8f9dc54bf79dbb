#!/usr/bin/env python3
"""Reads partcheck's --junit and --json files with python's own parsers and
checks each against the summary line they carry, which is partcheck's last
printed line:

    check-result-files.py RESULTS.xml RESULTS.json

Prints each failing test case's name and message; exits 1 on the first
disagreement.
"""
import json
import re
import sys
import xml.etree.ElementTree as ElementTree

SUMMARY = re.compile(r"^(\d+) handles checked, (\d+) differ, (?:(\d+) on no disk given, )?(\d+) not reported, "
                     r"(\d+) invalid by UEFI's rules$")


def counts(line):
    found = SUMMARY.match(line)
    if not found:
        sys.exit("not a summary line: %r" % line)
    handles, differ, nodisk, unreported, invalid = found.groups()
    return int(handles), int(differ), int(nodisk or 0), int(unreported), int(invalid)


def same(what, found, expected):
    if found != expected:
        sys.exit("%s: %s, the summary line says %s" % (what, found, expected))


def check_junit(path):
    suite = ElementTree.parse(path).getroot().find("testsuite")
    summary = [p.get("value") for p in suite.find("properties") if p.get("name") == "summary"][0]
    handles, differ, nodisk, unreported, invalid = counts(summary)
    cases = suite.findall("testcase")
    same("JUnit test cases", int(suite.get("tests")), len(cases))
    by_class = {}
    for case in cases:
        verdict = "failure" if case.find("failure") is not None else \
            "skipped" if case.find("skipped") is not None else "passed"
        by_class.setdefault(case.get("classname"), []).append(verdict)
        if verdict == "failure":
            print("%s: %s" % (case.get("name"), case.find("failure").get("message")))
    handle_cases = by_class.get("partcheck.handles", [])
    report_cases = by_class.get("partcheck.report", [])
    partition_cases = by_class.get("partcheck.partitions", [])
    same("JUnit handle cases", len(handle_cases), handles)
    same("JUnit failing handles and report lines", handle_cases.count("failure") + report_cases.count("failure"),
         differ)
    same("JUnit skipped handles", handle_cases.count("skipped"), nodisk)
    same("JUnit failing partitions", partition_cases.count("failure"), unreported)
    same("JUnit skipped partitions", partition_cases.count("skipped"), invalid)
    same("JUnit failures", int(suite.get("failures")), differ + unreported)
    same("JUnit skipped", int(suite.get("skipped")), nodisk + invalid)


def check_json(path):
    with open(path, encoding="ascii") as text:
        results = json.load(text)
    summary = results["summary"]
    handles, differ, nodisk, unreported, invalid = counts(summary["line"])
    same("JSON summary", (summary["handles"], summary["differ"], summary["noDiskGiven"], summary["notReported"],
                          summary["invalid"]), (handles, differ, nodisk, unreported, invalid))
    verdicts = [handle["verdict"] for handle in results["handles"]]
    same("JSON handles", len(verdicts), handles)
    same("JSON handles that differ and report problems",
         sum(v not in ("matches", "on no disk given") for v in verdicts) + len(results["report"]["problems"]), differ)
    same("JSON handles on no disk given", verdicts.count("on no disk given"), nodisk)
    same("JSON partitions not reported", sum(not u["invalid"] for u in results["unreported"]), unreported)
    same("JSON partitions left out as invalid", sum(u["invalid"] for u in results["unreported"]), invalid)
    for index, handle in enumerate(results["handles"]):
        if (handle["verdict"] == "matches") != (handle["partition"] is not None and not handle["differences"]):
            sys.exit("JSON handle %s: verdict %s with partition %s and differences %s" %
                     (handle["index"], handle["verdict"], handle["partition"], handle["differences"]))
        if handle["partition"] is not None:
            place = handle["partition"]
            partition = results["disks"][place["disk"]]["partitions"][place["partition"]]
            if index not in partition["handles"]:
                sys.exit("JSON handle %s is not among its partition's handles" % handle["index"])
    for disk in results["disks"]:
        for partition in disk["partitions"]:
            reported = any(u["partition"]["diskName"] == disk["name"] and
                           u["partition"]["partitionName"] == partition["name"] for u in results["unreported"])
            if reported == bool(partition["handles"]):
                sys.exit("JSON %s of %s: handles %s but unreported %s" %
                         (partition["name"], disk["name"], partition["handles"], reported))


def main():
    check_junit(sys.argv[1])
    check_json(sys.argv[2])
    print("both files agree with the summary line")


if __name__ == "__main__":
    main()
