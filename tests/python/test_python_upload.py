"""examples/python_upload.py: the WSGI app called as a server calls it."""

import importlib.util
import io

import pytest

import pixelvane
from conftest import DATA_DIR, EXAMPLES_DIR

spec = importlib.util.spec_from_file_location("python_upload", EXAMPLES_DIR / "python_upload.py")
upload = importlib.util.module_from_spec(spec)
spec.loader.exec_module(upload)


def call(body, method="POST", path="/clean", query=""):
    answer = {}

    def start_response(status, headers):
        answer["status"], answer["headers"] = status, dict(headers)

    environ = {"REQUEST_METHOD": method, "PATH_INFO": path, "QUERY_STRING": query,
               "CONTENT_LENGTH": str(len(body)), "wsgi.input": io.BytesIO(body)}
    answer["body"] = b"".join(upload.app(environ, start_response))
    assert answer["headers"]["Content-Length"] == str(len(answer["body"]))
    return answer


PHOTO = (DATA_DIR / "jpeg" / "photo.jpg").read_bytes()


@pytest.mark.parametrize(
    "body, method, path, query, status, expected",
    [
        (PHOTO, "POST", "/clean", "", "200 OK", pixelvane.clean(PHOTO)),
        (PHOTO, "POST", "/clean", "keep=date,camera", "200 OK", pixelvane.clean(PHOTO, keep="date,camera")),
        (pixelvane.clean(PHOTO), "POST", "/clean", "", "200 OK", pixelvane.clean(PHOTO)),
        (b"not a photo", "POST", "/clean", "", "422 Unprocessable Content", b"not a format Pixelvane reads\n"),
        (PHOTO, "POST", "/clean", "keep=colour", "400 Bad Request", None),
        (b"", "GET", "/clean", "", "405 Method Not Allowed", None),
        (PHOTO, "POST", "/", "", "404 Not Found", None),
    ],
    ids=["clean", "keep", "already clean", "junk", "unknown group", "get", "elsewhere"],
)
def test_upload(body, method, path, query, status, expected):
    answer = call(body, method, path, query)
    assert answer["status"] == status
    if expected is not None:
        assert answer["body"] == expected
