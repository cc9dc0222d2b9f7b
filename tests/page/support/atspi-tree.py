#!/usr/bin/python3
"""Prints the accessibility tree of the application named in argv[1], as a
screen reader reads it from the accessibility bus: one JSON object per line
with depth, role, name, states and, for a control that has one, its value
and value text."""
import json
import sys

import pyatspi

LIMIT = 5000


def states(node):
    return sorted(s.value_nick for s in node.getState().getStates())


def value_of(node):
    try:
        value = node.queryValue()
    except NotImplementedError:
        return None
    text = value.get_text() if hasattr(value, 'get_text') else None
    return {'current': value.currentValue, 'min': value.minimumValue,
            'max': value.maximumValue, 'text': text}


def walk(node, depth, out):
    if node is None or len(out) >= LIMIT:
        return
    entry = {'depth': depth, 'role': node.getRoleName(), 'name': node.name or '',
             'states': states(node)}
    value = value_of(node)
    if value is not None:
        entry['value'] = value
    out.append(entry)
    for child in node:
        walk(child, depth + 1, out)


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.name == wanted]
    if not apps:
        names = [app.name for app in desktop if app is not None]
        print(f'atspi-tree: no application {wanted!r} on the bus (there are {names})', file=sys.stderr)
        return 1
    out = []
    walk(apps[0], 0, out)
    for entry in out:
        print(json.dumps(entry))
    return 0


if __name__ == '__main__':
    sys.exit(main())
