"""Removes the metadata of photos and movies without re-encoding them.

Pixelvane's library for Python: JPEG, PNG, WebP, JPEG XL, HEIF/AVIF, TIFF,
GIF and QuickTime/MP4, recognised by their content, cleaned as
``pixelvane-cli strip --all`` cleans them. The colour profile and the
orientation stay; keep groups ("date", "camera", "copyright", "location")
let chosen Exif tags stay too.

    import pixelvane
    copy = pixelvane.clean(data)                    # bytes in, bytes out
    copy = pixelvane.clean(data, keep=("date",))
    pixelvane.clean_file("in.jpg", "out.jpg")
    pixelvane.survey(data)                          # as `pixelvane-cli info --json`

The work runs with the GIL released, so threads clean files side by side.
Content that cannot be cleaned raises FormatError (a ValueError) with the
library's reason; a file that cannot be read or written raises OSError.
"""

import collections
import json
import os
import stat
import tempfile

from ._pixelvane import FormatError
from . import _pixelvane

__all__ = ["FormatError", "Description", "clean", "clean_file", "describe", "survey", "__version__"]

__version__ = _pixelvane.version()

# What describe() tells of a file: the format's name ("JPEG", ...), the kinds
# of metadata clean removes (["Exif", "XMP", ...], empty when there are
# none) and survey()'s dictionary.
Description = collections.namedtuple("Description", ["format", "kinds", "info"])


def _group_names(keep):
    """The kept groups as the command line's --keep takes them: "date,camera"."""
    if isinstance(keep, str):
        return keep
    names = list(keep)
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"keep holds group names (str), not {type(name).__name__}")
    return ",".join(names)


def clean(data, keep=()):
    """The clean copy of data (bytes-like) as bytes.

    keep names the groups of Exif tags that stay: any of "date", "camera",
    "copyright" and "location" (an iterable, or one comma-separated string).
    Data with nothing to drop, or whose copy would not be smaller, comes back
    unchanged (the same object when it is bytes).
    """
    return _pixelvane.clean(data, _group_names(keep))


def clean_file(src, dst, keep=()):
    """Writes the clean copy of the file src to dst (which may be src).

    dst is replaced in one step (a temporary file beside it, then a rename)
    and gets src's permission bits; when the call raises, dst is as it was.
    """
    with open(src, "rb") as source:
        mode = stat.S_IMODE(os.fstat(source.fileno()).st_mode)
        data = source.read()
    copy = clean(data, keep)
    folder = os.path.dirname(os.path.abspath(dst))
    handle, temporary = tempfile.mkstemp(prefix=".pixelvane-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(copy)
            os.fchmod(out.fileno(), mode)
        os.replace(temporary, dst)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def describe(data):
    """The format, the kinds of metadata clean removes and survey()'s dictionary."""
    format_name, kinds, info = _pixelvane.survey(data)
    return Description(format_name, kinds, json.loads(info))


def survey(data):
    """What data holds, as one file's object of `pixelvane-cli info --json`.

    Its keys: "path" ("-"), "metadata" (true when a strip removes anything)
    and a list of tags per block ("exif", "gps", "iptc", "xmp", "text", ...).
    """
    return describe(data).info
