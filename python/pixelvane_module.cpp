// pixelvane._pixelvane: libpixelvane for Python, through its public C++
// header only. The package's __init__.py gives the names users call; this
// module holds what must run without the GIL.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pixelvane/pixelvane.h"

namespace py = pybind11;
namespace pv = pixelvane::lib;

namespace {

// pixelvane.FormatError, a ValueError: content no format reads, or whose
// structure cannot be followed. Created once with the module and kept for
// the life of the process (the module holds it too).
PyObject* format_error_type = nullptr;

// The bytes of a bytes-like argument, to be read with the GIL released. A
// bytes object cannot change and is read where it is; anything else
// (bytearray, memoryview, array) is copied first, as another thread could
// change it meanwhile.
class InputBytes {
public:
    explicit InputBytes(py::handle data) {
        if (PyBytes_Check(data.ptr())) {
            borrowed_ =
                std::string_view(PyBytes_AS_STRING(data.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
            return;
        }
        if (PyUnicode_Check(data.ptr())) throw py::type_error("data must be bytes-like, not str");
        Py_buffer buffer;
        if (PyObject_GetBuffer(data.ptr(), &buffer, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        copy_.assign(static_cast<const char*>(buffer.buf), static_cast<size_t>(buffer.len));
        PyBuffer_Release(&buffer);
        copied_ = true;
    }
    std::string_view view() const { return copied_ ? std::string_view(copy_) : borrowed_; }

private:
    std::string_view borrowed_;
    std::string copy_;
    bool copied_ = false;
};

const char* kind_name(pv::ErrorKind kind) {
    switch (kind) {
        case pv::ErrorKind::unknown_format:
            return "unknown_format";
        case pv::ErrorKind::damaged:
            return "damaged";
        case pv::ErrorKind::io:
            return "io";
        case pv::ErrorKind::usage:
            return "usage";
    }
    return "damaged";
}

// The library's Error as the Python exception of its kind: FormatError
// (with .kind "unknown_format" or "damaged") for content, OSError for a
// temporary file or memory, ValueError for an argument.
void raise_library_error(const pv::Error& e) {
    switch (e.kind()) {
        case pv::ErrorKind::io:
            PyErr_SetString(PyExc_OSError, e.what());
            return;
        case pv::ErrorKind::usage:
            PyErr_SetString(PyExc_ValueError, e.what());
            return;
        case pv::ErrorKind::unknown_format:
        case pv::ErrorKind::damaged:
            break;
    }
    PyObject* error = PyObject_CallFunction(format_error_type, "s", e.what());
    if (!error) return;  // the call set its own exception
    if (PyObject* kind = PyUnicode_FromString(kind_name(e.kind()))) {
        PyObject_SetAttrString(error, "kind", kind);
        Py_DECREF(kind);
    }
    PyErr_SetObject(format_error_type, error);
    Py_DECREF(error);
}

pv::Options options_keeping(const std::string& group_names) {
    return group_names.empty() ? pv::Options{} : pv::keeping(group_names);
}

// The clean copy of data keeping the groups named in group_names ("date,
// camera", "" for none). When nothing was dropped, a bytes argument comes
// back as the same object.
py::object clean(py::handle data, const std::string& group_names) {
    const pv::Options options = options_keeping(group_names);
    const InputBytes input(data);
    std::string copy;
    {
        py::gil_scoped_release unlocked;
        copy = pv::clean(input.view(), options);
    }
    const std::string_view in = input.view();
    if (PyBytes_Check(data.ptr()) && copy.size() == in.size() && std::memcmp(copy.data(), in.data(), in.size()) == 0)
        return py::reinterpret_borrow<py::object>(data);
    return py::bytes(copy);
}

// (format name, kinds clean removes, the info --json object as text).
std::tuple<std::string, std::vector<std::string>, std::string> survey(py::handle data) {
    const InputBytes input(data);
    pv::Survey found;
    {
        py::gil_scoped_release unlocked;
        found = pv::survey(input.view());
    }
    return {std::move(found.format), std::move(found.kinds), std::move(found.json)};
}

}  // namespace

PYBIND11_MODULE(_pixelvane, m) {
    m.doc() = "libpixelvane: removes the metadata of photos and movies without re-encoding them";

    format_error_type = PyErr_NewExceptionWithDoc(
        "pixelvane.FormatError",
        "Content that cannot be cleaned: no format Pixelvane reads, or a structure that cannot be followed. "
        "str() is the reason; .kind is 'unknown_format' or 'damaged'.",
        PyExc_ValueError, nullptr);
    if (!format_error_type) throw py::error_already_set();
    m.add_object("FormatError", py::handle(format_error_type));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const pv::Error& e) {
            raise_library_error(e);
        }
    });

    m.def("clean", &clean, py::arg("data"), py::arg("group_names"),
          "The clean copy of data; group_names lists the kept groups (\"date,camera\", \"\" for none).");
    m.def("survey", &survey, py::arg("data"), "(format, kinds removed, info --json object as text) of data.");
    m.def("version", &pv::version, "The library's version.");
}
