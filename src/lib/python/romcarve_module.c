/* _romcarve: libromcarve's C interface as Python calls; the package romcarve puts classes on
 * them. Results are capsules, and hold no open file; the GIL is let go while the engine works. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "romcarve.h"

static PyObject* error_class = NULL; /* romcarve.Error, given by the package */

/* Raises the error the package makes of (number, text, errno, file, written) for `error`, and
 * frees it. Names and texts go as bytes, for the package to decode as file names. */
static PyObject* Raise(romcarve_error* error) {
  PyObject* raised;
  PyObject* written = NULL;
  const char* file = romcarve_error_file(error);
  size_t i;
  if (error == NULL) return PyErr_NoMemory();
  if (error_class == NULL) {
    PyErr_SetString(PyExc_RuntimeError, romcarve_error_text(error));
    romcarve_error_free(error);
    return NULL;
  }
  written = PyList_New(0);
  for (i = 0; written != NULL && i < romcarve_error_written_count(error); ++i) {
    PyObject* name = PyBytes_FromString(romcarve_error_written(error, i));
    if (name == NULL || PyList_Append(written, name) != 0) Py_CLEAR(written);
    Py_XDECREF(name);
  }
  if (written != NULL) {
    raised = PyObject_CallFunction(error_class, "iyiyO", romcarve_error_number(error),
                                   romcarve_error_text(error), romcarve_error_errno(error), file,
                                   written);
    if (raised != NULL) {
      PyErr_SetObject((PyObject*)Py_TYPE(raised), raised);
      Py_DECREF(raised);
    }
    Py_DECREF(written);
  }
  romcarve_error_free(error);
  return NULL;
}

static const char kResult[] = "romcarve.result";

/* A result, with the buffer its memory source was (NULL for a file's): the result reads from it
 * as long as the result lives. */
typedef struct Held {
  romcarve_result* result;
  Py_buffer* view;
} Held;

static void FreeHeld(PyObject* capsule) {
  Held* held = (Held*)PyCapsule_GetPointer(capsule, kResult);
  if (held == NULL) return;
  romcarve_result_free(held->result);
  if (held->view != NULL) {
    PyBuffer_Release(held->view);
    PyMem_Free(held->view);
  }
  PyMem_Free(held);
}

/* (capsule, images, exit_status, text, summary, end); each image (kind, form, row, groups,
 * credible, start, offset, size, sha256, file). Takes `result` and `view` over, also when it
 * fails. */
static PyObject* ResultTuple(romcarve_result* result, Py_buffer* view) {
  size_t i;
  romcarve_image image;
  PyObject* images = PyList_New(0);
  PyObject* capsule = NULL;
  PyObject* tuple = NULL;
  Held* held = (Held*)PyMem_Malloc(sizeof *held);
  if (held == NULL) {
    romcarve_result_free(result);
    if (view != NULL) {
      PyBuffer_Release(view);
      PyMem_Free(view);
    }
    Py_XDECREF(images);
    return PyErr_NoMemory();
  }
  held->result = result;
  held->view = view;
  capsule = PyCapsule_New(held, kResult, FreeHeld);
  if (capsule == NULL) {
    held->view = NULL;
    romcarve_result_free(result);
    PyMem_Free(held);
    if (view != NULL) {
      PyBuffer_Release(view);
      PyMem_Free(view);
    }
    goto done;
  }
  if (images == NULL) goto done;
  for (i = 0; i < romcarve_result_count(result); ++i) {
    PyObject* item;
    int appended;
    romcarve_result_image(result, i, &image);
    item = Py_BuildValue("(iiiLOLLLsy)", image.kind, image.form, image.row, image.groups,
                         image.credible ? Py_True : Py_False, image.start, image.offset, image.size,
                         image.sha256, image.file);
    if (item == NULL) goto done;
    appended = PyList_Append(images, item);
    Py_DECREF(item);
    if (appended != 0) goto done;
  }
  tuple = Py_BuildValue("(OOiyss)", capsule, images, romcarve_result_exit_status(result),
                        romcarve_result_text(result), romcarve_result_summary(result),
                        romcarve_result_end(result));
done:
  Py_XDECREF(images);
  Py_XDECREF(capsule);
  return tuple;
}

/* The source at `path` searched (`target` NULL) or written to `target`, then closed: nothing of
 * it stays open. */
static PyObject* Run(PyObject* path, PyObject* target, int flags) {
  romcarve_source* source;
  romcarve_result* result = NULL;
  romcarve_error* error = NULL;
  PyThreadState* state = PyEval_SaveThread();
  source = romcarve_open_path(PyBytes_AS_STRING(path), &error);
  if (source != NULL) {
    result = target == NULL ? romcarve_search(source, &error)
                            : romcarve_extract(source, PyBytes_AS_STRING(target), flags, &error);
    romcarve_close(source);
  }
  PyEval_RestoreThread(state);
  if (result == NULL) return Raise(error);
  return ResultTuple(result, NULL);
}

static PyObject* SearchPath(PyObject* self, PyObject* arguments) {
  PyObject* path;
  PyObject* found;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O&", PyUnicode_FSConverter, &path)) return NULL;
  found = Run(path, NULL, 0);
  Py_DECREF(path);
  return found;
}

static PyObject* SearchBytes(PyObject* self, PyObject* arguments) {
  PyObject* data;
  Py_buffer* view;
  romcarve_source* source;
  romcarve_result* result = NULL;
  romcarve_error* error = NULL;
  PyThreadState* state;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O", &data)) return NULL;
  if (!PyObject_CheckBuffer(data)) {
    return PyErr_Format(PyExc_TypeError,
                        "scan_bytes takes an object with the buffer protocol (bytes, bytearray, "
                        "memoryview, mmap, array), not %.100s: pass f.read() or an mmap",
                        Py_TYPE(data)->tp_name);
  }
  view = (Py_buffer*)PyMem_Malloc(sizeof *view);
  if (view == NULL) return PyErr_NoMemory();
  if (PyObject_GetBuffer(data, view, PyBUF_SIMPLE) != 0) {
    PyMem_Free(view);
    return NULL;
  }
  state = PyEval_SaveThread();
  source = romcarve_open_memory(view->buf, (size_t)view->len, &error);
  if (source != NULL) {
    result = romcarve_search(source, &error);
    romcarve_close(source);
  }
  PyEval_RestoreThread(state);
  if (result == NULL) {
    PyBuffer_Release(view);
    PyMem_Free(view);
    return Raise(error);
  }
  return ResultTuple(result, view);
}

static PyObject* Read(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  PyObject* bytes;
  Py_ssize_t index;
  Py_ssize_t size;
  Held* held;
  romcarve_int64 read;
  romcarve_error* error = NULL;
  PyThreadState* state;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "Onn", &capsule, &index, &size)) return NULL;
  if ((held = (Held*)PyCapsule_GetPointer(capsule, kResult)) == NULL) return NULL;
  if (index < 0 || size < 0) {
    PyErr_SetString(PyExc_ValueError, "negative index or size");
    return NULL;
  }
  if ((bytes = PyBytes_FromStringAndSize(NULL, size)) == NULL) return NULL;
  /* The capsule, and with it the result, lives while `arguments` holds it. */
  state = PyEval_SaveThread();
  read = romcarve_result_read(held->result, (size_t)index, NULL, PyBytes_AS_STRING(bytes),
                              (size_t)size, &error);
  PyEval_RestoreThread(state);
  if (read != size) {
    Py_DECREF(bytes);
    if (read >= 0) {
      PyErr_SetString(PyExc_RuntimeError, "romcarve: an image is not of its size");
      return NULL;
    }
    return Raise(error);
  }
  return bytes;
}

static PyObject* Extract(PyObject* self, PyObject* arguments) {
  PyObject* path;
  PyObject* target;
  PyObject* written;
  int flags;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O&O&i", PyUnicode_FSConverter, &path, PyUnicode_FSConverter,
                        &target, &flags)) {
    return NULL;
  }
  written = Run(path, target, flags);
  Py_DECREF(path);
  Py_DECREF(target);
  return written;
}

static PyObject* SetError(PyObject* self, PyObject* arguments) {
  PyObject* given;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O", &given)) return NULL;
  Py_XINCREF(given);
  Py_XSETREF(error_class, given);
  Py_RETURN_NONE;
}

static PyMethodDef kMethods[] = {
    {"search_path", SearchPath, METH_VARARGS,
     "search_path(path) -> (result, images, status, text, summary, end)"},
    {"search_bytes", SearchBytes, METH_VARARGS,
     "search_bytes(buffer) -> (result, images, status, text, summary, end)"},
    {"read", Read, METH_VARARGS, "read(result, index, size) -> bytes"},
    {"extract", Extract, METH_VARARGS,
     "extract(path, target, flags) -> (result, images, status, text, summary, end)"},
    {"set_error", SetError, METH_VARARGS,
     "set_error(make): make(number, text, errno, file, written) gives the error raised"},
    {NULL, NULL, 0, NULL}};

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
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
