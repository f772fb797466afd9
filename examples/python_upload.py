#!/usr/bin/env python3
"""A WSGI upload handler that gives back the photo it is sent, cleaned.

    python3 python_upload.py [PORT]          # serves on 127.0.0.1:8000
    curl --data-binary @photo.jpg http://127.0.0.1:8000/clean > clean.jpg
    curl --data-binary @photo.jpg 'http://127.0.0.1:8000/clean?keep=date,camera' > clean.jpg

POST /clean takes the file as the request body and answers 200 with the
clean copy (the upload as it came when there was nothing to drop), 422 with
the reason for content Pixelvane cannot clean, 413 past MAX_UPLOAD bytes.
Nothing is written to disk: the upload is cleaned in memory.
"""

import sys
from urllib.parse import parse_qs

import pixelvane

MAX_UPLOAD = 64 * 1024 * 1024


def respond(start_response, status, body, content_type="text/plain; charset=utf-8"):
    start_response(status, [("Content-Type", content_type), ("Content-Length", str(len(body)))])
    return [body]


def app(environ, start_response):
    if environ.get("PATH_INFO") != "/clean":
        return respond(start_response, "404 Not Found", b"POST the photo to /clean\n")
    if environ["REQUEST_METHOD"] != "POST":
        return respond(start_response, "405 Method Not Allowed", b"POST the photo to /clean\n")
    try:
        length = int(environ.get("CONTENT_LENGTH") or 0)
    except ValueError:
        return respond(start_response, "400 Bad Request", b"no valid Content-Length\n")
    if length > MAX_UPLOAD:
        return respond(start_response, "413 Content Too Large", b"the upload is too large\n")
    upload = environ["wsgi.input"].read(length)
    keep = parse_qs(environ.get("QUERY_STRING", "")).get("keep", [""])[0]
    try:
        copy = pixelvane.clean(upload, keep=keep)
    except pixelvane.FormatError as e:
        return respond(start_response, "422 Unprocessable Content", f"{e}\n".encode())
    except ValueError as e:  # an unknown keep group
        return respond(start_response, "400 Bad Request", f"{e}\n".encode())
    return respond(start_response, "200 OK", copy, "application/octet-stream")


if __name__ == "__main__":
    from wsgiref.simple_server import make_server

    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8000
    with make_server("127.0.0.1", port, app) as server:
        print(f"POST photos to http://127.0.0.1:{port}/clean", file=sys.stderr)
        server.serve_forever()
