// The Python module's native half: the C interface, with Python's bytes in
// and out, its statuses raised as the module's exceptions, and the GIL let
// go while an archive is decoded, walked or encoded. The Python half
// (archunpack/__init__.py) adds paths, the choice of kind and saving.
#include <archunpack.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

// A type without state, so the unique_ptr that uses it needs no deleter argument; unique_ptr
// doesn't call it for a null handle.
struct ArchiveCloser {
    void operator()(archunpack_archive* a) const { archunpack_close(a); }
};

// Owns one open archive and can be moved but not copied, so the handle is closed once, when the
// Python object holding it is destroyed.
struct Archive {
    std::unique_ptr<archunpack_archive, ArchiveCloser> handle;
};

// A failed call, raised as the exception class its status has; an update's
// or a build's refusal with the place of the file it is about.
struct LibraryError {
    archunpack_status status;
    std::string message;
    std::optional<std::size_t> file = std::nullopt;
};

// Throws a plain C++ exception, which the translator registered at the module's end turns into a
// Python one. Callers that release the GIL call this after the unlocked block, once they hold it
// again.
void check(archunpack_status status, const archunpack_error& error) {
    if (status != ARCHUNPACK_OK) throw LibraryError{status, error.message};
}

// Runs `call(&error)` with the GIL let go, and raises what it returns as the
// module's exception: every call that decodes, walks, writes or encodes.
template <typename Call>
void unlocked(Call&& call) {
    archunpack_error error{};
    archunpack_status status;
    {
        py::gil_scoped_release released;
        status = call(&error);
    }
    check(status, error);
}

// The bytes of a bytes-like object (bytes, bytearray, any buffer, strided
// ones too), held for as long as the call runs without the GIL; a TypeError
// naming `what` for anything else, a str or a path among them.
py::bytes as_bytes(const py::object& data, const std::string& what) {
    if (py::isinstance<py::bytes>(data)) return data;
    if (!PyObject_CheckBuffer(data.ptr()))
        throw py::type_error(what + ": a bytes-like object is required, not '" +
                             std::string(Py_TYPE(data.ptr())->tp_name) + "'");
    PyObject* copy = PyBytes_FromObject(data.ptr());
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(copy);
}

// The view borrows the object's storage and is valid only while that object lives. Asking for the
// size as well lets the data contain zero bytes.
std::string_view view_of(const py::bytes& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

// Python's bytes of what the library allocated.
py::bytes taken(void* out, std::size_t size) {
    // Takes ownership before the copy below, so the library's block is freed even if making the
    // bytes object throws.
    std::unique_ptr<void, void (*)(void*)> owned(out, archunpack_free);
    return py::bytes(static_cast<const char*>(out), size);
}

Archive open(const py::object& data, int kind) {
    const py::bytes bytes = as_bytes(data, "the archive");
    const std::string_view view = view_of(bytes);
    archunpack_archive* handle = nullptr;
    unlocked([&](archunpack_error* error) {
        return archunpack_open(view.data(), view.size(), static_cast<archunpack_kind>(kind), &handle, error);
    });
    return Archive{{handle, {}}};
}

unsigned kinds_of(const py::object& data) {
    const py::bytes bytes = as_bytes(data, "the archive");
    const std::string_view view = view_of(bytes);
    unsigned kinds = 0;
    unlocked([&](archunpack_error* error) {
        return archunpack_kinds_of(view.data(), view.size(), &kinds, error);
    });
    return kinds;
}

// Every kind the library knows, as its rows name them: numbered from 1 up.
py::list kinds() {
    py::list found;
    archunpack_kind_info info{};
    for (int number = 1;
         archunpack_kind_about(static_cast<archunpack_kind>(number), &info, nullptr) == ARCHUNPACK_OK;
         ++number) {
        py::dict d;
        d["number"] = number;
        d["word"] = info.word;
        d["name"] = info.name;
        d["words"] = info.words;
        d["extractor"] = info.extractor;
        d["packer"] = info.packer;
        d["raw"] = info.raw != 0;
        d["named"] = info.named != 0;
        d["numbered"] = info.numbered != 0;
        found.append(d);
    }
    return found;
}

// The library's one choice of a kind for `data`: (end, kind, clean bits, candidate bits).
std::tuple<int, int, unsigned, unsigned> choose(const py::object& data) {
    const py::bytes bytes = as_bytes(data, "the archive");
    const std::string_view view = view_of(bytes);
    archunpack_choice choice{};
    unlocked(
        [&](archunpack_error* error) { return archunpack_choose(view.data(), view.size(), &choice, error); });
    return {static_cast<int>(choice.end), static_cast<int>(choice.kind), choice.clean, choice.candidates};
}

// How a walk of `data` as `kind` ends, in the library's words.
std::string verdict(const py::object& data, int kind) {
    const py::bytes bytes = as_bytes(data, "the archive");
    const std::string_view view = view_of(bytes);
    char text[256];
    unlocked([&](archunpack_error* error) {
        return archunpack_verdict(view.data(), view.size(), static_cast<archunpack_kind>(kind), text,
                                  sizeof text, error);
    });
    return text;
}

// archunpack -t --json's document, from the library's one writer. The file's
// name comes as bytes (os.fsencode), so a name that is not UTF-8 is written
// as the document writes such bytes.
std::string listing_json(const py::object& data, int kind, const py::bytes& file_name) {
    const py::bytes bytes = as_bytes(data, "the archive");
    const std::string_view view = view_of(bytes);
    const std::string name = file_name;
    char* json = nullptr;
    std::size_t size = 0;
    unlocked([&](archunpack_error* error) {
        return archunpack_listing_json(view.data(), view.size(), static_cast<archunpack_kind>(kind),
                                       name.c_str(), &json, &size, error);
    });
    const std::unique_ptr<char, void (*)(void*)> held(json, archunpack_free);
    return std::string(json, size);
}

// COBALT song numbers as cobaltpack --numbers reads them, with its words for any other text.
std::vector<std::uint16_t> read_numbers(const std::string& text) {
    std::size_t count = 0;
    archunpack_error error{};
    const archunpack_status status = archunpack_read_numbers(text.c_str(), nullptr, 0, &count, &error);
    if (status != ARCHUNPACK_BUFFER_TOO_SMALL) check(status, error);
    std::vector<std::uint16_t> numbers(count);
    check(archunpack_read_numbers(text.c_str(), numbers.data(), numbers.size(), &count, &error), error);
    return numbers;
}

py::dict about(const Archive& a) {
    archunpack_about about{};
    archunpack_error error{};
    // check takes error by reference, so it sees the message the inner call writes, whatever order
    // the two arguments are evaluated in.
    check(archunpack_about_of(a.handle.get(), &about, &error), error);
    py::dict d;
    d["kind"] = static_cast<int>(about.kind);
    d["members"] = about.members;
    d["end"] = static_cast<int>(about.end);
    d["cut_short"] = about.cut_short != 0;
    d["data_size"] = about.data_size;
    return d;
}

// The struct is returned by value, but its name pointers lead into the archive, so use them only
// while the handle is open. An index past the members raises InvalidArgumentError, not Python's
// IndexError.
archunpack_member member_at(const Archive& a, std::size_t index) {
    archunpack_member m{};
    archunpack_error error{};
    check(archunpack_member_at(a.handle.get(), index, &m, &error), error);
    return m;
}

py::dict member(const Archive& a, std::size_t index) {
    const archunpack_member m = member_at(a, index);
    py::dict d;
    d["name"] = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(m.name, static_cast<Py_ssize_t>(std::strlen(m.name))));
    d["name_bytes"] = m.name_bytes
                          ? py::object(py::bytes(reinterpret_cast<const char*>(m.name_bytes), m.name_size))
                          : py::object(py::none());
    d["number"] = m.number >= 0 ? py::object(py::int_(m.number)) : py::object(py::none());
    d["stored"] = m.stored >= 0 ? py::object(py::bool_(m.stored != 0)) : py::object(py::none());
    d["size"] = m.size;
    d["past_data"] = m.past_data;
    d["offset"] = m.offset;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    archunpack_error error{};
    check(archunpack_member_span(a.handle.get(), index, &start, &end, &error), error);
    d["packed_offset"] = start;
    d["packed_size"] = end - start;
    return d;
}

// Every region, as (start, end, role, member).
std::vector<std::tuple<std::uint64_t, std::uint64_t, int, std::size_t>> regions(const Archive& a) {
    std::size_t count = 0;
    archunpack_error error{};
    archunpack_status status = archunpack_regions(a.handle.get(), nullptr, 0, &count, &error);
    if (status != ARCHUNPACK_BUFFER_TOO_SMALL) check(status, error);
    std::vector<archunpack_region> found(count);
    check(archunpack_regions(a.handle.get(), found.data(), found.size(), &count, &error), error);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, int, std::size_t>> out;
    for (const archunpack_region& r : found)
        out.emplace_back(r.start, r.end, static_cast<int>(r.role), r.member);
    return out;
}

std::size_t find(const Archive& a, const py::bytes& name) {
    const std::string text = name;
    std::size_t index = 0;
    archunpack_error error{};
    check(archunpack_find(a.handle.get(), text.c_str(), &index, &error), error);
    return index;
}

// A path as the file system has it (str, bytes or a path); None for the
// current folder.
std::optional<std::string> path_of(const py::object& path) {
    if (path.is_none()) return std::nullopt;
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
    return std::string(view_of(py::reinterpret_steal<py::bytes>(encoded)));
}

// The path written, as the library gives it back.
py::object extract(const Archive& a, std::size_t index, const py::object& folder, bool keep) {
    const std::optional<std::string> into = path_of(folder);
    std::vector<char> written(4096 + (into ? into->size() : 0));
    unlocked([&](archunpack_error* error) {
        return archunpack_extract_flags(a.handle.get(), index, into ? into->c_str() : nullptr,
                                        keep ? ARCHUNPACK_EXTRACT_KEEP : 0u, written.data(), written.size(),
                                        error);
    });
    return py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
        written.data(), static_cast<Py_ssize_t>(std::strlen(written.data()))));
}

void extract_all(const Archive& a, const py::object& folder, bool keep) {
    const std::optional<std::string> into = path_of(folder);
    unlocked([&](archunpack_error* error) {
        return archunpack_extract_all_flags(a.handle.get(), into ? into->c_str() : nullptr,
                                            keep ? ARCHUNPACK_EXTRACT_KEEP : 0u, error);
    });
}

void save(const py::object& data, const py::object& path, bool replace) {
    const py::bytes bytes = as_bytes(data, "the archive");
    const std::string_view view = view_of(bytes);
    const std::optional<std::string> name = path_of(path);
    if (!name) throw py::type_error("the path is None");
    try {
        unlocked([&](archunpack_error* error) {
            return archunpack_save(view.data(), view.size(), name->c_str(),
                                   replace ? ARCHUNPACK_SAVE_REPLACE : 0u, error);
        });
    } catch (LibraryError& e) {
        // In the module's own words: its callers pass force=True, not a C flag.
        const std::string flag = "ARCHUNPACK_SAVE_REPLACE";
        if (const std::size_t at = e.message.find(flag); at != std::string::npos)
            e.message.replace(at, flag.size(), "force=True");
        throw;
    }
}

py::bytes member_data(const Archive& a, std::size_t index) {
    const archunpack_member m = member_at(a, index);
    // Filled in place: the size is known before the bytes object is made.
    py::bytes out(py::reinterpret_steal<py::object>(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(m.size))));
    if (!out) throw py::error_already_set();
    char* to = PyBytes_AsString(out.ptr());
    unlocked([&](archunpack_error* error) {
        return archunpack_member_data(a.handle.get(), index, to, m.size, error);
    });
    return out;
}

// Names (as the file system gives them) and bytes, held while the GIL is let go.
struct Files {
    // The entries of given point into names and bytes, so all three must live together. A copy of
    // this struct would still point into the original's strings.
    std::vector<std::string> names;
    std::vector<py::bytes> bytes;
    std::vector<archunpack_file> given;
};

Files files_of(const std::vector<std::pair<py::object, py::object>>& members) {
    Files f;
    f.names.reserve(members.size());
    for (const auto& [name, data] : members) {
        if (name.is_none()) {
            f.names.emplace_back();
        } else {
            // A path-like name as the file system has it: str and bytes
            // through os.fsencode's rule, a Path by its own.
            PyObject* encoded = nullptr;
            if (!PyUnicode_FSConverter(name.ptr(), &encoded)) throw py::error_already_set();
            // FSConverter refuses a NUL inside with "embedded null byte", as os.open does.
            f.names.emplace_back(view_of(py::reinterpret_steal<py::bytes>(encoded)));
        }
        const std::string what = name.is_none() ? "file " + std::to_string(f.names.size()) : f.names.back();
        f.bytes.push_back(as_bytes(data, what));
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::string_view view = view_of(f.bytes[k]);
        f.given.push_back(
            {members[k].first.is_none() ? nullptr : f.names[k].c_str(), view.data(), view.size()});
    }
    return f;
}

// An archive the library writes: `write(options, out, size, error)` runs
// without the GIL, and its bytes become Python's.
template <typename Write>
py::bytes written(unsigned threads, Write&& write) {
    std::size_t refused_file = SIZE_MAX;
    const archunpack_options options{sizeof(archunpack_options), threads, nullptr, nullptr, &refused_file};
    void* out = nullptr;
    std::size_t size = 0;
    try {
        unlocked([&](archunpack_error* error) { return write(&options, &out, &size, error); });
    } catch (LibraryError& e) {
        if (refused_file != SIZE_MAX) e.file = refused_file;
        throw;
    }
    return taken(out, size);
}

py::bytes update(const Archive& a, const std::vector<std::pair<py::object, py::object>>& members,
                 unsigned threads) {
    // Outlives the call to written, so the names and bytes stay valid while the library reads
    // them, and the references are dropped with the GIL held.
    const Files f = files_of(members);
    return written(threads, [&](const archunpack_options* options, void** out, std::size_t* size,
                                archunpack_error* error) {
        return archunpack_update(a.handle.get(), f.given.data(), f.given.size(), options, out, size, error);
    });
}

py::bytes build(int kind, const std::vector<std::pair<py::object, py::object>>& members,
                const std::optional<std::vector<std::uint16_t>>& numbers, unsigned threads) {
    const Files f = files_of(members);
    // The library gets a pointer to the numbers without their count, so the lengths must match
    // here: 2 numbers for 3 songs raises before the library is called.
    if (numbers && numbers->size() != members.size())
        throw LibraryError{ARCHUNPACK_INVALID_ARGUMENT, std::to_string(numbers->size()) + " numbers for " +
                                                            std::to_string(members.size()) + " songs"};
    return written(threads, [&](const archunpack_options* options, void** out, std::size_t* size,
                                archunpack_error* error) {
        return archunpack_build(static_cast<archunpack_kind>(kind), f.given.data(), f.given.size(),
                                numbers ? numbers->data() : nullptr, options, out, size, error);
    });
}

} // namespace

namespace {

// The exceptions: one class per status under one base, each with the
// library's message and its status. They live as long as the process (a
// module is never unloaded), so their references are never dropped.
void add_exceptions(py::module_& m) {
    static PyObject* const base = PyErr_NewExceptionWithDoc(
        "archunpack.Error", "A refusal or failure of the library: its message, and its status as `status`.",
        PyExc_Exception, nullptr);
    m.attr("Error") = py::handle(base);
    static std::map<int, PyObject*> classes;
    const struct {
        archunpack_status status;
        const char* name;
        const char* doc;
    } subclasses[] = {
        {ARCHUNPACK_INVALID_ARGUMENT, "InvalidArgumentError",
         "An argument the library can't take: an unknown kind, a song number out of range; a ValueError "
         "too."},
        {ARCHUNPACK_OUT_OF_MEMORY, "OutOfMemoryError", "Memory ran out."},
        {ARCHUNPACK_DAMAGED, "DamagedArchiveError", "The archive can't be read through."},
        {ARCHUNPACK_NO_SUCH_MEMBER, "NoSuchMemberError",
         "No member is written under the name; a KeyError too."},
        {ARCHUNPACK_TOO_BIG, "MemberTooBigError", "A member or the archive is more than the format holds."},
        {ARCHUNPACK_BAD_NAME, "BadNameError", "A name no entry can have, or two files for one member."},
        {ARCHUNPACK_BAD_MEMBER, "BadMemberError",
         "A song without its signature, an empty song, a bad number."},
        {ARCHUNPACK_BUFFER_TOO_SMALL, "BufferTooSmallError", "A buffer smaller than the bytes asked for."},
        {ARCHUNPACK_CANT_UPDATE, "CantUpdateError",
         "The archive's layout leaves no room to keep what it holds."},
        {ARCHUNPACK_FILE_EXISTS, "ExistsError", "A file stands at the name; a FileExistsError too."},
        {ARCHUNPACK_FILE_ERROR, "FileError", "A file or folder can't be read or written; an OSError too."},
        {ARCHUNPACK_KIND_UNCLEAR, "KindUnclearError",
         "More than one kind reads the archive cleanly: name one with kind=; a ValueError too."},
    };
    for (const auto& [status, name, doc] : subclasses) {
        const std::string qualified = std::string("archunpack.") + name;
        // A missing member is a KeyError too, as a missing name is to a
        // dict or a ZipFile; its message reads as the others' do.
        // The standard class each is also, so a caller's handler for a
        // missing key or a file error catches it.
        PyObject* also = status == ARCHUNPACK_NO_SUCH_MEMBER     ? PyExc_KeyError
                         : status == ARCHUNPACK_FILE_EXISTS      ? PyExc_FileExistsError
                         : status == ARCHUNPACK_FILE_ERROR       ? PyExc_OSError
                         : status == ARCHUNPACK_KIND_UNCLEAR     ? PyExc_ValueError
                         : status == ARCHUNPACK_INVALID_ARGUMENT ? PyExc_ValueError
                                                                 : nullptr;
        const py::object bases = also ? py::object(py::make_tuple(py::handle(base), py::handle(also)))
                                      : py::object(py::handle(base).cast<py::object>());
        PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
        // Its message reads as the others' do, not as a KeyError's quoted key.
        if (also) py::handle(cls).attr("__str__") = py::handle(PyExc_Exception).attr("__str__");
        m.attr(name) = py::handle(cls);
        classes[static_cast<int>(status)] = cls;
    }
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const LibraryError& e) {
            const auto found = classes.find(static_cast<int>(e.status));
            PyObject* cls = found != classes.end() ? found->second : base;
            // A name in the message may hold any bytes.
            const py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "backslashreplace"));
            const py::object error = py::reinterpret_steal<py::object>(PyObject_CallOneArg(cls, text.ptr()));
            if (!error) return; // the call's own error is set
            error.attr("status") = static_cast<int>(e.status);
            // Which of the members given a refusal of an update or a build is about; None for the archive.
            error.attr("file") = e.file ? py::object(py::int_(*e.file)) : py::object(py::none());
            PyErr_SetObject(cls, error.ptr());
        }
    });
}

} // namespace

PYBIND11_MODULE(_archunpack, m) {
    m.doc() = "The native half of the archunpack module; use archunpack instead.";
    m.attr("version") = archunpack_version();

    add_exceptions(m);

    py::class_<Archive>(m, "Handle");
    m.def("open", &open, py::arg("data"), py::arg("kind"));
    m.def("kinds_of", &kinds_of, py::arg("data"));
    m.def("kinds", &kinds);
    m.def("choose", &choose, py::arg("data"));
    m.def("verdict", &verdict, py::arg("data"), py::arg("kind"));
    m.def("read_numbers", &read_numbers, py::arg("text"));
    m.def("listing_json", &listing_json, py::arg("data"), py::arg("kind"), py::arg("file_name"));
    m.def("about", &about);
    m.def("member", &member);
    m.def("find", &find);
    m.def("regions", &regions);
    m.def("extract", &extract, py::arg("archive"), py::arg("index"), py::arg("folder"),
          py::arg("keep") = false);
    m.def("extract_all", &extract_all, py::arg("archive"), py::arg("folder"), py::arg("keep") = false);
    m.def("save", &save);
    m.def("member_data", &member_data);
    m.def("update", &update, py::arg("archive"), py::arg("members"), py::arg("threads") = 0);
    m.def("build", &build, py::arg("kind"), py::arg("members"), py::arg("numbers") = py::none(),
          py::arg("threads") = 0);
}
