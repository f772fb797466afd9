"""Checks the GNOME Files extension's menu entry.

    nautilus_menu_test.py EXTENSION stub|real

stub: imports the extension with a stand-in `gi` module, so it runs without
GNOME's libraries; real: with the installed python3-nautilus bindings, the
selected files implementing Nautilus.FileInfo.

Activating the entry runs a stand-in `pixelvane` from PATH that writes the
arguments it got; each must arrive as the file manager's path, unchanged.
"""

import os
import stat
import subprocess
import sys
import tempfile
import types
import unittest

EXTENSION, MODE = sys.argv[1], sys.argv[2]

# Names a shell would split, expand or read as an option.
AWKWARD_NAMES = [
    "holiday photo.jpg",
    "it's \"quoted\".jpg",
    "line\nbreak.heic",
    "-starts-with-dash.png",
    "$HOME `date` *.jpg",
    "back\\slash\ttab.mp4",
    "naïve 写真.jpg",
]


def install_stub_gi():
    """A `gi` module with the little of GObject and Nautilus the extension
    uses; MenuItem keeps its properties and calls its handlers on activate()."""

    class MenuItem:
        def __init__(self, **props):
            self.props = types.SimpleNamespace(**props)
            self.handlers = []

        def connect(self, signal, handler, *data):
            assert signal == "activate"
            self.handlers.append((handler, data))

        def activate(self):
            for handler, data in self.handlers:
                handler(self, *data)

    gi = types.ModuleType("gi")
    gi.require_version = lambda namespace, version: None
    repository = types.ModuleType("gi.repository")
    repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}), MenuItem=MenuItem)
    gi.repository = repository
    sys.modules.update({"gi": gi, "gi.repository": repository})


if MODE == "stub":
    install_stub_gi()

    class FileInfo:
        def __init__(self, path, mime_type, scheme="file", directory=False):
            self.path, self.mime_type, self.scheme, self.directory = path, mime_type, scheme, directory

        def get_uri_scheme(self):
            return self.scheme

        def get_location(self):
            return types.SimpleNamespace(get_path=lambda: self.path)

        def get_mime_type(self):
            return self.mime_type

        def is_directory(self):
            return self.directory

else:
    import gi

    gi.require_version("Nautilus", "4.0")
    from gi.repository import Gio, GObject, Nautilus

    class FileInfo(GObject.GObject, Nautilus.FileInfo):
        def __init__(self, path, mime_type, scheme="file", directory=False):
            super().__init__()
            self.path, self.mime_type, self.scheme, self.directory = path, mime_type, scheme, directory

        def do_get_uri_scheme(self):
            return self.scheme

        def do_get_location(self):
            if self.scheme == "file":
                return Gio.File.new_for_path(self.path)
            return Gio.File.new_for_uri(self.scheme + "://host" + self.path)

        def do_get_mime_type(self):
            return self.mime_type

        def do_is_directory(self):
            return self.directory


def load_extension():
    module = types.ModuleType("pixelvane_menu")
    module.__file__ = str(EXTENSION)
    with open(EXTENSION, encoding="utf-8") as source:
        exec(compile(source.read(), str(EXTENSION), "exec"), module.__dict__)
    return module


class MenuEntryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.menu = load_extension()
        cls.scratch = tempfile.TemporaryDirectory()
        program = os.path.join(cls.scratch.name, "pixelvane")
        with open(program, "w") as out:
            out.write('#!/bin/sh\nfor a; do printf "%s\\0" "$a"; done > "$PIXELVANE_TEST_ARGS"\n')
        os.chmod(program, stat.S_IRWXU)
        os.environ["PATH"] = cls.scratch.name + os.pathsep + os.environ["PATH"]
        # The extension starts the program and lets it run; wait for it here.
        started = []
        real_popen = subprocess.Popen

        def recording_popen(*args, **kwargs):
            started.append(real_popen(*args, **kwargs))
            return started[-1]

        cls.menu.subprocess.Popen = recording_popen
        cls.started = started

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def items(self, files, old_call=False):
        provider = self.menu.PixelvaneMenu()
        return provider.get_file_items(None, files) if old_call else provider.get_file_items(files)

    def arguments_on_activate(self, item):
        args_file = os.path.join(self.scratch.name, "args")
        os.environ["PIXELVANE_TEST_ARGS"] = args_file
        item.activate()
        self.assertEqual(self.started[-1].wait(), 0)
        with open(args_file, "rb") as got:
            return [os.fsdecode(arg) for arg in got.read().split(b"\0")[:-1]]

    def test_each_path_arrives_as_one_argument(self):
        paths = [os.path.join(self.scratch.name, name) for name in AWKWARD_NAMES]
        media_types = ["image/jpeg", "image/jpeg", "image/heic", "image/png", "image/jpeg", "video/mp4", "image/jpeg"]
        for old_call in (False, True):
            with self.subTest(old_call=old_call):
                items = self.items([FileInfo(p, t) for p, t in zip(paths, media_types)], old_call)
                self.assertEqual(len(items), 1)
                self.assertEqual(items[0].props.label, "Remove metadata (Pixelvane)")
                self.assertEqual(self.arguments_on_activate(items[0]), ["--"] + paths)

    def test_no_entry_unless_every_file_is_a_local_photo_or_movie(self):
        photo = FileInfo("/photos/a.jpg", "image/jpeg")
        cases = {
            "nothing selected": [],
            "a text file among them": [photo, FileInfo("/notes.txt", "text/plain")],
            "a folder": [photo, FileInfo("/photos", "inode/directory", directory=True)],
            "a remote file": [photo, FileInfo("/b.jpg", "image/jpeg", scheme="sftp")],
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(self.items(files), [])

    def test_offered_for_every_format_listed(self):
        for media_type in ("image/jpeg", "image/png", "image/webp", "image/jxl", "image/avif", "image/tiff",
                           "image/gif", "video/quicktime", "video/mp4"):
            with self.subTest(media_type):
                self.assertEqual(len(self.items([FileInfo("/a", media_type)])), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
