#!/usr/bin/env python3
"""Reads the JUnit report of a sanitized ctest run and decides whether its failures may be run again.

LeakSanitizer's own tracer thread sometimes crashes while it stops the process's threads for the
leak check at exit ("Tracer caught signal 11", a known fault of the tool, not of the program). A
test that failed only that way has passed, and its leak check never ran: it is run once more. Any
other failure (an assertion, a leak, a memory error, undefined behaviour, a timeout) is final.

Prints the ctest regular expression of the tests to run again and exits 0, or exits 1 when some
failure is final or the report cannot be read.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

TRACER_CRASH = ("Tracer caught signal", "LeakSanitizer has encountered a fatal error")
REAL_FAULTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer: detected memory leaks", "runtime error:",
               "[  FAILED  ]")


def main(report_path):
    try:
        suite = ElementTree.parse(report_path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"cannot read the test report {report_path}: {error}", file=sys.stderr)
        return 1
    retry = []
    for case in suite.iter("testcase"):
        failed = case.get("status") == "fail" or case.find("failure") is not None
        if not failed:
            continue
        output = "".join(case.find("system-out").itertext()) if case.find("system-out") is not None else ""
        name = case.get("name", "")
        if all(text in output for text in TRACER_CRASH) and not any(text in output for text in REAL_FAULTS):
            retry.append(name)
        else:
            print(f"final failure: {name}", file=sys.stderr)
            return 1
    if not retry:
        return 1
    print("^(" + "|".join(re.escape(name) for name in retry) + ")$")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if len(sys.argv) == 2 else 2)
