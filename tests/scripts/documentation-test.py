#!/usr/bin/python3
"""The documentation against the program.

Every text in double quotes inside a marked list of the README and the user guide
(between "<!-- window labels: begin -->" and "<!-- window labels: end -->") is a label the
windows show: it must be a text of the program's forms (.ui) or a string of its sources, so a
renamed button fails here instead of leaving the documentation wrong. An accelerator "&" and
line breaks do not count, nor a colon after a form's label ("Input 1:" is "Input 1").

Every benchmark of bench/ has its command in docs/development.md and its goal in
scripts/bench.sh.

    documentation-test.py SOURCE_FOLDER
"""

import html
import pathlib
import re
import sys

BEGIN = "<!-- window labels: begin -->"
END = "<!-- window labels: end -->"
LABELLED_DOCUMENTS = ["README.md", "docs/user-guide.md"]


def shown(text):
    """A program's text as the window shows it: "&&" is a literal "&" in a Qt label, a single
    "&" marks the accelerator, and line breaks wrap the label."""
    text = text.replace("&&", "\0").replace("&", "").replace("\0", "&")
    return " ".join(text.split())


def quoted_labels(document):
    text = document.read_text(encoding="utf-8")
    regions = []
    start = text.find(BEGIN)
    while start >= 0:
        end = text.find(END, start)
        if end < 0:
            raise SystemExit(f"{document}: a label list begins without an end marker")
        regions.append(text[start + len(BEGIN):end])
        start = text.find(BEGIN, end)
    return regions, [label for region in regions for label in re.findall(r'"([^"\n]+)"', region)]


def program_texts(source):
    texts = set()
    for form in source.glob("src/**/*.ui"):
        for value in re.findall(r"<string[^>]*>([^<]*)</string>", form.read_text(encoding="utf-8")):
            texts.add(shown(html.unescape(value)))
    literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
    for code in list(source.glob("src/**/*.cpp")) + list(source.glob("src/**/*.h")):
        for value in literal.findall(code.read_text(encoding="utf-8", errors="replace")):
            value = value.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
            texts.add(shown(value))
    texts |= {text[:-1].rstrip() for text in texts if text.endswith(":")}
    return texts


def check_labels(source):
    texts = program_texts(source)
    failures = []
    counted = 0
    for name in LABELLED_DOCUMENTS:
        if not (source / name).is_file():
            failures.append(f"{name} is missing")
            continue
        regions, labels = quoted_labels(source / name)
        if not regions or not labels:
            failures.append(f"{name}: no marked list of window labels")
        for label in labels:
            counted += 1
            if " ".join(label.split()) not in texts:
                failures.append(f'{name}: "{label}" is in no form and no source of the program')
    return failures, counted


def check_benchmarks(source):
    failures = []
    if not (source / "docs/development.md").is_file():
        return ["docs/development.md is missing"], 0
    development = (source / "docs/development.md").read_text(encoding="utf-8")
    script = (source / "scripts/bench.sh").read_text(encoding="utf-8")
    names = []
    for listing in source.glob("bench/*/CMakeLists.txt"):
        names += re.findall(r"ravix_add_bench\(\s*(\w+)", listing.read_text(encoding="utf-8"))
    if not names:
        failures.append("no benchmark found under bench/")
    for name in sorted(names):
        if f"scripts/bench.sh {name}" not in development:
            failures.append(f"docs/development.md has no command \"scripts/bench.sh {name}\"")
        if f'"{name}|' not in script:
            failures.append(f"scripts/bench.sh has no goal for {name}")
    return failures, len(names)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    source = pathlib.Path(sys.argv[1])
    labelFailures, labelCount = check_labels(source)
    benchFailures, benchCount = check_benchmarks(source)
    failures = labelFailures + benchFailures
    for failure in failures:
        print("FAIL:", failure)
    print(f"{labelCount} window labels and {benchCount} benchmarks checked, {len(failures)} fault(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
