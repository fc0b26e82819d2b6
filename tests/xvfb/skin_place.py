#!/usr/bin/env python3
"""Where a control of a skin is, in its window's own pixels, laid out as the toolkit lays it out
(platform/ui/container.cc): fixed sizes first along a layout's axis, the rest shared by the
children without one, insets, child padding, margins ("padding"), and floats at their "pos".

    skin_place.py SKIN.xml [--size W,H] NAME[/NAME...]...

prints "LEFT TOP RIGHT BOTTOM" of each control, one a line, a control reached by its names each
looked for among the descendants of the one before (so that "ItemPlate2/connectBtn" is the
second plate's button).
The root is laid out at the window's "size", or at --size for a skin that is a part of another
window (a row of a list). Every control counts as shown: a test asks where a control is while it
shows. Exit status 1 when a control is not found.
"""
import sys
import xml.etree.ElementTree as ET

VERTICAL = {"VerticalLayout", "VerticalLayoutEx"}
HORIZONTAL = {"HorizontalLayout"}
NOT_CONTROLS = {"Font", "Default", "Image", "Style"}


def numbers(element, name, count):
    text = element.get(name)
    if not text:
        return [0] * count
    values = [int(v) for v in text.split(",")]
    return (values + [0] * count)[:count]


def fixed_size(element):
    """The fixed width and height of a control (0: none); a float's come from its pos."""
    if element.get("float") == "true" and element.get("pos"):
        l, t, r, b = numbers(element, "pos", 4)
        return r - l, b - t
    return int(element.get("width", 0)), int(element.get("height", 0))


def children(element):
    return [c for c in element if c.tag not in NOT_CONTROLS]


def distribute(flow, start, extent, gap, vertical):
    """The spans of the laid-out children along one axis (Distribute in container.cc)."""
    def fixed(c):
        return fixed_size(c)[1 if vertical else 0]

    def margins(c):
        l, t, r, b = numbers(c, "padding", 4)
        return (t, b) if vertical else (l, r)

    used = gap * max(0, len(flow) - 1)
    stretch = 0
    for c in flow:
        used += sum(margins(c))
        if fixed(c) > 0:
            used += fixed(c)
        else:
            stretch += 1
    remaining = max(0, extent - used)
    spans, pos, seen = [], start, 0
    for c in flow:
        size = fixed(c)
        if size <= 0:
            seen += 1
            share = remaining // stretch
            size = remaining - share * (stretch - 1) if seen == stretch else share
        before, after = margins(c)
        pos += before
        spans.append((pos, size))
        pos += size + after + gap
    return spans


def layout(element, rect, places):
    places[id(element)] = rect
    left, top, right, bottom = rect
    il, it, ir, ib = numbers(element, "inset", 4)
    inner = (left + il, top + it, right - ir, bottom - ib)
    items = children(element)
    flow = [c for c in items if c.get("float") != "true"]
    gap = int(element.get("childpadding", 0))
    if element.tag in VERTICAL:
        spans = distribute(flow, inner[1], inner[3] - inner[1], gap, True)
        for c, (start, size) in zip(flow, spans):
            pl, _, pr, _ = numbers(c, "padding", 4)
            w = fixed_size(c)[0] or (inner[2] - inner[0] - pl - pr)
            layout(c, (inner[0] + pl, start, inner[0] + pl + w, start + size), places)
    elif element.tag in HORIZONTAL:
        spans = distribute(flow, inner[0], inner[2] - inner[0], gap, False)
        for c, (start, size) in zip(flow, spans):
            _, pt, _, pb = numbers(c, "padding", 4)
            h = fixed_size(c)[1] or (inner[3] - inner[1] - pt - pb)
            layout(c, (start, inner[1] + pt, start + size, inner[1] + pt + h), places)
    else:
        for c in flow:
            pl, pt, pr, pb = numbers(c, "padding", 4)
            r = [inner[0] + pl, inner[1] + pt, inner[2] - pr, inner[3] - pb]
            w, h = fixed_size(c)
            if w:
                r[2] = r[0] + w
            if h:
                r[3] = r[1] + h
            layout(c, tuple(r), places)
    for c in items:
        if c.get("float") == "true":
            x, y, _, _ = numbers(c, "pos", 4)
            w, h = fixed_size(c)
            layout(c, (left + x, top + y, left + x + w, top + y + h), places)


def find(element, name):
    for c in element.iter():
        if c is not element and c.get("name") == name:
            return c
    return None


def main(argv):
    args = argv[1:]
    size = None
    if len(args) >= 3 and args[1] == "--size":
        size = [int(v) for v in args[2].split(",")]
        del args[1:3]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = ET.parse(args[0]).getroot()
    if top.tag == "Window":
        width, height = numbers(top, "size", 2)
        root = children(top)[0]
    else:
        width, height = fixed_size(top)
        root = top
    if size:
        width, height = size
    places = {}
    layout(root, (0, 0, width, height), places)
    for path in args[1:]:
        element = root
        for name in path.split("/"):
            element = find(element, name)
            if element is None:
                print(f"skin_place.py: no {path} in {args[0]}", file=sys.stderr)
                return 1
        print(*places[id(element)])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
