"""The pixelvane module on the checked-in file of every format."""

import concurrent.futures
import os
import stat
import subprocess

import pytest

import pixelvane
from conftest import CLI, DATA_DIR

# The tags that tell of a person, a device or a time: none is left by a
# clean without keep groups.
TELLING_TAGS = {"Make", "Model", "Artist", "Copyright", "DateTimeOriginal", "DateTimeDigitized", "ExifOffset",
                "GPSInfo", "LensModel", "BodySerialNumber"}
DATE_TAGS = {"DateTimeOriginal", "DateTimeDigitized", "CreateDate"}


def tag_names(info, blocks=("exif", "gps")):
    return {tag["name"] for block in blocks for tag in info.get(block, [])}


def test_clean_leaves_no_exif_or_gps(data_file):
    data = data_file.read_bytes()
    before = pixelvane.describe(data)
    assert before.kinds, "the checked-in files all hold metadata"
    copy = pixelvane.clean(data)
    after = pixelvane.describe(copy)
    assert after.format == before.format
    assert after.kinds == []
    assert "gps" not in after.info
    assert not tag_names(after.info) & TELLING_TAGS
    assert len(copy) < len(data)


def test_second_clean_changes_nothing(data_file):
    copy = pixelvane.clean(data_file.read_bytes())
    assert pixelvane.clean(copy) is copy
    assert pixelvane.clean(bytearray(copy)) == copy


def test_clean_is_the_command_line_strip(data_file, tmp_path):
    """The same bytes as `pixelvane-cli strip --all --keep date` and without keep."""
    data = data_file.read_bytes()
    for keep, option in [((), []), (("date",), ["--keep", "date"])]:
        copy = tmp_path / f"{len(option)}{data_file.suffix}"
        copy.write_bytes(data)
        subprocess.run([CLI, "strip", "--all", *option, str(copy)], check=True, capture_output=True)
        assert pixelvane.clean(data, keep=keep) == copy.read_bytes(), option


# The info report lists no tag of the Exif chunk of this WebP file (a
# known gap of the report, not of the clean, which keeps the date).
def test_keep_date_keeps_the_date(data_file):
    data = data_file.read_bytes()
    had = tag_names(pixelvane.survey(data)) & DATE_TAGS
    kept = pixelvane.survey(pixelvane.clean(data, keep=("date",)))
    assert tag_names(kept) & DATE_TAGS == had
    assert not tag_names(kept) & (TELLING_TAGS - DATE_TAGS - {"ExifOffset"})
    # The same groups however they are named.
    assert pixelvane.clean(data, keep="date") == pixelvane.clean(data, keep=["date"])


def test_survey_has_the_keys_of_info_json(data_file):
    import json

    data = data_file.read_bytes()
    listed = subprocess.run([CLI, "info", "--json", "-"], input=data, capture_output=True, check=True).stdout
    assert pixelvane.survey(data) == json.loads(listed)[0]


def test_clean_in_two_threads_gives_the_same_bytes(data_file):
    data = data_file.read_bytes()
    expected = pixelvane.clean(data)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        copies = list(pool.map(lambda _: pixelvane.clean(data), range(40)))
    assert all(copy == expected for copy in copies)


@pytest.mark.parametrize(
    "junk, kind",
    [
        (b"", "unknown_format"),
        (b"not a picture at all", "unknown_format"),
        (b"\xff\xd8\xff\xe1\x00\x10Exif\x00\x00truncated", "damaged"),
    ],
    ids=["empty", "text", "truncated JPEG"],
)
def test_junk_raises_format_error(junk, kind):
    for call in (pixelvane.clean, pixelvane.survey):
        with pytest.raises(pixelvane.FormatError) as raised:
            call(junk)
        assert isinstance(raised.value, ValueError)
        assert raised.value.kind == kind
        assert str(raised.value)


@pytest.mark.parametrize(
    "keep, error",
    [(("date", "colour"), ValueError), (("date", 1), TypeError), ("date,,camera", ValueError)],
)
def test_bad_keep_groups(keep, error):
    with pytest.raises(error):
        pixelvane.clean(b"", keep=keep)


def test_data_must_be_bytes_like():
    with pytest.raises(TypeError):
        pixelvane.clean("a photo.jpg")
    with pytest.raises(TypeError):
        pixelvane.survey(12)


def test_clean_file(tmp_path, data_file):
    source = tmp_path / ("source" + data_file.suffix)
    source.write_bytes(data_file.read_bytes())
    source.chmod(0o640)
    target = tmp_path / "out" / "copy"
    target.parent.mkdir()
    pixelvane.clean_file(source, target, keep=("date",))
    assert target.read_bytes() == pixelvane.clean(data_file.read_bytes(), keep=("date",))
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    # In place, and again with nothing left to drop.
    pixelvane.clean_file(str(source), str(source))
    assert source.read_bytes() == pixelvane.clean(data_file.read_bytes())
    pixelvane.clean_file(source, source)
    assert source.read_bytes() == pixelvane.clean(data_file.read_bytes())
    assert sorted(os.listdir(tmp_path)) == ["out", source.name]


def test_clean_file_errors(tmp_path):
    photo = DATA_DIR / "jpeg" / "photo.jpg"
    with pytest.raises(FileNotFoundError):
        pixelvane.clean_file(tmp_path / "missing.jpg", tmp_path / "out.jpg")
    junk = tmp_path / "junk.jpg"
    junk.write_bytes(b"junk")
    target = tmp_path / "out.jpg"
    target.write_bytes(b"before")
    with pytest.raises(pixelvane.FormatError):
        pixelvane.clean_file(junk, target)
    assert target.read_bytes() == b"before"
    with pytest.raises(OSError):
        pixelvane.clean_file(photo, tmp_path / "no folder" / "out.jpg")
    assert sorted(os.listdir(tmp_path)) == ["junk.jpg", "out.jpg"]


def test_version():
    out = subprocess.run([CLI, "--version"], capture_output=True, text=True, check=True).stdout
    assert pixelvane.__version__ in out
