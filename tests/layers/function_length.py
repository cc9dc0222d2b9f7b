#!/usr/bin/env python3
"""Every function of app/ (C++ and the page's scripts) stays short enough for a
reader to name in one line: at most LIMIT lines from the line its definition
starts on to its closing brace. The route table alone is a table, not steps,
and is let through.

    function_length.py SOURCE_DIR

Reads the sources as text: comments, strings and preprocessor lines are
blanked out, then each brace block whose head ends like a parameter list
(`) {`, `) const {`, `=> {`, a constructor's initialisers) counts as a
function. A lambda inside a function counts on its own and within its
function.
"""
import re
import sys
from pathlib import Path

LIMIT = 50
# (file below app/, function) pairs let through.
ALLOWED = {('service/routes/route_table.cpp', 'route_table')}

STATEMENT = re.compile(
    r'^(if|for|while|switch|catch|do|else|try|return|namespace|class|struct|'
    r'enum|union|extern)\b')
JS_FUNCTION = re.compile(
    r'(\bfunction\b[^{]*\)$)|(=>$)|(^(async\s+)?(get\s+|set\s+)?[\w$]+\s*\(.*\)$)')
CXX_TAIL = re.compile(r'\s*(\b(const|override|noexcept|final|mutable)\b\s*)*$')


def blank(text):
    if not isinstance(text, str):
        text = text.group(0)
    return re.sub(r'[^\n]', ' ', text)


def strip_code(text, js):
    """The text with comments, strings and directives blanked, lines kept."""
    if not js:
        text = re.sub(r'(?m)^[ \t]*#(.*\\\n)*.*$', blank, text)
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(blank(text[i:j]))
            i = j
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text[i:j]))
            i = j
            continue
        raw = None if js else re.match(r'R"([^(\s]{0,16})\(', text[i:i + 20])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            end = ')' + raw.group(1) + '"'
            j = text.find(end, i + raw.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + blank(text[i + 2:j]))
            i = j
            continue
        quote = text[i]
        if quote in '"\'' or (js and quote == '`'):
            if quote == "'" and not js and i > 0 and text[i - 1].isalnum():
                out.append(quote)  # a digit separator, 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != quote and (quote == '`' or text[j] != '\n'):
                j += 2 if text[j] == '\\' else 1
            out.append(quote + blank(text[i + 1:j]) + quote)
            i = j + 1
            continue
        out.append(text[i])
        i += 1
    return ''.join(out)


def is_function(head, js):
    flat = ' '.join(head.split())
    flat = re.sub(r'^(public|private|protected)\s*:\s*', '', flat)
    if not flat or STATEMENT.match(flat) or flat.startswith('}'):
        return False
    if js:
        return bool(JS_FUNCTION.search(flat))
    flat = CXX_TAIL.sub('', re.sub(r'\s*->\s*[\w:<>,\s*&]+$', '', flat))
    # A constructor's initialisers follow its parameter list.
    flat = re.sub(r'\)\s*:\s[^{]*\)$', ')', flat)
    return flat.endswith(')')


def name_of(head):
    found = re.search(r'([\w:~$]+(?:\s*operator\s*\S+)?)\s*\(', head)
    return found.group(1) if found else ' '.join(head.split())[-40:]


def functions(text, js):
    """(first line, last line, name) of each function in the text."""
    code = strip_code(text, js)
    blocks, found = [], []
    head_start, line = 0, 1
    for i, c in enumerate(code):
        if c == '\n':
            line += 1
        elif c == '{':
            head = code[head_start:i]
            first = line - head.lstrip().count('\n')
            blocks.append((first, name_of(head)) if is_function(head, js) else None)
            head_start = i + 1
        elif c == '}':
            block = blocks.pop() if blocks else None
            if block:
                found.append((block[0], line, block[1]))
            head_start = i + 1
        elif c == ';':
            head_start = i + 1
    return found


def main():
    app = Path(sys.argv[1]) / 'app'
    status = 0
    for path in sorted(app.rglob('*')):
        if path.suffix not in ('.cpp', '.h', '.js'):
            continue
        relative = path.relative_to(app).as_posix()
        text = path.read_text(encoding='utf-8', errors='replace')
        for first, last, name in functions(text, path.suffix == '.js'):
            length = last - first + 1
            if length > LIMIT and (relative, name) not in ALLOWED:
                print(f'function_length: app/{relative}:{first}: {name} is '
                      f'{length} lines, over {LIMIT}', file=sys.stderr)
                status = 1
    return status


if __name__ == '__main__':
    sys.exit(main())
