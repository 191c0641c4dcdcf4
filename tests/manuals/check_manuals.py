#!/usr/bin/env python3
"""The installed manuals against the installed programs and library.

Installs the build into a scratch prefix, then, for every program in bin/ and libexec/ostrel/:
its man page exists, names every option its --help lists (and no option --help does not), and
states the same exit codes. ostrelapi(3) has a section per exported function whose prototype is
the header's, with its return codes and threads, lists every return code of the header, and its
example compiles against the installed header and library. Each installed bash completion offers
every option of its program's --help.

usage: check_manuals.py BUILD_DIR SOURCE_DIR [EXAMPLE_FLAG...]
"""
import gzip
import os
import re
import shlex
import subprocess
import sys
import tempfile

FAILURES = []


def fail(what):
    FAILURES.append(what)
    print("FAIL: " + what)


ESCAPES = [(r"\-", "-"), (r"\e", "\\"), (r"\&", ""), (r"\(em", "-"), (r"\(en", "-"), (r"\ ", " "),
           (r"\(bu", "*"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\(lq", '"'), (r"\(rq", '"'), (r"\|", "")]


def plain(text):
    """Roff escapes of one line made plain."""
    text = re.sub(r"\\f(\[[A-Z]*\]|\([A-Z]{2}|[A-Z1-4P])", "", text)
    for escape, replacement in ESCAPES:
        text = text.replace(escape, replacement)
    return text


def roff_lines(source):
    """(request, text) per line: request is the macro name (or "" for text), text made plain."""
    out = []
    for line in source.splitlines():
        if line.startswith(".\\\"") or line.startswith("'\\\""):
            continue
        if line.startswith("."):
            name, _, rest = line[1:].partition(" ")
            try:
                args = shlex.split(rest.replace("\\", "\\\\"), posix=True)
            except ValueError:
                args = rest.split()
            args = [plain(a) for a in args]
            if name in ("BR", "RB", "IR", "RI", "BI", "IB"):
                text = "".join(args)
            else:
                text = " ".join(args)
            out.append((name, text))
        else:
            out.append(("", plain(line)))
    return out


def sections(lines):
    """{SECTION NAME: [(request, text), ...]} for .SH sections."""
    result, current = {}, None
    for request, text in lines:
        if request == "SH":
            current = text.strip().upper()
            result[current] = []
        elif current is not None:
            result[current].append((request, text))
    return result


OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][A-Za-z0-9-]*)")


def man_options(lines):
    """Options named in the tags of .TP paragraphs (the line after .TP)."""
    found = set()
    for i, (request, _) in enumerate(lines):
        if request == "TP" and i + 1 < len(lines):
            tag = lines[i + 1][1]
            found.update(OPTION.findall(tag))
            if re.match(r"^-( |$|,)", tag.strip() + " "):
                found.add("-")
    return found


def help_options(text):
    """Options that --help lists: indented lines that begin with a dash, up to two blanks."""
    found = set()
    for line in text.splitlines():
        m = re.match(r"^\s+(-.*?)(\s{2,}|$)", line)
        if not m:
            continue
        column = m.group(1)
        found.update(OPTION.findall(column))
        if re.match(r"^-(\s|,|$)", column):
            found.add("-")
    return found


NUMBER = re.compile(r"(?<![\w.+/-])(\d+)(?![\w.]|\s*s\b)")


def help_exit_codes(text):
    """Numbers of the paragraph that starts with "Exit code"."""
    m = re.search(r"^Exit (?:code|codes|status)\b.*?(?=\n\s*\n|\Z)", text, re.M | re.S)
    return set(NUMBER.findall(m.group(0))) if m else None


def man_exit_codes(section_lines):
    return set(NUMBER.findall(" ".join(text for _, text in section_lines)))


def read_man(prefix, name, section):
    path = os.path.join(prefix, "share", "man", "man" + section, name + "." + section + ".gz")
    if not os.path.exists(path):
        return None
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return f.read()


def check_program(prefix, program):
    name = os.path.basename(program)
    source = read_man(prefix, name, "1")
    if source is None:
        fail(name + ": no man page " + name + "(1) is installed")
        return
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TOVI_", "OSTREL_"))}
    run = subprocess.run([program, "--help"], capture_output=True, text=True, env=env, timeout=30)
    if run.returncode != 0 or not run.stdout.strip():
        fail(name + " --help: exit code %d, %d bytes" % (run.returncode, len(run.stdout)))
        return
    lines = roff_lines(source)
    in_help, in_man = help_options(run.stdout), man_options(lines)
    for option in sorted(in_help - in_man):
        fail("%s(1) does not describe %s, which --help lists" % (name, option))
    for option in sorted(in_man - in_help):
        fail("%s(1) describes %s, which --help does not list" % (name, option))
    help_codes = help_exit_codes(run.stdout)
    man_sections = sections(lines)
    if help_codes is None:
        fail(name + " --help states no exit codes (a paragraph starting \"Exit code\")")
    elif "EXIT STATUS" not in man_sections:
        fail(name + "(1) has no EXIT STATUS section")
    else:
        man_codes = man_exit_codes(man_sections["EXIT STATUS"])
        if man_codes != help_codes:
            fail("%s: exit codes of --help %s, of the man page %s" % (name, sorted(help_codes, key=int),
                                                                     sorted(man_codes, key=int)))
    print("ok: %s: %d options, exit codes %s" % (name, len(in_help), sorted(help_codes or [], key=int)))


def normal_prototype(text):
    text = re.sub(r"/\*.*?\*/", " ", text)
    text = re.sub(r"\bOSTRELAPI_EXPORT\b", " ", text)
    text = re.sub(r"\s*\*\s*", " * ", text)
    text = re.sub(r"\s*([(),;])\s*", r"\1", text)
    return re.sub(r"\s+", " ", text).strip()


def header_codes(header):
    """Return codes of the header's opening comment ("Return codes" up to "Verdict codes")."""
    comment = header.split("*/", 1)[0]
    table = comment.split("Return codes", 1)[1].split("Verdict codes", 1)[0]
    return set(re.findall(r"(?<![\w-])(-\d+)\s{2}", table))


def check_api_page(prefix, source_dir, build_dir, example_flags):
    source = read_man(prefix, "ostrelapi", "3")
    if source is None:
        fail("no ostrelapi(3)")
        return
    with open(os.path.join(source_dir, "include", "ostrelapi.h")) as f:
        header = f.read()
    with open(os.path.join(source_dir, "api", "ostrelapi.map")) as f:
        exports = re.findall(r"^\s+([A-Za-z_]\w*);", f.read(), re.M)
    declarations = {}
    for m in re.finditer(r"OSTRELAPI_EXPORT\s+([^;]*?\b(\w+)\s*\([^;]*\);)", header, re.S):
        declarations[m.group(2)] = normal_prototype(m.group(1))
    lines = roff_lines(source)
    # Function sections: .SS NAME up to the next .SS or .SH.
    functions, current = {}, None
    for request, text in lines:
        if request in ("SS", "SH"):
            current = text.strip() if request == "SS" and text.strip() in exports else None
            if current:
                functions[current] = []
        elif current:
            functions[current].append(text)
    for name in exports:
        if name not in functions:
            fail("ostrelapi(3) has no section for " + name)
            continue
        body = "\n".join(functions[name])
        prototype = re.search(r"[^\n;]*\b%s\s*\([^;]*\);" % name, body, re.S)
        if not prototype or normal_prototype(prototype.group(0)) != declarations.get(name):
            fail("ostrelapi(3): the prototype of %s is not the header's %s" % (name, declarations.get(name)))
        for part in ("Returns", "Threads"):
            if not re.search(r"^%s\b" % part, body, re.M):
                fail("ostrelapi(3): %s says nothing under \"%s\"" % (name, part))
    page_sections = sections(lines)
    synopsis = " ".join(text for _, text in page_sections.get("SYNOPSIS", []))
    for name in exports:
        if not re.search(r"\b%s\(" % name, synopsis):
            fail("ostrelapi(3) SYNOPSIS lacks " + name)
    # Every key the site configuration parser knows is a tag of SITE CONFIGURATION.
    with open(os.path.join(source_dir, "api", "site_config.cpp")) as f:
        keys = set(re.findall(r'key == "(\w+)"', f.read()))
    described = set()
    for request, text in page_sections.get("SITE CONFIGURATION", []):
        described.update(re.findall(r"\w+", text))
    for key in sorted(keys - described):
        fail("ostrelapi(3) SITE CONFIGURATION does not describe " + key)
    if not keys:
        fail("no site configuration keys found in api/site_config.cpp")
    listed = " ".join(text for _, text in page_sections.get("RETURN VALUE", []))
    for code in sorted(header_codes(header), key=int):
        if not re.search(r"(?<![\w-])%s(?!\d)" % re.escape(code), listed):
            fail("ostrelapi(3) RETURN VALUE does not list %s" % code)
    example, inside = [], False
    for request, text in page_sections.get("EXAMPLE", []):
        if request == "EX":
            inside = True
        elif request == "EE":
            inside = False
        elif inside:
            example.append(text if request == "" else "." + request + " " + text)
    if not example:
        fail("ostrelapi(3) has no example")
        return
    with tempfile.TemporaryDirectory(dir=build_dir) as work:
        c = os.path.join(work, "example.c")
        with open(c, "w") as f:
            f.write("\n".join(example) + "\n")
        libdirs = [os.path.dirname(p) for p in find(prefix, "libostrelapi.so")]
        cmd = ["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-o", os.path.join(work, "example"), c,
               "-I" + os.path.join(prefix, "include"), "-L" + libdirs[0], "-lostrelapi"] + example_flags
        run = subprocess.run(cmd, capture_output=True, text=True)
        if run.returncode != 0:
            fail("the example of ostrelapi(3) does not compile:\n" + run.stderr)
        else:
            print("ok: ostrelapi(3): %d functions, the example compiles" % len(exports))


def find(prefix, name):
    return [os.path.join(d, name) for d, _, files in os.walk(prefix) if name in files]


def check_completions(prefix):
    folder = os.path.join(prefix, "share", "bash-completion", "completions")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        program = os.path.join(prefix, "bin", name)
        if not os.access(program, os.X_OK):
            fail("a bash completion for %s, which is not installed" % name)
            continue
        script = ('source "$1"; COMP_WORDS=("$2" -); COMP_CWORD=1; f=$(complete -p "$3" | '
                  'sed -nE "s/.*-F ([^ ]+) .*/\\1/p"); "$f" "$2" - ""; printf "%s\\n" "${COMPREPLY[@]}"')
        run = subprocess.run(["bash", "-c", script, "completion", os.path.join(folder, name), program, name],
                             capture_output=True, text=True, timeout=30)
        offered = set(run.stdout.split())
        listed = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
        wanted = {o for o in help_options(listed) if o.startswith("--")}
        for option in sorted(wanted - offered):
            fail("the bash completion of %s does not offer %s" % (name, option))
        print("ok: bash completion of %s offers %d options" % (name, len(wanted & offered)))


def main():
    build_dir, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(dir=build_dir, prefix="manuals.") as prefix:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        # Installed programs find the library in the system's folders; here, in the scratch prefix.
        os.environ["LD_LIBRARY_PATH"] = ":".join(os.path.dirname(p) for p in find(prefix, "libostrelapi.so.1"))
        programs = []
        for folder in (os.path.join(prefix, "bin"), os.path.join(prefix, "libexec", "ostrel")):
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and os.access(path, os.X_OK):
                    programs.append(path)
        if not programs:
            fail("no programs installed")
        for program in programs:
            check_program(prefix, program)
        check_api_page(prefix, source_dir, build_dir, sys.argv[3:])
        check_completions(prefix)
    if FAILURES:
        print("%d problem(s)" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
