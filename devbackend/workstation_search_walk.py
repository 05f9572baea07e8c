"""The walk of a content search, run as its own process by `workstation_search`:
reads the job as JSON on standard input, prints one JSON line per match and
a `{"truncated": true}` line when a cap stops it."""

import fnmatch
import json
import os
import re
import sys

SKIPPED_DIRS = {".git", "node_modules", "__pycache__", ".venv", "venv", "dist", "build", ".cache"}
MAX_FILE_BYTES = 1024 * 1024
MAX_FILES = 20_000
MAX_LINE_CHARS = 500


def _matcher(query, case_sensitive, regex):
    flags = 0 if case_sensitive else re.IGNORECASE
    pattern = re.compile(query if regex else re.escape(query), flags)
    return pattern.search


def _wanted(name, patterns):
    return not patterns or any(fnmatch.fnmatch(name, p) for p in patterns)


def _files_under(root):
    if os.path.isfile(root):
        yield root
        return
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
        for name in sorted(files):
            yield os.path.join(folder, name)


def _search(job, emit):
    found = matches = scanned = 0
    search = _matcher(job["query"], job["case_sensitive"], job["regex"])
    context = job["context_lines"]
    patterns = job["patterns"]
    seen = set()
    for root in job["paths"]:
        for path in _files_under(root):
            if path in seen or not _wanted(os.path.basename(path), patterns):
                continue
            seen.add(path)
            scanned += 1
            if scanned > MAX_FILES:
                emit({"truncated": True})
                return
            try:
                if os.path.getsize(path) > MAX_FILE_BYTES or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if b"\0" in data[:8192]:
                continue
            lines = data.decode("utf-8", "replace").splitlines()
            for index, line in enumerate(lines):
                if not search(line):
                    continue
                matches += 1
                emit(
                    {
                        "file": path,
                        "line": index + 1,
                        "content": line[:MAX_LINE_CHARS],
                        "context_before": [l[:MAX_LINE_CHARS] for l in lines[max(0, index - context) : index]],
                        "context_after": [l[:MAX_LINE_CHARS] for l in lines[index + 1 : index + 1 + context]],
                    }
                )
                found += 1
                if found >= job["max_results"]:
                    emit({"truncated": True})
                    return


def main():
    job = json.loads(sys.stdin.read())

    def emit(record):
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()

    _search(job, emit)



if __name__ == "__main__":
    main()
