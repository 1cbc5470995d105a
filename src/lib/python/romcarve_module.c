/* _romcarve: libromcarve's C interface as Python calls; the package romcarve puts classes on
 * them. Sources are capsules; the GIL is let go while the engine works. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "romcarve.h"

/* A strong reference shared by the whole module; NULL until set_error is called, and Raise then
   falls back to RuntimeError. */
static PyObject* error_class = NULL; /* romcarve.Error, given by the package */

/* PyCapsule_GetPointer compares this name, so a capsule of another kind is refused with an
   exception. */
static const char kCapsule[] = "romcarve.source";

/* Raises romcarve.Error(number, text) for `error`, and frees it. */
static PyObject* Raise(romcarve_error* error) {
  /* Returns NULL in every case, so that a caller can write `return Raise(error)`. */
  PyObject* raised;
  if (error_class == NULL) {
    PyErr_SetString(PyExc_RuntimeError, romcarve_error_text(error));
  } else {
    raised = PyObject_CallFunction(error_class, "is", romcarve_error_number(error),
                                   romcarve_error_text(error));
    /* When the instance cannot be made, the exception from that attempt is already set and is left
       to stand. */
    if (raised != NULL) {
      PyErr_SetObject(error_class, raised);
      Py_DECREF(raised);
    }
  }
  /* Freed last, because the text handed to Python above belongs to the error. */
  romcarve_error_free(error);
  return NULL;
}

/* Runs when the last reference to the capsule goes. The source is closed before `held` is
   released, since a source in memory reads straight from that object's bytes. */
static void CloseCapsule(PyObject* capsule) {
  PyObject* held = (PyObject*)PyCapsule_GetContext(capsule);
  romcarve_close((romcarve_source*)PyCapsule_GetPointer(capsule, kCapsule));
  Py_XDECREF(held);
}

/* `held` (may be NULL) stays alive as long as the source. */
static PyObject* Capsule(romcarve_source* source, romcarve_error* error, PyObject* held) {
  PyObject* capsule;
  /* Takes over both results of an open call: the error is freed by Raise, the source belongs to
     the capsule from here on. */
  if (source == NULL) return Raise(error);
  capsule = PyCapsule_New(source, kCapsule, CloseCapsule);
  if (capsule == NULL) {
    /* Without a capsule no destructor will run, so the source is closed by hand. */
    romcarve_close(source);
    return NULL;
  }
  /* The capsule's own reference, given back in CloseCapsule. */
  Py_XINCREF(held);
  PyCapsule_SetContext(capsule, held);
  return capsule;
}

/* On NULL the Python exception is already set, so callers just return NULL. */
static romcarve_source* SourceOf(PyObject* capsule) {
  return (romcarve_source*)PyCapsule_GetPointer(capsule, kCapsule);
}

static PyObject* OpenPath(PyObject* self, PyObject* arguments) {
  PyObject* path;
  romcarve_source* source;
  romcarve_error* error = NULL;
  PyThreadState* state;
  PyObject* capsule;
  (void)self;
  /* The converter yields a new bytes object in the file system's encoding, which has to be
     released below on success and failure alike. */
  if (!PyArg_ParseTuple(arguments, "O&", PyUnicode_FSConverter, &path)) return NULL;
  /* Until the GIL is taken back no Python object may be created, changed or released; the
     reference held on `path` keeps its characters in place. */
  state = PyEval_SaveThread();
  source = romcarve_open_path(PyBytes_AS_STRING(path), &error);
  PyEval_RestoreThread(state);
  capsule = Capsule(source, error, NULL);
  Py_DECREF(path);
  return capsule;
}

static PyObject* OpenBytes(PyObject* self, PyObject* arguments) {
  PyObject* data;
  romcarve_source* source;
  romcarve_error* error = NULL;
  (void)self;
  /* "S" takes only a bytes object, which cannot change, and lends the reference; Capsule takes one
     of its own because the library does not copy the bytes. */
  if (!PyArg_ParseTuple(arguments, "S", &data)) return NULL;
  source = romcarve_open_memory(PyBytes_AS_STRING(data), (size_t)PyBytes_GET_SIZE(data), &error);
  return Capsule(source, error, data);
}

/* (images, exit_status, text, summary, end); each image (kind, form, row, groups, credible,
 * start, offset, size, sha256, file). */
static PyObject* ResultTuple(romcarve_result* result) {
  size_t i;
  romcarve_image image;
  PyObject* images = PyList_New(0);
  PyObject* tuple = NULL;
  /* Every way out goes through `done`, which frees the result; `tuple` is still NULL there after a
     failure. */
  if (images == NULL) goto done;
  for (i = 0; i < romcarve_result_count(result); ++i) {
    PyObject* item;
    int appended;
    romcarve_result_image(result, i, &image);
    /* "L" carries 64-bit positions on every host. The file name goes out as bytes ("y"), since a
       path need not be valid UTF-8. */
    item = Py_BuildValue("(iiiLOLLLsy)", image.kind, image.form, image.row, image.groups,
                         image.credible ? Py_True : Py_False, image.start, image.offset, image.size,
                         image.sha256, image.file);
    if (item == NULL) goto done;
    appended = PyList_Append(images, item);
    /* The list has taken its own reference, so this one is dropped whether or not the append
       worked. */
    Py_DECREF(item);
    if (appended != 0) goto done;
  }
  /* "O" adds a reference to the list, so the release below is right with and without a tuple. The
     strings are copied before the result that owns them is freed. */
  tuple = Py_BuildValue("(Oisss)", images, romcarve_result_exit_status(result),
                        romcarve_result_text(result), romcarve_result_summary(result),
                        romcarve_result_end(result));
done:
  Py_XDECREF(images);
  romcarve_result_free(result);
  return tuple;
}

static PyObject* Search(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  romcarve_source* source;
  romcarve_result* result;
  romcarve_error* error = NULL;
  PyThreadState* state;
  (void)self;
  /* The capsule is borrowed; the arguments tuple keeps it, and so the source, alive while the GIL
     is released. */
  if (!PyArg_ParseTuple(arguments, "O", &capsule)) return NULL;
  if ((source = SourceOf(capsule)) == NULL) return NULL;
  state = PyEval_SaveThread();
  result = romcarve_search(source, &error);
  PyEval_RestoreThread(state);
  if (result == NULL) return Raise(error);
  return ResultTuple(result);
}

static PyObject* Read(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  PyObject* bytes;
  Py_ssize_t index;
  Py_ssize_t size;
  romcarve_source* source;
  romcarve_int64 read;
  romcarve_error* error = NULL;
  PyThreadState* state;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "Onn", &capsule, &index, &size)) return NULL;
  if ((source = SourceOf(capsule)) == NULL) return NULL;
  /* Checked before the casts to size_t, where -1 would become the largest possible value. */
  if (index < 0 || size < 0) {
    PyErr_SetString(PyExc_ValueError, "negative index or size");
    return NULL;
  }
  /* A new bytes object with unset contents. Filling it in place is allowed only because nobody
     else has a reference yet. */
  if ((bytes = PyBytes_FromStringAndSize(NULL, size)) == NULL) return NULL;
  state = PyEval_SaveThread();
  read = romcarve_read_image(source, (size_t)index, PyBytes_AS_STRING(bytes), (size_t)size, &error);
  PyEval_RestoreThread(state);
  if (read < 0) {
    Py_DECREF(bytes);
    return Raise(error);
  }
  /* Shrinks the object when the caller asked for more than the image has: with size 100000 and an
     image of 65536 bytes, 65536 are left. A failed resize releases the object itself and sets the
     exception. */
  if (read != size && _PyBytes_Resize(&bytes, (Py_ssize_t)read) != 0) return NULL;
  return bytes;
}

static PyObject* Extract(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  PyObject* target;
  int flags;
  romcarve_source* source;
  romcarve_result* result;
  romcarve_error* error = NULL;
  PyThreadState* state;
  (void)self;
  /* If the flags fail to parse after the target was converted, the parser has the converter
     release the target, so nothing is left to free here. */
  if (!PyArg_ParseTuple(arguments, "OO&i", &capsule, PyUnicode_FSConverter, &target, &flags)) {
    return NULL;
  }
  if ((source = SourceOf(capsule)) == NULL) {
    /* Once parsing has succeeded the target is owned here, so this early exit has to release it
       too. */
    Py_DECREF(target);
    return NULL;
  }
  state = PyEval_SaveThread();
  result = romcarve_extract(source, PyBytes_AS_STRING(target), flags, &error);
  PyEval_RestoreThread(state);
  Py_DECREF(target);
  if (result == NULL) return Raise(error);
  return ResultTuple(result);
}

static PyObject* SetError(PyObject* self, PyObject* arguments) {
  PyObject* given;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O", &given)) return NULL;
  Py_XINCREF(given);
  /* Stores the new class before releasing the old one, so that code run by that release never
     finds a dead pointer in error_class. */
  Py_XSETREF(error_class, given);
  Py_RETURN_NONE;
}

static PyMethodDef kMethods[] = {
    {"open_path", OpenPath, METH_VARARGS, "open_path(path) -> source"},
    {"open_bytes", OpenBytes, METH_VARARGS, "open_bytes(data: bytes) -> source"},
    {"search", Search, METH_VARARGS, "search(source) -> (images, status, text, summary, end)"},
    {"read", Read, METH_VARARGS, "read(source, index, size) -> bytes"},
    {"extract", Extract, METH_VARARGS,
     "extract(source, target, flags) -> (images, status, text, summary, end)"},
    {"set_error", SetError, METH_VARARGS, "set_error(cls): the class errors are raised as"},
    {NULL, NULL, 0, NULL}};

/* The size of -1 says that the module keeps its state in globals, here error_class, and does not
   support sub-interpreters. */
static struct PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                                     "_romcarve",
                                     "libromcarve's calls, for the romcarve package.",
                                     -1,
                                     kMethods,
                                     NULL,
                                     NULL,
                                     NULL,
                                     NULL};

PyMODINIT_FUNC PyInit__romcarve(void) {
  PyObject* module = PyModule_Create(&kModule);
  if (module == NULL) return NULL;
  if (PyModule_AddIntConstant(module, "FORCE", ROMCARVE_FORCE) != 0 ||
      PyModule_AddIntConstant(module, "NO_CLOBBER", ROMCARVE_NO_CLOBBER) != 0 ||
      PyModule_AddStringConstant(module, "version", romcarve_version()) != 0) {
    /* A module lacking one of its constants is dropped, and the import fails with the exception
       already set. */
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
