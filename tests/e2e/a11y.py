#!/usr/bin/python3
"""Walks the running program's accessible tree over AT-SPI, as a screen reader sees it.

    a11y.py LANGUAGE_INI LANGUAGE [LANGUAGE...]

Visits every page of the main window (the page tabs switched with Ctrl+Tab, the colour mode
pages through the radio buttons) and fails when a shown control has no role or no name, when a
name is not the chosen language's text, when a label is not tied to its control, or when the
Light page's picture does not describe the light. Prints one line of counts per page. Each further language is then chosen in the language box
from the keyboard (Down to the last), and the walk is made again.
Run with Debian's python3 (python3-pyatspi), on the program's display and session bus.
"""
import configparser
import subprocess
import sys
import time

import pyatspi

# Containers that only lay out their children: a screen reader passes over them.
LAYOUT_ROLES = {"filler", "layered pane", "separator", "scroll bar"}
# What a safety net waits for a state that comes within a second on a quiet machine.
PATIENCE = 30


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, check):
    end = time.monotonic() + PATIENCE
    while True:
        try:
            result = check()
        except Exception:  # the tree changes under us while a page is switched
            result = None
        if result:
            return result
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.1)


def texts(ini_path, language):
    """The file's texts in language, each falling back to English."""
    parser = configparser.ConfigParser(interpolation=None, strict=False, comment_prefixes=(";",))
    parser.optionxform = str.lower
    with open(ini_path, encoding="utf-8-sig") as f:
        parser.read_file(f)
    english = dict(parser["English"])
    chosen = dict(parser[language]) if language in parser else {}
    return lambda key: chosen.get(key.lower(), english.get(key.lower(), ""))


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def shown(node):
    """Every shown object below node whose ancestors are all shown (a closed drop-down list
    says its rows are showing)."""
    for child in children(node):
        if showing(child):
            yield child
            yield from shown(child)


def find(node, role, name=None):
    for child in shown(node):
        if child.getRoleName() == role and (name is None or child.name == name):
            return child
    return None


def window():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name != "Tintora":
            continue
        for child in children(app):
            if child.name == "Varnell - Tintora" and showing(child):
                return child
    return None


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


class Walk:
    def __init__(self, text):
        self.text = text
        self.problems = []

    def check_page(self, page):
        """Checks every shown control of the window on the page shown now."""
        frame = wait_for("the main window", window)
        count = 0
        for node in shown(frame):
            role = node.getRoleName()
            if role in LAYOUT_ROLES:
                continue
            count += 1
            if role in ("unknown", "invalid", ""):
                self.problems.append(f"{page}: a control without a role, named {node.name!r}")
            if not node.name.strip():
                self.problems.append(f"{page}: a {role} without a name")
            # On Linux Qt names a combo box by its value; its label, tied to it, says what it
            # is for (the relation a screen reader reads).
            if role == "combo box" and not any(n.strip() for n in labelled_by(node)):
                self.problems.append(f"{page}: the combo box {node.name!r} has no label")
        print(f"{page}: {count} shown controls")
        return frame

    def expect(self, page, frame, role, name):
        if find(frame, role, name) is None:
            self.problems.append(f"{page}: no {role} named {name!r}")


def selected_tab(frame):
    # Qt names the page tab list after its current tab (its tabs carry no selected state).
    return find(frame, "page tab list").name


def choose_language(text, language):
    """Chooses the last language of the language box (on the System page) from the keyboard."""
    system = text("SystemTabSheet.Caption")
    for _ in range(3):
        if selected_tab(window()) == system:
            break
        subprocess.run(["xdotool", "key", "ctrl+Tab"], check=True)
        time.sleep(0.3)
    box = wait_for("the language box", lambda: [n for n in shown(window())
                                                 if n.getRoleName() == "combo box"][0])
    # From the page tab, Tab reaches the page's first control: the language box.
    subprocess.run(["xdotool", "key", "Tab"], check=True)
    wait_for("the language box's focus", lambda: any(
        n.getState().contains(pyatspi.STATE_FOCUSED) for n in [box, *children(box)]))
    subprocess.run(["xdotool", "key", "Down", "Down", "Down"], check=True)
    wait_for(f"the interface in {language}",
             lambda: selected_tab(window()) == texts_of(language)("SystemTabSheet.Caption"))
    # Back to the first page with Ctrl+PgUp.
    subprocess.run(["xdotool", "key", "ctrl+Prior"], check=True)


def main():
    ini, languages = sys.argv[1], sys.argv[2:]
    global texts_of
    texts_of = lambda language: texts(ini, language)  # noqa: E731
    for i, language in enumerate(languages):
        if i > 0:
            choose_language(texts(ini, languages[i - 1]), language)
        walk_language(texts(ini, language), language)


def walk_language(text, language):
    walk = Walk(text)
    frame = wait_for("the main window", window)
    if frame.getRoleName() != "frame":
        fail(f"the main window's role is {frame.getRoleName()!r}, not a frame")

    pages = [text("ColorModeTabSheet.Caption"), text("SystemTabSheet.Caption"),
             text("LightTabSheet.Caption")]
    tab_list = find(frame, "page tab list")
    tab_names = [tab.name for tab in children(tab_list) if tab.getRoleName() == "page tab"]
    if tab_names != pages:
        fail(f"page tabs {tab_names}, expected {pages}")
    wait_for("the first page", lambda: selected_tab(frame) == pages[0])

    # The colour mode page, once for each mode, chosen with its radio button.
    modes = [text(f"ColorChangeRadioGroup.Items.{i}") for i in range(3)]
    mode_pages = [text(f"{sheet}.Caption") for sheet in
                  ("AutoChangeColorTabSheet", "ManualChangeTabSheet", "DisableTabSheet")]
    group = find(frame, "panel", pages[0])
    if group is None or [b.name for b in children(group)] != modes:
        fail(f"no radio group named {pages[0]!r} holding {modes}")
    for i, mode in enumerate(modes):
        button = [b for b in children(group)][i]
        if not button.getState().contains(pyatspi.STATE_CHECKED):
            button.queryAction().doAction(0)
            wait_for(f"the {mode!r} page", lambda: find(window(), "filler", mode_pages[i]))
        frame = walk.check_page(f"{pages[0]} / {mode}")
        if i == 1:
            for level in ("1", "64", "350"):
                walk.expect(mode, frame, "check box", text(f"Lux{level}CheckBox.AccessibleName"))
                name = text(f"Lux{level}ComboBox.AccessibleName")
                walk.expect(mode, frame, "text", name)
                boxes = [n for n in shown(frame) if n.getRoleName() == "combo box"
                         and name in labelled_by(n)]
                if not boxes:
                    walk.problems.append(f"{mode}: no combo box labelled {name!r}")
    button = [b for b in children(group)][0]
    button.queryAction().doAction(0)

    # The other pages, switched from the keyboard as a user does.
    for page in pages[1:]:
        subprocess.run(["xdotool", "key", "ctrl+Tab"], check=True)
        wait_for(f"the page {page!r} after Ctrl+Tab", lambda: selected_tab(window()) == page)
        frame = walk.check_page(page)
        if page == pages[1]:
            box = find(frame, "combo box", language)
            if box is None:
                walk.problems.append(f"no language box showing {language!r}")
            elif text("SelectLanguageLabel.Caption") not in labelled_by(box):
                walk.problems.append(f"the language box is labelled by {labelled_by(box)}")
            walk.expect(page, frame, "check box", text("AutoStartCheckBox.Caption"))
        else:
            image = find(frame, "image", text("LightView.ImageName"))
            if image is None:
                walk.problems.append(f"no image named {text('LightView.ImageName')!r}")
            else:
                # Auto mode: once the first reading has come, the description gives the light.
                described = wait_for("the picture's description of the light",
                                     lambda: " lux" in image.description and image.description)
                if "Varnell" not in described or "lux" not in described:
                    walk.problems.append(f"the picture's description says {described!r}")
                print(f"{page}: picture described as {described!r}")
    subprocess.run(["xdotool", "key", "ctrl+Tab"], check=True)
    wait_for("the first page again", lambda: selected_tab(window()) == pages[0])

    for problem in walk.problems:
        print("FAIL: " + problem, file=sys.stderr)
    if walk.problems:
        sys.exit(1)
    print(f"every shown control has a role and a name ({language})")


texts_of = None


if __name__ == "__main__":
    main()
