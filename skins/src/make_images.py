#!/usr/bin/env python3
"""Writes the SVG sources of the generated skin images into a folder.

The robot list, the main window's chrome and the session scene need several hundred pictures that
share a handful of shapes (round buttons in four states, batteries, digits, panels). Drawing each by
hand would repeat the same markup hundreds of times, so this script composes them from the palette
and the line icons below. The build draws every SVG it writes to a PNG at the same relative path
(render images also at twice the size), exactly as it draws the hand-made SVGs under skins/src/.

Usage: make_images.py OUT_DIR
"""

import math
import os
import sys

# Palette (skins.md).
BG = "#1E2329"
RAISED = "#2B323A"
BORDER = "#3A434D"
TEXT = "#F2F4F7"
TEXT2 = "#A7B0BA"
ACCENT = "#2D8CFF"
HOT = "#4DA0FF"
PRESSED = "#1F6FD1"
AMBER = "#F5A623"
RED = "#E5484D"
GREEN = "#30A46C"
FONT = "WenQuanYi Micro Hei"

OUT = {}


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n{body}\n</svg>\n')


def put(rel, w, h, body):
    OUT[rel] = svg(w, h, body)


def text(x, y, s, size, colour=TEXT, anchor="middle", weight="normal"):
    # y is the middle of the text: the baseline sits about a third of the size below it.
    return (f'<text x="{x}" y="{y + size * 0.36:.1f}" font-family="{FONT}" font-size="{size}" '
            f'fill="{colour}" text-anchor="{anchor}" font-weight="{weight}">{s}</text>')


# ---------------------------------------------------------------------------------------------
# Line icons on a 24 x 24 grid, stroked 2 px at 1x (the button scales the grid to its size).

ICONS = {
    "arrow_up": '<path d="M12 19V5M5 12l7-7 7 7"/>',
    "arrow_left": '<path d="M19 12H5M12 5l-7 7 7 7"/>',
    "arrow_right": '<path d="M5 12h14M12 5l7 7-7 7"/>',
    "stop": '<rect x="6" y="6" width="12" height="12" rx="2"/>',
    "hand": '<path d="M8 13V6.5a1.5 1.5 0 0 1 3 0V12M11 11V5a1.5 1.5 0 0 1 3 0v6M14 11V6.5a1.5 1.5 0 0 1 3 0V14a6 6 0 0 1-6 6h-1a5 5 0 0 1-4-2l-3-4a1.5 1.5 0 0 1 2.3-2L8 14"/>',
    "mic": '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3M8 21h8"/>',
    "speaker": '<path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16 9a4 4 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11"/>',
    "speaker_small": '<path d="M4 9h4l5-4v14l-5-4H4z"/><path d="M16 9a4 4 0 0 1 0 6"/>',
    "minus": '<path d="M6 12h12"/>',
    "plus": '<path d="M6 12h12M12 6v12"/>',
    "locate": '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3"/><circle cx="12" cy="12" r="7"/>',
    "fullscreen": '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
    "window": '<path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5"/>',
    "person": '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
    "camera_down": '<rect x="3" y="6" width="13" height="10" rx="2"/><path d="M16 10l5-3v8l-5-3"/><path d="M7 19l2.5 2 2.5-2"/>',
    "camera": '<rect x="3" y="6" width="13" height="12" rx="2"/><path d="M16 10l5-3v10l-5-3"/>',
    "claw": '<path d="M12 3v6M7 9h10M7 9l-3 6 3 5M17 9l3 6-3 5"/>',
    "phone_down": '<path d="M3 14c5-5 13-5 18 0l-2.5 2.5-3-1.5v-3a12 12 0 0 0-7 0v3l-3 1.5z"/>',
    "toolbar": '<path d="M4 7h16M4 12h16M4 17h16"/>',
    "switch": '<path d="M4 8h13l-3-3M20 16H7l3 3"/>',
    "close": '<path d="M6 6l12 12M18 6L6 18"/>',
    "min": '<path d="M6 12h12"/>',
    "follow": '<circle cx="8" cy="7" r="3"/><path d="M3 20a5 5 0 0 1 10 0M15 12h6M18 9l3 3-3 3"/>',
    "accept": '<path d="M5 12l5 5 9-10"/>',
    "refuse": '<path d="M6 6l12 12M18 6L6 18"/>',
    "bolt": '<path d="M13 2L5 14h6l-1 8 8-12h-6z" fill="currentColor" stroke="none"/>',
    "robot": '<rect x="5" y="7" width="14" height="11" rx="3"/><path d="M12 3v4M9 12h.01M15 12h.01M8 21h8"/>',
    "warn": '<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.01"/>',
    "info": '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.01"/>',
    "plug": '<path d="M9 3v5M15 3v5M6 8h12v4a6 6 0 0 1-12 0zM12 18v3"/>',
}

SLASH = '<path d="M4 4l16 16"/>'


def icon(name, x, y, size, colour, slash=False, width=2.0):
    scale = size / 24.0
    # Keep the stroke 2 px at the button's own size, whatever the grid's scale.
    sw = width / scale
    body = ICONS[name] + (SLASH if slash else "")
    return (f'<g transform="translate({x},{y}) scale({scale:.4f})" fill="none" stroke="{colour}" '
            f'stroke-width="{sw:.3f}" stroke-linecap="round" stroke-linejoin="round" '
            f'color="{colour}">{body}</g>')


# The four states of a clickable image: normal, pointer over, pressed (also the checked look),
# disabled. File-name words as the image manager forms them.
STATES = [("", "normal"), ("over", "over"), ("focus", "focus"), ("disable", "disable")]


def button(rel_base, w, h, icon_name, *, slash=False, danger=False, shape="circle", checked=False):
    for word, state in STATES:
        if danger:
            fill = {"normal": RED, "over": "#EC6A6E", "focus": "#C93A3F", "disable": RED}[state]
            colour = TEXT
        else:
            fill = {"normal": RAISED if checked else "none", "over": BORDER, "focus": ACCENT,
                    "disable": "none"}[state]
            colour = TEXT
        opacity = 0.4 if state == "disable" else 1.0
        if shape == "circle":
            r = min(w, h) / 2 - 2
            bg = f'<circle cx="{w/2}" cy="{h/2}" r="{r}" fill="{fill}"/>' if fill != "none" else ""
        else:
            bg = (f'<rect x="1" y="1" width="{w-2}" height="{h-2}" rx="6" fill="{fill}"/>'
                  if fill != "none" else "")
        # At least 8 px round a 48 px button's icon; small buttons keep a fifth of their size.
        side = min(w, h)
        isize = side - 2 * (max(8, side // 6) if side >= 40 else max(4, side // 5))
        body = (f'<g opacity="{opacity}">{bg}'
                f'{icon(icon_name, (w - isize) / 2, (h - isize) / 2, isize, colour, slash)}</g>')
        put(f"{rel_base}{word}.svg", w, h, body)


def panel(rel, w, h, radius=8, alpha=0.8, border=True):
    stroke = f' stroke="{BORDER}" stroke-width="1"' if border else ""
    put(rel, w, h, f'<rect x="0.5" y="0.5" width="{w-1}" height="{h-1}" rx="{radius}" '
                   f'fill="{BG}" fill-opacity="{alpha}"{stroke}/>')


def digit(rel_base, w, h, n, with_states=True):
    for word, state in STATES if with_states else [("", "normal")]:
        colour = {"normal": TEXT, "over": TEXT, "focus": ACCENT, "disable": TEXT2}[state]
        put(f"{rel_base}{word}.svg", w, h, text(w / 2, h / 2 + 1, str(n), int(h * 0.55), colour,
                                               weight="bold"))


def battery_picture(w, h, percent, charging, colour_good=GREEN):
    """A horizontal battery with its fill; red when low, blue with a bolt when charging."""
    body_w = w - 4
    fill_colour = ACCENT if charging else (RED if percent < 20 else colour_good)
    inner = max(0.0, (body_w - 6) * percent / 100.0)
    parts = [
        f'<rect x="1" y="1" width="{body_w-1}" height="{h-2}" rx="3" fill="none" stroke="{TEXT2}" stroke-width="2"/>',
        f'<rect x="{body_w}" y="{h*0.3:.1f}" width="3" height="{h*0.4:.1f}" rx="1" fill="{TEXT2}"/>',
    ]
    if inner > 0:
        parts.append(f'<rect x="3" y="3" width="{inner:.1f}" height="{h-6}" rx="1.5" fill="{fill_colour}"/>')
    if charging:
        bs = h - 2
        parts.append(icon("bolt", (body_w - bs) / 2, 1, bs, TEXT))
    return "".join(parts)


# ---------------------------------------------------------------------------------------------
# The toolkit's resource folder: robot list, main window chrome, login artwork.

def ui_images():
    # Robot plates: 360 x 200 rounded cards, one background per state.
    plate = {"nor": (RAISED, BORDER, 1.0), "limit": (RAISED, AMBER, 1.0),
             "working": (RAISED, AMBER, 1.0), "forbid": (RAISED, BORDER, 0.5)}
    for key, (fill, edge, op) in plate.items():
        stripe = {"nor": ACCENT, "limit": AMBER, "working": AMBER, "forbid": TEXT2}[key]
        put(f"ui/block_bk_{key}.svg", 360, 200,
            f'<g opacity="{op}"><rect x="1" y="1" width="358" height="198" rx="12" fill="{fill}" '
            f'stroke="{edge}" stroke-width="{2 if key in ("limit", "working") else 1}"/>'
            f'<rect x="1" y="16" width="4" height="40" rx="2" fill="{stripe}"/></g>')
    # The hover overlay (dims the card under the call button) and the tip's highlight band.
    put("ui/plate_shadow.svg", 360, 200,
        f'<rect x="1" y="1" width="358" height="198" rx="12" fill="{BG}" fill-opacity="0.6" '
        f'stroke="{ACCENT}" stroke-width="2"/>')
    put("ui/tip_hl.svg", 360, 36,
        f'<path d="M0 0h360v24a12 12 0 0 1-12 12H12A12 12 0 0 1 0 24z" fill="{BG}" fill-opacity="0.9"/>'
        f'<rect x="0" y="0" width="360" height="1" fill="{BORDER}"/>')
    # State badges: a pill with a dot and the state's word.
    badges = {"nor": ("空闲", GREEN), "limit": ("充电中", AMBER), "working": ("工作中", AMBER),
              "forbid": ("离线", RED)}
    for key, (word, colour) in badges.items():
        put(f"ui/state_{key}.svg", 84, 24,
            f'<rect x="0.5" y="0.5" width="83" height="23" rx="11.5" fill="{colour}" fill-opacity="0.16" '
            f'stroke="{colour}" stroke-opacity="0.6"/><circle cx="14" cy="12" r="4" fill="{colour}"/>'
            + text(50, 12.5, word, 13, colour))
    # Round call buttons, 100 x 100: accent for an idle robot, amber when it may not drive,
    # grey and crossed when it cannot be called.
    calls = {"connect_nor": (ACCENT, False), "connect_nor_hot": (HOT, False),
             "connect_limit": (AMBER, False), "connect_limit_hot": ("#F7B84B", False),
             "connect_forbid_nor": (BORDER, True), "connect_forbid_hot": ("#4A545F", True)}
    for name, (colour, crossed) in calls.items():
        ring = (f'<circle cx="50" cy="50" r="46" fill="none" stroke="{colour}" stroke-opacity="0.35" '
                f'stroke-width="4"/>' if name.endswith("hot") else "")
        put(f"ui/{name}.svg", 100, 100,
            f'<circle cx="50" cy="50" r="40" fill="{colour}"/>{ring}'
            + icon("camera", 30, 30, 40, TEXT, slash=crossed, width=3))
    put("ui/limitTip.svg", 18, 18, icon("plug", 1, 1, 16, AMBER))
    put("ui/unuseableTip.svg", 18, 18, icon("info", 1, 1, 16, RED))
    # Batteries of the list, 40 x 18: the six bands, plain and charging, and the offline holder.
    for p in (0, 20, 40, 60, 80, 100):
        put(f"ui/battery{p}.svg", 40, 18, battery_picture(40, 18, max(p, 6) if p == 0 else p, False))
        put(f"ui/bat_charge{p}.svg", 40, 18, battery_picture(40, 18, p, True))
    put("ui/battery_none.svg", 40, 18,
        f'<g opacity="0.5">{battery_picture(40, 18, 0, False)}</g>'
        f'<path d="M14 9h8" stroke="{TEXT2}" stroke-width="2" stroke-linecap="round"/>')
    # The calling box: twelve frames of a spinner, the bright head a twelfth further round each
    # time, over the box with its "calling" line. The box is drawn in every frame rather than
    # behind the spinner, so that it goes with the spinner when a tip replaces them (the dimmed
    # backdrop stays under the tip).
    box = (f'<rect x="0.5" y="0.5" width="199" height="159" rx="12" fill="{BG}" '
           f'fill-opacity="0.92" stroke="{BORDER}"/>' + text(100, 134, "正在呼叫…", 14, TEXT2))
    for f in range(12):
        dots = []
        for i in range(12):
            a = (i * 30 - 90) * math.pi / 180
            age = (f - i) % 12
            op = max(0.15, 1.0 - age * 0.09)
            dots.append(f'<circle cx="{100 + 22 * math.cos(a):.2f}" cy="{48 + 22 * math.sin(a):.2f}" '
                        f'r="{4.5 if age == 0 else 3.5}" fill="{ACCENT if age < 3 else TEXT}" '
                        f'fill-opacity="{op:.2f}"/>')
        put(f"ui/waitting{f}.svg", 200, 160, box + "".join(dots))
    put("ui/knock_bk.svg", 420, 48,
        f'<rect x="0.5" y="0.5" width="419" height="47" rx="24" fill="{RAISED}" fill-opacity="0.95" '
        f'stroke="{AMBER}"/>' + icon("info", 16, 12, 24, AMBER))
    # Caption boxes of the toolkit windows (the font has no glyphs for the usual symbols).
    for name, ic, hover_bg in (("caption_min", "min", BORDER), ("caption_close", "close", RED)):
        put(f"ui/{name}.svg", 32, 32, icon(ic, 9, 9, 14, TEXT2))
        put(f"ui/{name}_hot.svg", 32, 32,
            f'<rect width="32" height="32" rx="4" fill="{hover_bg}"/>' + icon(ic, 9, 9, 14, TEXT))
    put("ui/logo.svg", 28, 28,
        f'<rect width="28" height="28" rx="7" fill="{ACCENT}"/>' + icon("robot", 4, 4, 20, TEXT))
    put("ui/scroll_thumb.svg", 10, 40, f'<rect x="2" y="0" width="6" height="40" rx="3" fill="{BORDER}"/>')
    # The window icon, 64 x 64.
    put("ui/icon.svg", 64, 64,
        f'<rect width="64" height="64" rx="14" fill="{ACCENT}"/>' + icon("robot", 10, 10, 44, TEXT, width=4))
    # Login window: the account drop-down's arrow and the delete cross of a saved account.
    for name, colour in (("combo_arrow", TEXT2), ("combo_arrow_hot", TEXT)):
        put(f"ui/{name}.svg", 36, 38, f'<path d="M12 16l6 6 6-6" fill="none" stroke="{colour}" '
                                      f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')
    put("ui/account_del.svg", 20, 20, icon("close", 4, 4, 12, TEXT2))
    put("ui/account_del_hot.svg", 20, 20,
        f'<circle cx="10" cy="10" r="10" fill="{RED}"/>' + icon("close", 4, 4, 12, TEXT))
    # Login artwork: the band behind the two drifting panels, and the panels themselves.
    grid = "".join(f'<path d="M{x} 0v168" stroke="{BORDER}" stroke-opacity="0.5"/>' for x in range(25, 850, 50))
    grid += "".join(f'<path d="M0 {y}h850" stroke="{BORDER}" stroke-opacity="0.5"/>' for y in range(19, 168, 50))
    put("ui/login_band.svg", 850, 168,
        f'<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#23303D"/>'
        f'<stop offset="1" stop-color="{BG}"/></linearGradient></defs>'
        f'<rect width="850" height="168" fill="url(#g)"/>{grid}'
        + text(425, 84, "远程机器人", 34, TEXT, weight="bold")
        + text(425, 124, "Orvalen", 16, TEXT2))
    put("ui/login_left.svg", 100, 60,
        f'<rect x="1" y="1" width="98" height="58" rx="10" fill="{ACCENT}" fill-opacity="0.85"/>'
        + icon("camera", 34, 14, 32, TEXT))
    put("ui/login_right.svg", 100, 60,
        f'<rect x="1" y="1" width="98" height="58" rx="10" fill="{GREEN}" fill-opacity="0.85"/>'
        + icon("robot", 34, 14, 32, TEXT))


# ---------------------------------------------------------------------------------------------
# The session scene's images, by the image manager's category folders and base names.

def standby(rel, w, h, words, ic, colour):
    put(rel, w, h, f'<rect width="{w}" height="{h}" fill="{BG}"/>'
        + icon(ic, w / 2 - 24, h / 2 - 48, 48, colour)
        + text(w / 2, h / 2 + 28, words, 20, TEXT2))


def render_images():
    r = "render/"
    # Drive panel.
    for base, ic in (("forward", "arrow_up"), ("left", "arrow_left"), ("right", "arrow_right")):
        button(f"{r}control/{base}", 48, 48, ic)
    button(f"{r}control/stop", 48, 48, "stop", danger=True)
    panel(f"{r}control/controlbk.svg", 150, 120, radius=12)
    button(f"{r}control/hand", 48, 48, "claw")
    button(f"{r}control/hand_close", 48, 48, "claw", slash=True)
    button(f"{r}control/microphone", 48, 48, "mic")
    button(f"{r}control/microphone_mute", 48, 48, "mic", slash=True)
    button(f"{r}control/horn", 48, 48, "speaker")
    button(f"{r}control/horn_mute", 48, 48, "speaker", slash=True)
    button(f"{r}control/voice_locate", 48, 48, "locate", checked=True)
    button(f"{r}control/voice_locate_close", 48, 48, "locate", slash=True)
    panel(f"{r}control/robot_info_bk.svg", 300, 28, radius=0, border=False)
    # Volume bars: the robot's (control) and the operator's (side).
    for folder, horn, horn_mute in (("control", "small_horn", "small_horn_mute"),
                                    ("side", "horn_small", "horn_mute_small")):
        button(f"{r}{folder}/{horn}", 32, 32, "speaker_small", shape="rect")
        button(f"{r}{folder}/{horn_mute}", 32, 32, "speaker_small", slash=True, shape="rect")
        button(f"{r}{folder}/vol_sub", 32, 32, "minus", shape="rect")
        button(f"{r}{folder}/vol_add", 32, 32, "plus", shape="rect")
        for n in range(11):
            digit(f"{r}{folder}/num{n}", 32, 32, n)
    # Side bar.
    put(f"{r}side/sidebk.svg", 52, 575,
        f'<rect x="0.5" y="0.5" width="51" height="574" rx="10" fill="{BG}" fill-opacity="0.8" stroke="{BORDER}"/>')
    button(f"{r}side/screen", 48, 48, "fullscreen")
    button(f"{r}side/fscreen", 48, 48, "window")
    button(f"{r}side/local", 48, 48, "person", checked=True)
    button(f"{r}side/localclose", 48, 48, "person", slash=True)
    button(f"{r}side/explore", 48, 48, "camera_down", checked=True)
    button(f"{r}side/exploreclose", 48, 48, "camera_down", slash=True)
    button(f"{r}side/microphone", 48, 48, "mic", checked=True)
    button(f"{r}side/microphone_mute", 48, 48, "mic", slash=True)
    button(f"{r}side/horn", 48, 48, "speaker", checked=True)
    button(f"{r}side/horn_mute", 48, 48, "speaker", slash=True)
    put(f"{r}side/setbar.svg", 176, 48,
        f'<rect x="0.5" y="0.5" width="175" height="47" rx="10" fill="{BG}" fill-opacity="0.9" stroke="{BORDER}"/>')
    button(f"{r}side/hand", 48, 48, "claw", checked=True)
    button(f"{r}side/handclose", 48, 48, "claw", slash=True)
    button(f"{r}side/hangup", 48, 48, "phone_down", danger=True)
    button(f"{r}side/robot_toolbar", 48, 48, "toolbar")
    button(f"{r}side/switch_next", 48, 48, "switch")
    # Local, explore and hand camera panels.
    panel(f"{r}loc/locbk.svg", 202, 152, radius=6)
    button(f"{r}loc/switch", 32, 32, "switch", shape="rect")
    button(f"{r}loc/close", 24, 24, "close", shape="rect")
    standby(f"{r}loc/local_empty.svg", 200, 150, "无本地视频", "camera", TEXT2)
    standby(f"{r}loc/remote_empty_small.svg", 200, 150, "无远端视频", "robot", TEXT2)
    standby(f"{r}loc/remote_empty_large.svg", 640, 360, "无远端视频", "robot", TEXT2)
    panel(f"{r}exp/expbk.svg", 322, 242, radius=6)
    grid = []
    for i in range(1, 6):  # converging floor lines toward the horizon
        x = i * 320 / 6
        grid.append(f'<path d="M{160 + (x - 160) * 0.35:.1f} 40L{x:.1f} 240"/>')
    for j, y in enumerate((70, 110, 160, 220)):
        grid.append(f'<path d="M{100 - j * 25} {y}h{120 + j * 50}"/>')
    put(f"{r}exp/mtagrid.svg", 320, 240,
        f'<g fill="none" stroke="{ACCENT}" stroke-opacity="0.55" stroke-width="1.5">{"".join(grid)}</g>')
    button(f"{r}exp/close", 24, 24, "close", shape="rect")
    panel(f"{r}hand/handbk.svg", 202, 152, radius=6)
    # Robot modes.
    put(f"{r}sign/follow.svg", 48, 48, f'<circle cx="24" cy="24" r="22" fill="{ACCENT}"/>' + icon("follow", 12, 12, 24, TEXT))
    put(f"{r}sign/handmode.svg", 48, 48, f'<circle cx="24" cy="24" r="22" fill="{AMBER}"/>' + icon("claw", 12, 12, 24, TEXT))
    # Stand-by pictures in place of a video.
    standby(f"{r}standby/normalwait.svg", 640, 360, "等待视频…", "camera", TEXT2)
    standby(f"{r}standby/connecting.svg", 640, 360, "正在连接…", "robot", ACCENT)
    standby(f"{r}standby/failconnect.svg", 640, 360, "连接失败", "warn", RED)
    standby(f"{r}standby/faildevice.svg", 640, 360, "设备打开失败", "warn", RED)
    standby(f"{r}standby/failreport.svg", 640, 360, "设备异常", "warn", AMBER)
    standby(f"{r}standby/initdevice.svg", 640, 360, "正在初始化设备…", "camera", ACCENT)
    standby(f"{r}standby/remote_empty.svg", 640, 360, "无远端视频", "robot", TEXT2)
    standby(f"{r}standby/local_empty.svg", 640, 360, "无本地视频", "camera", TEXT2)
    # Batteries in the scene, 48 x 48: the robot's and the operator PC's (a laptop outline).
    for p in (0, 20, 40, 60, 80, 100):
        for prefix, charging in (("normal", False), ("charge", True)):
            inner = battery_picture(40, 20, max(p, 6) if (p == 0 and not charging) else p, charging)
            put(f"{r}power/{prefix}{p}.svg", 48, 48,
                f'<circle cx="24" cy="24" r="23" fill="{BG}" fill-opacity="0.8"/>'
                f'<g transform="translate(4,14)">{inner}</g>')
            put(f"{r}power/p{prefix}{p}.svg", 48, 48,
                f'<circle cx="24" cy="24" r="23" fill="{BG}" fill-opacity="0.8"/>'
                f'<g transform="translate(4,10)">{inner}</g>'
                f'<path d="M10 37h28" stroke="{TEXT2}" stroke-width="2" stroke-linecap="round"/>')
    put(f"{r}vx.svg", 640, 360, f'<rect width="640" height="360" fill="#15191E"/>'
        + icon("robot", 296, 130, 48, BORDER) + text(320, 210, "Orvalen", 18, BORDER))
    # Caption strip.
    put(f"{r}caption/captionbk.svg", 1280, 25, f'<rect width="1280" height="25" fill="{BG}" fill-opacity="0.8"/>')
    for base, ic in (("min", "min"), ("close", "close")):
        for word, state in STATES:
            bg = {"normal": "", "over": f'<rect width="31" height="25" fill="{RED if base == "close" else BORDER}"/>',
                  "focus": f'<rect width="31" height="25" fill="{"#C93A3F" if base == "close" else ACCENT}"/>',
                  "disable": ""}[state]
            op = 0.4 if state == "disable" else 1
            put(f"{r}caption/{base}{word}.svg", 31, 25,
                f'<g opacity="{op}">{bg}{icon(ic, 9.5, 6.5, 12, TEXT)}</g>')
    # Knock (the robot's answer to a call).
    for n, name in ((0, "accept"), (1, "accept1"), (2, "accept2"), (3, "accept3")):
        fill = [GREEN, "#3CB97A", "#2A8F5E", "#247A50"][n]
        button_face(f"{r}knock/{name}", 64, 64, fill, "accept")
        button_face(f"{r}knock/stream_{name}", 48, 48, fill, "accept")
    for n, name in ((0, "refuse"), (1, "refuse1"), (2, "refuse2"), (3, "refuse3")):
        fill = [RED, "#EC6A6E", "#C93A3F", "#A83236"][n]
        button_face(f"{r}knock/{name}", 64, 64, fill, "refuse")
        button_face(f"{r}knock/stream_{name}", 48, 48, fill, "refuse")
    panel(f"{r}knock/bkg.svg", 400, 200, radius=14, alpha=0.92)
    panel(f"{r}knock/stream_bkg.svg", 320, 120, radius=12, alpha=0.92)
    put(f"{r}knock/dim_bk.svg", 64, 64, f'<rect width="64" height="64" fill="#000000" fill-opacity="0.5"/>')
    # The explore view's drive cursor, 32 x 32 with its hot spot in the middle: a ring and a
    # cross-hair, drawn twice (dark under light) so it shows on any floor.
    put(f"{r}exp/mta.svg", 32, 32,
        f'<g fill="none" stroke-linecap="round"><g stroke="#000000" stroke-opacity="0.6" stroke-width="4">'
        f'<circle cx="16" cy="16" r="9"/><path d="M16 1v8M16 23v8M1 16h8M23 16h8"/></g>'
        f'<g stroke="{TEXT}" stroke-width="2"><circle cx="16" cy="16" r="9"/>'
        f'<path d="M16 1v8M16 23v8M1 16h8M23 16h8"/></g></g><circle cx="16" cy="16" r="2" fill="{ACCENT}"/>')


def button_face(rel_base, w, h, fill, ic):
    """A round answer button whose four states differ only in brightness and opacity."""
    for word, state in STATES:
        op = 0.4 if state == "disable" else 1
        ring = (f'<circle cx="{w/2}" cy="{h/2}" r="{w/2 - 1}" fill="none" stroke="{TEXT}" stroke-opacity="0.5"/>'
                if state == "over" else "")
        put(f"{rel_base}{word}.svg", w, h,
            f'<g opacity="{op}"><circle cx="{w/2}" cy="{h/2}" r="{w/2 - 3}" fill="{fill}"/>{ring}'
            f'{icon(ic, w * 0.25, h * 0.25, w * 0.5, TEXT)}</g>')


def add_missing_states():
    """Gives every scene image the three other state files too.

    A picture that is only ever shown as an image (a panel, a battery) has one look; the image
    manager still names a file per state, and whether an id is drawn as an image or a button is
    the scene's choice, so each ships all four: the same picture, and at 40 % when disabled."""
    words = [w for w, _ in STATES if w]
    for rel in sorted(OUT):
        if not rel.startswith("render/") or rel == "render/exp/mta.svg":
            continue
        base = rel[:-4]
        if any(base.endswith(w) for w in words) or f"{base}over.svg" in OUT:
            continue
        head, _, rest = OUT[rel].partition(">\n")
        body = rest.rsplit("</svg>", 1)[0]
        for w in words:
            opacity = "0.4" if w == "disable" else "1"
            OUT[f"{base}{w}.svg"] = f'{head}>\n<g opacity="{opacity}">{body}</g>\n</svg>\n'


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_images.py OUT_DIR\n")
        return 2
    out = sys.argv[1]
    ui_images()
    render_images()
    add_missing_states()
    for rel, content in sorted(OUT.items()):
        path = os.path.join(out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Rewrite only what changed, so the build draws again only what changed.
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == content:
                    continue
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
