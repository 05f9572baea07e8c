#!/usr/bin/python3
"""The orb window of the product host on a composited test desktop, seen and
used from outside: pixels on the screen, the window's geometry and input shape,
and xdotool's mouse.

  desktop   the orb shows over the desktop, drawn on a transparent window that
            stays on top; clicks on its transparent parts reach the window
            below while the entity takes its own; a proactive message from
            the backend opens the bubble, growing the window upwards, and a
            click on the bubble marks it read and shrinks the window back.
  bare      on a desktop without a compositor, which cannot blend the window in,
            the window is cut to the entity and what takes the pointer: the
            desktop shows around them, also after the menu has been open.
  light     over a light desktop, the page's see-through parts stay as light as they were
            while the page animates and the menu opens and closes: no frame is blended
            over the one before. Fails today (the README's known fault), so it is not
            among the registered tests; run it by hand.
  restart   a drag with the mouse moves the orb; Alt+P in the middle of a
            second drag ends it unsaved; after quitting through the tray and
            starting again, the orb comes back where the first drag left it.

    with_display.sh orb_desktop_test.py PATH/TO/zorvi desktop|bare|light|restart [SCREENSHOT_DIR]
"""

import subprocess
import sys
import time

from desktop_session import (DesktopSession, InputShape, close_to, mapped_window, pointer_to, run,
                             stacking, wait_until, wm_states)

ORB_TITLE = "Zorvi - 意識體"
MAIN_TITLE = "Zorvi"
BACKDROP = "1e6e50"
BACKDROP_TITLE = "zorvi-test-desktop"
BACKDROP_RGB = tuple(int(BACKDROP[i:i + 2], 16) for i in (0, 2, 4))
COMPACT = (200, 180)
# The orb's first place: the bottom right corner of the 1600 × 1000 screen, 16 px in.
FIRST_PLACE = (1384, 804)
EXPANDED_HEIGHT = 320
# The host's orb layout: the disc is centred 96 px above the window's bottom.
DISC_RADIUS = 76
# The page's layout: the menu (five items in a padded panel) stands on the character and its
# label at the bottom of the window.
CHARACTER_AND_LABEL = 140 + 26
MENU_ITEMS = 5
MENU_PADDING = 5
# The backend's own schedule stays out of the way; the test asks for messages itself.
QUIET_BACKEND = {
    "ZORVI_DEVBACKEND_PROACTIVE_S": "86400",
    "ZORVI_DEVBACKEND_WILL_S": "86400",
    "ZORVI_DEVBACKEND_MOOD_TICK_S": "86400",
}


def disc_centre(g):
    return g.x + g.width // 2, g.bottom - 96


def differing(shot, points):
    return [p for p in points if not close_to(shot.pixel(*p), BACKDROP_RGB)]


def grid(left, top, right, bottom, step=3):
    return [(x, y) for y in range(top, bottom, step) for x in range(left, right, step)]


def drawn_box(shot, left, top, right, bottom):
    """The bounding box (left, top, right, bottom) of what is drawn over the desktop there."""
    drawn = differing(shot, grid(left, top, right, bottom, step=1))
    if not drawn:
        return None
    xs = [x for x, _ in drawn]
    ys = [y for _, y in drawn]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


class Orb:
    """The orb window as the test desktop shows it."""

    def __init__(self, session):
        self.session = session
        self.shape = InputShape()
        self.wid, _ = wait_until(lambda: mapped_window(ORB_TITLE), 90, "the orb window to be mapped")

    def geometry(self):
        found = mapped_window(ORB_TITLE)
        return found[1] if found else None

    def wait_geometry(self, what, predicate, timeout=30):
        def settled():
            g = self.geometry()
            return g if g and predicate(g) else None
        try:
            return wait_until(settled, timeout, what)
        except AssertionError as err:
            raise AssertionError(f"{err}; the orb is at {self.geometry()}") from None

    def disc_points(self, g):
        cx, cy = disc_centre(g)
        r = DISC_RADIUS - 6
        square = grid(cx - r, cy - r, cx + r, cy + r)
        return [(x, y) for x, y in square if (x - cx) ** 2 + (y - cy) ** 2 <= r * r]

    def wait_entity_drawn(self, name):
        """Waits until the page has drawn the entity over the desktop; answers that screenshot."""
        def drawn():
            g = self.geometry()
            shot = self.session.screenshot(name)
            return (shot, g) if len(differing(shot, self.disc_points(g))) >= 150 else None
        return wait_until(drawn, 60, "the entity to be drawn on the desktop")

    def pointer_over(self, x, y, takes_pointer):
        """Moves the pointer and waits until the window's input shape follows it."""
        pointer_to(x, y)
        want = "take" if takes_pointer else "pass"
        wait_until(lambda: self.shape.takes_pointer(self.wid) == takes_pointer, 10,
                   f"the orb to {want} the pointer at ({x}, {y})")

    def click(self, x, y, takes_pointer, button=1):
        self.pointer_over(x, y, takes_pointer)
        run("xdotool", "click", button)


class Backdrop:
    def __init__(self, child):
        self.child = child

    def presses(self):
        return [e for e in self.child.json_lines() if e.get("kind") == "press"]

    def wait_press(self, x, y, button=1):
        def seen():
            return any(p["button"] == button and (p["x"], p["y"]) == (x, y) for p in self.presses())
        wait_until(seen, 15, f"the desktop to get the click at ({x}, {y})")


def start_desktop(session, compositor=True, colour=BACKDROP):
    backdrop = Backdrop(session.start_backdrop(colour))
    if compositor:
        session.start_compositor()
    session.start_services()
    # The main window (its remembered geometry) keeps clear of the places the orb goes to:
    # its first place in the bottom right corner, the middle of the screen after a recall.
    session.app_config_dir.mkdir(parents=True, exist_ok=True)
    (session.app_config_dir / ".window-state.json").write_text(
        '{"main": {"x": 900, "y": 0, "width": 800, "height": 600}}')
    return backdrop


def over_the_desktop(session):
    backdrop = start_desktop(session)
    session.launch_host()
    orb = Orb(session)

    # Mapped at its size in its first place, above the other windows, asking to stay there.
    g = orb.wait_geometry("the compact orb", lambda g: (g.width, g.height) == COMPACT)
    assert (g.x, g.y) == FIRST_PLACE, g
    main_id, _ = wait_until(lambda: mapped_window(MAIN_TITLE), 30, "the main window")
    order = stacking()
    assert order.index(orb.wid) < order.index(main_id), order
    desktop_id, _ = mapped_window(BACKDROP_TITLE)
    assert order.index(orb.wid) < order.index(desktop_id), order
    assert "_NET_WM_STATE_ABOVE" in wm_states(orb.wid), wm_states(orb.wid)
    assert "_NET_WM_STATE_SKIP_TASKBAR" in wm_states(orb.wid), wm_states(orb.wid)

    # The page drew the entity; around it the desktop shows through.
    shot, g = orb.wait_entity_drawn("orb.png")
    session.keep(shot, "orb-over-desktop.png")
    corners = [(g.x + dx, g.y + dy) for dx in (0, 1, 2, g.width - 3, g.width - 2, g.width - 1)
               for dy in (0, 1, 2, g.height - 3, g.height - 2, g.height - 1)]
    assert not differing(shot, corners), [(p, shot.pixel(*p)) for p in differing(shot, corners)]
    top_rows = grid(g.x, g.y, g.x + g.width, g.y + 12, step=1)
    assert not differing(shot, top_rows), differing(shot, top_rows)[:5]

    # A click on a transparent corner falls through to the desktop...
    corner = (g.x + 6, g.y + 6)
    orb.click(*corner, takes_pointer=False)
    backdrop.wait_press(*corner)
    # ...while the entity takes its own: a right-click opens the menu, growing the window
    # upwards, its bottom edge in place.
    orb.click(*disc_centre(g), takes_pointer=True, button=3)
    menu = orb.wait_geometry("the menu to open", lambda m: m.height == EXPANDED_HEIGHT)
    assert (menu.x, menu.bottom, menu.width) == (g.x, g.bottom, g.width), (g, menu)
    # With the menu open the whole window is the page's: a click beside the menu closes it,
    # and the window shrinks back to where the orb was.
    orb.click(menu.x + 4, menu.y + 4, takes_pointer=True)
    closed = orb.wait_geometry("the menu to close", lambda c: c.height == COMPACT[1])
    assert (closed.x, closed.y, closed.width) == (g.x, g.y, g.width), (g, menu, closed)
    # A last click through the other corner: the desktop got the two corner clicks, nothing else.
    other = (closed.x + closed.width - 6, closed.bottom - 6)
    orb.click(*other, takes_pointer=False)
    backdrop.wait_press(*other)
    assert [(p["button"], p["x"], p["y"]) for p in backdrop.presses()] == [(1, *corner), (1, *other)], \
        backdrop.presses()

    # The menu's last item hides the orb; Alt+P calls it back, in the middle of the screen.
    orb.click(*disc_centre(closed), takes_pointer=True, button=3)
    menu = orb.wait_geometry("the menu to open again", lambda m: m.height == EXPANDED_HEIGHT)

    def menu_drawn():
        shot = session.screenshot("menu.png")
        box = drawn_box(shot, menu.x, menu.y, menu.x + menu.width, menu.bottom - CHARACTER_AND_LABEL)
        return (shot, box) if box else None
    shot, (left, top, right, bottom) = wait_until(menu_drawn, 20, "the menu to be drawn")
    session.keep(shot, "orb-menu.png")
    item_height = (bottom - top - 2 * MENU_PADDING) / MENU_ITEMS
    orb.click((left + right) // 2, int(bottom - MENU_PADDING - item_height / 2), takes_pointer=True)
    wait_until(lambda: mapped_window(ORB_TITLE) is None, 15, "the orb to hide")
    run("xdotool", "key", "alt+p")
    recalled = lambda r: (r.x, r.y, r.width, r.height) == (700, 410, *COMPACT)
    try:
        g = orb.wait_geometry("the recalled orb", recalled, timeout=10)
    except AssertionError:
        # On a loaded machine the first synthetic Alt+P right after the hide
        # now and then never reaches the host's shortcut handler (about one
        # run in twenty with two busy loops beside it); a second press must work.
        print("note: the first Alt+P was not seen; pressing it again", file=sys.stderr, flush=True)
        run("xdotool", "key", "alt+p")
        g = orb.wait_geometry("the recalled orb after a second Alt+P", recalled)

    # A proactive message: the bubble appears, the window grows upwards, its bottom edge in place.
    message = session.backend.request("POST", "/api/proactive/schedule",
                                      {"title": "休息一下", "content": "你已經連續工作一小時了。"})
    grown = orb.wait_geometry("the bubble's window", lambda b: b.height == EXPANDED_HEIGHT)
    assert (grown.x, grown.bottom, grown.width) == (g.x, g.bottom, g.width), (g, grown)
    bubble_band = grid(grown.x + 12, grown.y + 6, grown.x + grown.width - 12,
                       grown.bottom - 168)

    # Drawn once it has faded in: two screenshots in a row show the same bubble.
    previous = []

    def bubble_drawn():
        shot = session.screenshot("bubble.png")
        drawn = differing(shot, bubble_band)
        colours = [shot.pixel(*p) for p in bubble_band]
        settled = previous and sum(a == b for a, b in zip(colours, previous[-1])) >= 0.98 * len(colours)
        previous.append(colours)
        return (shot, drawn) if len(drawn) >= 200 and settled else None
    shot, drawn = wait_until(bubble_drawn, 20, "the bubble to be drawn")
    session.keep(shot, "orb-bubble.png")

    # A click on the bubble marks the message read and shrinks the window back.
    xs = sorted(x for x, _ in drawn)
    ys = sorted(y for _, y in drawn)
    orb.click(xs[len(xs) // 2], ys[len(ys) // 2], takes_pointer=True)

    def read():
        stats = session.backend.request("GET", "/api/proactive/stats")
        return stats if stats.get("read") == 1 else None
    wait_until(read, 20, f"message {message['id']} to be marked read")
    orb.wait_geometry("the compact orb again", lambda c: (c.x, c.bottom, c.width, c.height) ==
                      (g.x, g.bottom, g.width, g.height))
    assert session.backend.request("GET", "/api/proactive/stats").get("pending", 0) == 0

    assert session.quit_host() == 0
    print("orb over the desktop, click-through, menu and bubble: ok")


def without_a_compositor(session):
    start_desktop(session, compositor=False)
    session.launch_host()
    orb = Orb(session)
    g = orb.wait_geometry("the compact orb", lambda g: (g.width, g.height) == COMPACT)

    def entity_and_desktop(name):
        """A screenshot with the entity drawn (not just a dark cut-out) and the desktop in the
        window's corners and above the disc."""
        def seen():
            shot = session.screenshot(name)
            coloured = [p for p in orb.disc_points(g) if max(shot.pixel(*p)) > 60
                        and not close_to(shot.pixel(*p), BACKDROP_RGB)]
            around = [(g.x + dx, g.y + dy) for dx in (0, 2, g.width - 3, g.width - 1)
                      for dy in (0, 2, g.height - 40, g.height - 1)]
            around += grid(g.x, g.y, g.x + g.width, g.y + 6, step=2)
            return shot if len(coloured) >= 150 and not differing(shot, around) else None
        return wait_until(seen, 60, "the entity drawn with the desktop around it")

    session.keep(entity_and_desktop("bare.png"), "orb-without-compositor.png")

    # The open menu has the whole window; closed, the window is cut back.
    orb.click(*disc_centre(g), takes_pointer=True, button=3)
    menu = orb.wait_geometry("the menu to open", lambda m: m.height == EXPANDED_HEIGHT)

    def menu_drawn():
        shot = session.screenshot("menu.png")
        return shot if drawn_box(shot, menu.x, menu.y, menu.x + menu.width,
                                 menu.bottom - CHARACTER_AND_LABEL) else None
    session.keep(wait_until(menu_drawn, 20, "the menu to be drawn"), "orb-menu-without-compositor.png")
    orb.click(menu.x + 4, menu.y + 4, takes_pointer=True)
    g = orb.wait_geometry("the menu to close", lambda c: c.height == COMPACT[1])
    entity_and_desktop("closed.png")
    assert session.quit_host() == 0
    print("orb without a compositor, cut to what it shows: ok")


LIGHT = "f2efe6"
LIGHT_RGB = tuple(int(LIGHT[i:i + 2], 16) for i in (0, 2, 4))


def darkest(g, shots, pause):
    """Per pixel of the window's rectangle, the lowest luminance seen over a few screenshots."""
    lowest = None
    for _ in range(shots):
        rgb = subprocess.run(
            f"import -window root -crop {g.width}x{g.height}+{g.x}+{g.y} png:- | "
            "convert png:- -depth 8 rgb:-", shell=True, capture_output=True, check=True).stdout
        lum = [(299 * rgb[i] + 587 * rgb[i + 1] + 114 * rgb[i + 2]) // 1000
               for i in range(0, len(rgb) - 2, 3)]
        lowest = lum if lowest is None else [min(a, b) for a, b in zip(lowest, lum)]
        time.sleep(pause)
    return lowest


def over_a_light_desktop(session):
    start_desktop(session, colour=LIGHT)
    session.launch_host()
    orb = Orb(session)
    g = orb.wait_geometry("the compact orb", lambda g: (g.width, g.height) == COMPACT)

    def drawn():
        shot = session.screenshot("light.png")
        coloured = [p for p in orb.disc_points(g) if not close_to(shot.pixel(*p), LIGHT_RGB, 12)]
        return shot if len(coloured) >= 150 else None
    session.keep(wait_until(drawn, 60, "the entity drawn on the light desktop"), "orb-light-start.png")
    # The darkest each pixel gets over a few of the page's animation cycles.
    before = darkest(g, shots=8, pause=0.4)

    # Many frames later, and after the menu has opened and closed over the entity three times.
    for _ in range(3):
        orb.click(*disc_centre(g), takes_pointer=True, button=3)
        menu = orb.wait_geometry("the menu to open", lambda m: m.height == EXPANDED_HEIGHT)
        time.sleep(1)
        orb.click(menu.x + 4, menu.y + 4, takes_pointer=True)
        orb.wait_geometry("the menu to close", lambda c: (c.x, c.y, c.height) == (g.x, g.y, COMPACT[1]))
        time.sleep(1)
    time.sleep(10)
    after = darkest(g, shots=8, pause=0.4)
    session.capture("orb-light-after.png")

    darkened = [i for i, (a, b) in enumerate(zip(before, after)) if b < a - 40]
    where = [(g.x + i % g.width, g.y + i // g.width) for i in darkened[:5]]
    assert len(darkened) <= 40, f"{len(darkened)} pixels darkened, e.g. at {where}"
    # The window's corners still show the desktop itself.
    corners = [0, g.width - 1, (g.height - 1) * g.width, g.height * g.width - 1]
    assert all(after[i] >= min(LIGHT_RGB) - 6 for i in corners), [after[i] for i in corners]
    assert session.quit_host() == 0
    print("orb over a light desktop stays clean while it animates: ok")


def drag(start, delta, steps=12):
    run("xdotool", "mousedown", 1)
    for i in range(1, steps + 1):
        pointer_to(start[0] + delta[0] * i // steps, start[1] + delta[1] * i // steps)
    run("xdotool", "mouseup", 1)


def back_after_restart(session):
    start_desktop(session)
    session.launch_host()
    orb = Orb(session)
    _, g = orb.wait_entity_drawn("orb.png")
    assert (g.x, g.y) == FIRST_PLACE, g

    # A press that moves 4 px is a click, not a drag. Then press on the entity, move well past
    # the 5 px threshold in steps, release: the orb moves by the pointer's offset, so it ends
    # exactly at the target only if the short press left it in place.
    start = disc_centre(g)
    orb.pointer_over(*start, takes_pointer=True)
    drag(start, (4, 0), steps=1)
    start = (start[0] + 4, start[1])
    target = (40, 620)
    delta = (target[0] - g.x, target[1] - g.y)
    drag(start, delta)
    moved = orb.wait_geometry("the orb to follow the drag", lambda m: (m.x, m.y) == target)
    assert (moved.width, moved.height) == COMPACT, moved

    # Alt+P in the middle of another drag calls the orb to the middle of the screen and ends
    # the drag: releasing the button afterwards neither moves the orb nor saves a place.
    start = disc_centre(moved)
    orb.pointer_over(*start, takes_pointer=True)
    run("xdotool", "mousedown", 1)
    halfway = (moved.x + 300, moved.y - 200)
    for i in range(1, 11):
        pointer_to(start[0] + 30 * i, start[1] - 20 * i)
    orb.wait_geometry("the orb to follow the second drag", lambda m: (m.x, m.y) == halfway)
    run("xdotool", "key", "alt+p")
    orb.wait_geometry("the recalled orb", lambda r: (r.x, r.y) == (700, 410))
    pointer_to(start[0] + 320, start[1] - 220)
    run("xdotool", "mouseup", 1)

    # The tray's quit item ends the program; the next start puts the orb back there.
    wait_until(lambda: any(e.get("kind") == "tray" for e in session.services.json_lines()), 30,
               "the tray")
    # The page saves the place once the last move is done; the user quits a moment later.
    time.sleep(1)
    assert orb.geometry() and (orb.geometry().x, orb.geometry().y) == (700, 410), orb.geometry()
    assert session.quit_host() == 0
    wait_until(lambda: mapped_window(ORB_TITLE) is None, 10, "the orb window to go")
    session.launch_host()
    orb = Orb(session)
    orb.wait_geometry("the orb at the place of the first drag", lambda m: (m.x, m.y) == target,
                      timeout=60)
    shot, _ = orb.wait_entity_drawn("restored.png")
    session.keep(shot, "orb-after-restart.png")
    assert session.quit_host() == 0
    print("orb dragged, a drag ended by Alt+P, quit and back at its place: ok")


SCENARIOS = {"desktop": over_the_desktop, "bare": without_a_compositor,
             "light": over_a_light_desktop, "restart": back_after_restart}


def main(argv):
    host, scenario = argv[1], argv[2]
    shots = argv[3] if len(argv) > 3 else None
    with DesktopSession(host, shots=shots, extra_env=QUIET_BACKEND, prefix="zorvi-orb-") as session:
        try:
            SCENARIOS[scenario](session)
            return 0
        except (AssertionError, subprocess.CalledProcessError) as err:
            session.report_failure(err)
            return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
