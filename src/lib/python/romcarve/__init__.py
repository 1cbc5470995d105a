"""The firmware images inside CD writer updaters, found and written as the romcarve program
finds and writes them.

scan(path) and scan_bytes(data) give the images a run would write, as Image objects; extract(path,
target) writes them and gives an Outcome. Errors are romcarve.Error, an OSError. Images hold no
open file, and may be read from any thread.

>>> for image in romcarve.scan("UPDATER.EXE"):
...     print(image.kind, image.offset, image.size, image.sha256)
"""

from __future__ import annotations

import errno as _errno
import os
import threading
from typing import Any, Callable, List, Optional, Tuple, Union

from . import _romcarve

__all__ = ["Error", "Image", "Outcome", "scan", "scan_bytes", "extract", "__version__"]
__version__ = _romcarve.version

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Buffer = Union[bytes, bytearray, memoryview, Any]

_KINDS = {1: "generic", 2: "specific", 3: "chain"}


class Error(OSError):
    """A run that stopped.

    number: the program's error number (3 for an internal guard), or the library's own: -1 a
        misuse, -2 a buffer too small, -3 a source changed since its scan.
    text: what the program's error line says behind the number.
    errno, filename: the system's error and the file it concerns, where there are such; a
        missing file is a FileNotFoundError, a directory an IsADirectoryError, a target kept a
        FileExistsError, one refused by the system a PermissionError.
    files: the names an extract wrote before it stopped, in order; they stay on disk."""

    number: int
    text: str
    files: List[str]

    def __init__(self, number: int, text: str, errno: int = 0,
                 filename: Optional[str] = None, files: Optional[List[str]] = None) -> None:
        if errno:
            super().__init__(errno, os.strerror(errno), filename)
        else:
            super().__init__(text)
        self.number = number
        self.text = text
        self.files = list(files or [])

    def __str__(self) -> str:
        return f"error {self.number}: {self.text}"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_error, (self.number, self.text, self.errno or 0, self.filename, self.files))


_ERRNO_CLASSES = {
    _errno.ENOENT: FileNotFoundError, _errno.EISDIR: IsADirectoryError,
    _errno.ENOTDIR: NotADirectoryError, _errno.EACCES: PermissionError,
    _errno.EPERM: PermissionError, _errno.EEXIST: FileExistsError,
}
_CLASSES = {number: type(f"Error.{kind.__name__}", (Error, kind), {"__module__": __name__})
            for number, kind in _ERRNO_CLASSES.items()}
# The errno an error number stands for where the system gave none: a name not found, and a target
# that a run keeps (an updater at its name, any file with no_clobber).
_NUMBER_ERRNO = {53: _errno.ENOENT, 76: _errno.ENOENT, 75: _errno.EEXIST, 70: _errno.EACCES}
# The command line's options, in the module's words.
_OPTIONS = (("--force", "force=True"), ("--no-clobber", "no_clobber=True"))


def _error(number: int, text: Union[str, bytes], errno: int = 0,
           filename: Union[str, bytes, None] = None,
           files: Optional[List[Union[str, bytes]]] = None) -> Error:
    words = os.fsdecode(text)
    for option, argument in _OPTIONS:
        words = words.replace(option, argument)
    errno = errno or _NUMBER_ERRNO.get(number, 0)
    name = None if filename is None else os.fsdecode(filename)
    made: type = _CLASSES.get(errno, Error)
    error: Error = made(number, words, errno, name, [os.fsdecode(file) for file in files or []])
    return error


_romcarve.set_error(_error)


_Fields = Tuple[int, int, int, int, bool, int, int, int, str, bytes]


class Image:
    """One image, as a run writes it, as the list mode lists it.

    kind: "generic", "specific" or "chain".
    form: the generic signature's form, 1 to 3; None for the other kinds.
    row: the specific type's row, 1 to 6; None for the other kinds.
    groups: a chain's 32 KiB groups; None for the other kinds.
    credible: whether a chain's size is one a drive's firmware comes in; None for the others.
    start: the 1-based source position of its first byte.
    offset: the same, 0-based.
    size: its length in bytes.
    sha256: the SHA-256 of its bytes, in lower-case hex.
    file: the name a run writes it to.

    Images come from scan, scan_bytes and extract; they hold no open file."""

    __slots__ = ("kind", "form", "row", "groups", "credible", "start", "offset", "size",
                 "sha256", "file", "_result", "_index")

    kind: str
    form: Optional[int]
    row: Optional[int]
    groups: Optional[int]
    credible: Optional[bool]
    start: int
    offset: int
    size: int
    sha256: str
    file: str
    _result: object
    _index: int

    def __init__(self) -> None:
        raise TypeError("romcarve.Image is made by scan, scan_bytes and extract")

    @classmethod
    def _made(cls, result: object, index: int, fields: _Fields) -> "Image":
        self = object.__new__(cls)
        kind, form, row, groups, credible, start, offset, size, sha256, file = fields
        self.kind = _KINDS[kind]
        self.form = form if self.kind == "generic" else None
        self.row = row if self.kind == "specific" else None
        self.groups = groups if self.kind == "chain" else None
        self.credible = credible if self.kind == "chain" else None
        self.start = start
        self.offset = offset
        self.size = size
        self.sha256 = sha256
        self.file = os.fsdecode(file)
        self._result = result
        self._index = index
        return self

    def read(self) -> bytes:
        """The image's bytes, read again from where the scan found them (the file opened anew,
        or the buffer given to scan_bytes) and checked against `sha256`. Raises Error (number -3)
        when they are no longer what the scan found: the file has changed since."""
        data: bytes = _romcarve.read(self._result, self._index, self.size)
        return data

    def _key(self) -> Tuple[Any, ...]:
        return (self.kind, self.form, self.row, self.groups, self.credible, self.start,
                self.size, self.sha256, self.file)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Image):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        detail = {"generic": f"form={self.form}", "specific": f"row={self.row}",
                  "chain": f"groups={self.groups}, credible={self.credible}"}[self.kind]
        return (f"Image(kind={self.kind!r}, {detail}, offset={self.offset}, size={self.size}, "
                f"sha256={self.sha256!r}, file={self.file!r})")


class Outcome:
    """What a run ended with.

    exit_status: what the program exits with: 0 written, 1 nothing found, 2 with a warning.
    text: the words the run ends with, in one line, such as "Done OK.".
    summary: the list mode's line on what the run writes.
    end: how it ended: "generic-image", "summary", "too-many-pieces" or "benq-chain".
    images: the images written, in order.
    files: their names, in the same order."""

    __slots__ = ("exit_status", "text", "summary", "end", "files", "images")

    exit_status: int
    text: str
    summary: str
    end: str
    files: List[str]
    images: List[Image]

    def __init__(self) -> None:
        raise TypeError("romcarve.Outcome is made by extract")

    @classmethod
    def _made(cls, ran: Tuple[Any, ...]) -> "Outcome":
        self = object.__new__(cls)
        result, images, self.exit_status, text, self.summary, self.end = ran
        self.text = os.fsdecode(text)
        self.images = [Image._made(result, i, fields) for i, fields in enumerate(images)]
        self.files = [image.file for image in self.images]
        return self

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Outcome):
            return NotImplemented
        return (self.exit_status, self.text, self.summary, self.end, self.images) == (
            other.exit_status, other.text, other.summary, other.end, other.images)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"Outcome(exit_status={self.exit_status}, text={self.text!r}, files={self.files!r})"


Progress = Callable[[int, int], object]


def _ran(source: object, target: Optional[Path], flags: int,
         progress: Optional[Progress]) -> Tuple[Any, ...]:
    """A search or run of `source`, closed after it. In the main thread, Python's signal handlers
    run while it goes on, so that Ctrl+C stops it as KeyboardInterrupt."""
    try:
        main = threading.current_thread() is threading.main_thread()
        ran: Tuple[Any, ...] = _romcarve.run(source, target, flags, progress, main)
        return ran
    finally:
        _romcarve.close(source)


def _images(ran: Tuple[Any, ...]) -> List[Image]:
    return [Image._made(ran[0], i, fields) for i, fields in enumerate(ran[1])]


def scan(path: Path, progress: Optional[Progress] = None) -> List[Image]:
    """Every image a run on the updater at `path` would write, in the order it writes them.
    Writes nothing, and keeps nothing open. Raises Error for a source that cannot be read (53
    missing, 75 a directory).

    `progress`, when given, is called with the bytes read so far and the source's size, at most
    about ten times a second, from the thread doing the search; what it raises stops the search
    and is raised by scan. Ctrl+C stops a scan in the main thread at once."""
    return _images(_ran(_romcarve.open_path(path), None, 0, progress))


def scan_bytes(data: Buffer, progress: Optional[Progress] = None) -> List[Image]:
    """As scan, on an updater's bytes in memory: bytes, bytearray, memoryview, mmap, array or any
    other object with the buffer protocol. They are not copied: the images read from them, and
    keep them from being resized or closed while the images live."""
    return _images(_ran(_romcarve.open_buffer(data), None, 0, progress))


def extract(path: Path, target: Path, force: bool = False, no_clobber: bool = False,
            progress: Optional[Progress] = None) -> Outcome:
    """Writes the images of the updater at `path` as `romcarve PATH TARGET` does: several pieces
    to numbered names, each image through a temporary file renamed over its name, and a program
    or archive at a name kept unless `force`, every existing file kept with `no_clobber`.
    `progress` as for scan. An error after some images were written carries their names in
    `files`."""
    if force and no_clobber:
        raise ValueError("force and no_clobber exclude each other")
    flags = (_romcarve.FORCE if force else 0) | (_romcarve.NO_CLOBBER if no_clobber else 0)
    return Outcome._made(_ran(_romcarve.open_path(path), target, flags, progress))
