/* _romcarve: libromcarve's C interface as Python calls; the package romcarve puts classes on
 * them. Sources and results are capsules; a result holds no open file. The GIL is let go while
 * the engine works. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "romcarve.h"

/* A strong reference shared by the whole module; NULL until set_error is called, and Raise then
   falls back to RuntimeError. */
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

static const char kSource[] = "romcarve.source";
static const char kResult[] = "romcarve.result";

/* A source, while it is open; `keep` (or NULL) is the memoryview of its bytes; `progress` (or
 * NULL) what it tells, `raised` what that or a signal's handler raised, which stopped the search;
 * `signals` whether the search runs in the main thread, where Python's signal handlers run. */
typedef struct Opened {
  romcarve_source* source;
  PyObject* keep;
  PyObject* progress;
  PyObject* raised;
  int signals;
} Opened;

/* A result, with the memoryview its memory source was (NULL for a file's): the result reads
 * from it as long as the result lives. */
typedef struct Held {
  romcarve_result* result;
  PyObject* keep;
} Held;

static void CloseOpened(Opened* opened) {
  romcarve_close(opened->source);
  opened->source = NULL;
  Py_CLEAR(opened->keep);
  Py_CLEAR(opened->progress);
  Py_CLEAR(opened->raised);
}

static void FreeOpened(PyObject* capsule) {
  Opened* opened = (Opened*)PyCapsule_GetPointer(capsule, kSource);
  if (opened == NULL) return;
  CloseOpened(opened);
  PyMem_Free(opened);
}

static void FreeHeld(PyObject* capsule) {
  Held* held = (Held*)PyCapsule_GetPointer(capsule, kResult);
  if (held == NULL) return;
  romcarve_result_free(held->result);
  Py_XDECREF(held->keep);
  PyMem_Free(held);
}

/* A capsule of `source`, which it takes over, keeping `keep` alive with it. */
static PyObject* SourceCapsule(romcarve_source* source, romcarve_error* error, PyObject* keep) {
  Opened* opened;
  PyObject* capsule;
  if (source == NULL) return Raise(error);
  opened = (Opened*)PyMem_Malloc(sizeof *opened);
  if (opened == NULL) {
    romcarve_close(source);
    return PyErr_NoMemory();
  }
  opened->source = source;
  opened->keep = keep;
  opened->progress = NULL;
  opened->raised = NULL;
  opened->signals = 0;
  Py_XINCREF(keep);
  capsule = PyCapsule_New(opened, kSource, FreeOpened);
  if (capsule == NULL) {
    CloseOpened(opened);
    PyMem_Free(opened);
  }
  return capsule;
}

/* The open source of a capsule; NULL with an error set when it is closed. */
static Opened* OpenedOf(PyObject* capsule) {
  Opened* opened = (Opened*)PyCapsule_GetPointer(capsule, kSource);
  if (opened != NULL && opened->source == NULL) {
    PyErr_SetString(PyExc_ValueError, "the source is closed");
    return NULL;
  }
  return opened;
}

/* (capsule, images, exit_status, text, summary, end); each image (kind, form, row, groups,
 * credible, start, offset, size, sha256, file). Takes `result` over, also when it fails. */
static PyObject* ResultTuple(romcarve_result* result, PyObject* keep) {
  size_t i;
  romcarve_image image;
  PyObject* images = NULL;
  PyObject* capsule;
  PyObject* tuple = NULL;
  Held* held = (Held*)PyMem_Malloc(sizeof *held);
  if (held == NULL) {
    romcarve_result_free(result);
    return PyErr_NoMemory();
  }
  held->result = result;
  held->keep = keep;
  Py_XINCREF(keep);
  capsule = PyCapsule_New(held, kResult, FreeHeld);
  if (capsule == NULL) {
    romcarve_result_free(result);
    Py_XDECREF(keep);
    PyMem_Free(held);
    return NULL;
  }
  if ((images = PyList_New(0)) == NULL) goto done;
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
  Py_DECREF(capsule);
  return tuple;
}

static PyObject* OpenPath(PyObject* self, PyObject* arguments) {
  PyObject* path;
  romcarve_source* source;
  romcarve_error* error = NULL;
  PyThreadState* state;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O&", PyUnicode_FSConverter, &path)) return NULL;
  state = PyEval_SaveThread();
  source = romcarve_open_path(PyBytes_AS_STRING(path), &error);
  PyEval_RestoreThread(state);
  Py_DECREF(path);
  return SourceCapsule(source, error, NULL);
}

static PyObject* OpenBuffer(PyObject* self, PyObject* arguments) {
  PyObject* data;
  PyObject* view;
  PyObject* capsule;
  const Py_buffer* bytes;
  romcarve_source* source;
  romcarve_error* error = NULL;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O", &data)) return NULL;
  if (!PyObject_CheckBuffer(data)) {
    return PyErr_Format(PyExc_TypeError,
                        "scan_bytes takes an object with the buffer protocol (bytes, bytearray, "
                        "memoryview, mmap, array), not %.100s: pass f.read() or an mmap",
                        Py_TYPE(data)->tp_name);
  }
  if ((view = PyMemoryView_FromObject(data)) == NULL) return NULL;
  bytes = PyMemoryView_GET_BUFFER(view);
  if (!PyBuffer_IsContiguous(bytes, 'C')) {
    Py_DECREF(view);
    PyErr_SetString(PyExc_TypeError, "scan_bytes takes a contiguous buffer");
    return NULL;
  }
  source = romcarve_open_memory(bytes->buf, (size_t)bytes->len, &error);
  capsule = SourceCapsule(source, error, view);
  Py_DECREF(view);
  return capsule;
}

static PyObject* Close(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  Opened* opened;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O", &capsule)) return NULL;
  if ((opened = (Opened*)PyCapsule_GetPointer(capsule, kSource)) == NULL) return NULL;
  CloseOpened(opened);
  Py_RETURN_NONE;
}

/* Runs the signal handlers due (in the main thread) and calls the Python progress callable,
 * with the GIL; whatever they raise stops the search, to be raised by it. */
static int Told(void* context, romcarve_int64 done, romcarve_int64 total) {
  Opened* opened = (Opened*)context;
  int stop = 0;
  PyGILState_STATE state = PyGILState_Ensure();
  PyObject* returned = NULL;
  if (!opened->signals || PyErr_CheckSignals() == 0) {
    if (opened->progress == NULL) {
      returned = Py_None;
      Py_INCREF(returned);
    } else {
      returned = PyObject_CallFunction(opened->progress, "LL", done, total);
    }
  }
  if (returned == NULL) {
    PyObject* type;
    PyObject* value;
    PyObject* traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != NULL) PyException_SetTraceback(value, traceback);
    Py_XSETREF(opened->raised, value);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    stop = 1;
  }
  Py_XDECREF(returned);
  PyGILState_Release(state);
  return stop;
}

/* A search (target None) or run of the source; `progress` None or a callable(done, total),
 * `signals` whether it runs in the main thread. */
static PyObject* Run(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  PyObject* target;
  PyObject* progress;
  int flags;
  int signals;
  Opened* opened;
  romcarve_result* result;
  romcarve_error* error = NULL;
  PyThreadState* state;
  PyObject* ran;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "OOiOp", &capsule, &target, &flags, &progress, &signals)) {
    return NULL;
  }
  if ((opened = OpenedOf(capsule)) == NULL) return NULL;
  if (progress == Py_None) {
    Py_CLEAR(opened->progress);
  } else {
    Py_INCREF(progress);
    Py_XSETREF(opened->progress, progress);
  }
  opened->signals = signals;
  romcarve_set_progress(opened->source, opened->progress != NULL || signals ? Told : NULL, opened);
  if (target == Py_None) {
    Py_INCREF(target);
  } else if (!PyUnicode_FSConverter(target, &target)) {
    return NULL;
  }
  state = PyEval_SaveThread();
  result = target == Py_None
               ? romcarve_search(opened->source, &error)
               : romcarve_extract(opened->source, PyBytes_AS_STRING(target), flags, &error);
  PyEval_RestoreThread(state);
  Py_DECREF(target);
  if (result == NULL && opened->raised != NULL) {
    PyObject* raised = opened->raised;
    opened->raised = NULL;
    romcarve_error_free(error);
    PyErr_SetObject((PyObject*)Py_TYPE(raised), raised);
    Py_DECREF(raised);
    return NULL;
  }
  if (result == NULL) return Raise(error);
  ran = ResultTuple(result, opened->keep);
  return ran;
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

static const char kWalk[] = "romcarve.walk";

/* A walk; `telling` carries its progress, what that raised and whether it runs in the main
 * thread, its source unused. Its results keep its capsule alive, and with it the copy they read. */
typedef struct Walked {
  romcarve_walk* walk;
  Opened telling;
} Walked;

static void FreeWalked(PyObject* capsule) {
  Walked* walked = (Walked*)PyCapsule_GetPointer(capsule, kWalk);
  if (walked == NULL) return;
  romcarve_walk_close(walked->walk);
  Py_CLEAR(walked->telling.progress);
  Py_CLEAR(walked->telling.raised);
  PyMem_Free(walked);
}

/* walk_open(path, archives, max_member, progress or None, in_main_thread) -> walk */
static PyObject* WalkOpen(PyObject* self, PyObject* arguments) {
  PyObject* path;
  PyObject* progress;
  PyObject* capsule;
  int archives;
  int signals;
  long long max_member;
  romcarve_walk* walk;
  romcarve_error* error = NULL;
  Walked* walked;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O&pLOp", PyUnicode_FSConverter, &path, &archives, &max_member,
                        &progress, &signals)) {
    return NULL;
  }
  walk = romcarve_walk_open(PyBytes_AS_STRING(path), archives ? 0 : ROMCARVE_NO_ARCHIVES,
                            max_member, &error);
  Py_DECREF(path);
  if (walk == NULL) return Raise(error);
  if ((walked = (Walked*)PyMem_Malloc(sizeof *walked)) == NULL) {
    romcarve_walk_close(walk);
    return PyErr_NoMemory();
  }
  memset(walked, 0, sizeof *walked);
  walked->walk = walk;
  walked->telling.signals = signals;
  if (progress != Py_None) {
    Py_INCREF(progress);
    walked->telling.progress = progress;
  }
  if (walked->telling.progress != NULL || signals) {
    romcarve_walk_set_progress(walk, Told, &walked->telling);
  }
  capsule = PyCapsule_New(walked, kWalk, FreeWalked);
  if (capsule == NULL) {
    romcarve_walk_close(walk);
    Py_XDECREF(walked->telling.progress);
    PyMem_Free(walked);
  }
  return capsule;
}

static PyObject* TextOrNone(const char* text) {
  if (text == NULL) Py_RETURN_NONE;
  return PyBytes_FromString(text);
}

/* walk_next(walk) -> None after the last, or (path, member, skipped, damaged, ran or None), the
 * texts bytes or None, `ran` as run gives it. */
static PyObject* WalkNext(PyObject* self, PyObject* arguments) {
  PyObject* capsule;
  Walked* walked;
  const romcarve_entry* entry;
  romcarve_result* result;
  romcarve_error* error = NULL;
  PyThreadState* state;
  PyObject* ran;
  (void)self;
  if (!PyArg_ParseTuple(arguments, "O", &capsule)) return NULL;
  if ((walked = (Walked*)PyCapsule_GetPointer(capsule, kWalk)) == NULL) return NULL;
  state = PyEval_SaveThread();
  entry = romcarve_walk_next(walked->walk, &error);
  PyEval_RestoreThread(state);
  if (entry == NULL && walked->telling.raised != NULL) {
    PyObject* raised = walked->telling.raised;
    walked->telling.raised = NULL;
    romcarve_error_free(error);
    PyErr_SetObject((PyObject*)Py_TYPE(raised), raised);
    Py_DECREF(raised);
    return NULL;
  }
  if (entry == NULL && error != NULL) return Raise(error);
  if (entry == NULL) Py_RETURN_NONE;
  result = romcarve_entry_result(entry, &error);
  if (result == NULL && error != NULL) return Raise(error);
  if (result == NULL) {
    ran = Py_None;
    Py_INCREF(ran);
  } else if ((ran = ResultTuple(result, capsule)) == NULL) {
    return NULL;
  }
  return Py_BuildValue("(NNNNN)", PyBytes_FromString(romcarve_entry_path(entry)),
                       TextOrNone(romcarve_entry_member(entry)),
                       TextOrNone(romcarve_entry_skipped(entry)),
                       TextOrNone(romcarve_entry_damaged(entry)), ran);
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
    {"open_buffer", OpenBuffer, METH_VARARGS, "open_buffer(buffer) -> source"},
    {"close", Close, METH_VARARGS, "close(source)"},
    {"run", Run, METH_VARARGS,
     "run(source, target or None, flags, progress or None, in_main_thread) -> (result, images, "
     "status, text, summary, end)"},
    {"read", Read, METH_VARARGS, "read(result, index, size) -> bytes"},
    {"walk_open", WalkOpen, METH_VARARGS,
     "walk_open(path, archives, max_member, progress or None, in_main_thread) -> walk"},
    {"walk_next", WalkNext, METH_VARARGS,
     "walk_next(walk) -> None or (path, member, skipped, damaged, ran or None)"},
    {"set_error", SetError, METH_VARARGS,
     "set_error(make): make(number, text, errno, file, written) gives the error raised"},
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
