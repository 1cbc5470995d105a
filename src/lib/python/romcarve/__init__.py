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
from typing import Any, Callable, Iterator, List, Optional, Tuple, Union

from . import _romcarve

__all__ = ["Error", "Image", "Outcome", "Source", "scan", "scan_bytes", "extract", "walk",
           "__version__"]
__version__ = _romcarve.version

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Buffer = Union[bytes, bytearray, memoryview, Any]

_KINDS = {1: "generic", 2: "specific", 3: "chain"}


class Error(OSError):
    """A run that stopped.

    number: the program's error number (3 for an internal guard), or the library's own: -1 a
        misuse, -2 a buffer too small, -3 a source changed since its scan, -4 stopped, -5 an
        archive given to extract, whose members walk searches.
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
_OPTIONS = (("--force", "force=True"), ("--no-clobber", "no_clobber=True"),
            ("romcarve_walk", "romcarve.walk"))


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
    file: the name a run writes it to; for an image of walk, or of scan inside an archive, the
        name the batch gives it under OUTDIR.
    source: the source it lies in as the batch shows it, such as "fw.zip/disk1/UPDATE.EXE";
        None for scan_bytes.

    Images come from scan, scan_bytes, extract and walk; they hold no open file."""

    __slots__ = ("kind", "form", "row", "groups", "credible", "start", "offset", "size",
                 "sha256", "file", "source", "_result", "_index")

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
    source: Optional[str]
    _result: object
    _index: int

    def __init__(self) -> None:
        raise TypeError("romcarve.Image is made by scan, scan_bytes and extract")

    @classmethod
    def _made(cls, result: object, index: int, fields: _Fields,
              source: Optional[str] = None) -> "Image":
        self = object.__new__(cls)
        self.source = source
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
        or the buffer given to scan_bytes; for a walk's, a member's too, the copy the walk keeps
        while any of its images lives) and checked against `sha256`. Raises Error (number -3)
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
    def _made(cls, ran: Tuple[Any, ...], source: Optional[str] = None) -> "Outcome":
        self = object.__new__(cls)
        result, images, self.exit_status, text, self.summary, self.end = ran
        self.text = os.fsdecode(text)
        self.images = [Image._made(result, i, fields, source) for i, fields in enumerate(images)]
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


def _images(ran: Tuple[Any, ...], source: Optional[str] = None) -> List[Image]:
    return [Image._made(ran[0], i, fields, source) for i, fields in enumerate(ran[1])]


class Source:
    """One source of a walk, as the batch has it.

    path: the source as the batch shows it: a file's path, or ARCHIVE/member/path.
    member: the member's path inside the archive the walk met; None for a file.
    images: the images the batch writes for it, in order (empty when it was not searched); their
        `file` is the name the batch gives each under OUTDIR.
    skipped: why it was not searched, as the batch says it; None when it was.
    damaged: why its bytes could not be read or its search failed; None when they could.
    outcome: how its search ended, as an Outcome; None when it was not searched."""

    __slots__ = ("path", "member", "images", "skipped", "damaged", "outcome")

    path: str
    member: Optional[str]
    images: List[Image]
    skipped: Optional[str]
    damaged: Optional[str]
    outcome: Optional[Outcome]

    def __init__(self) -> None:
        raise TypeError("romcarve.Source is made by walk")

    @classmethod
    def _made(cls, walked: Tuple[Any, ...]) -> "Source":
        self = object.__new__(cls)
        path, member, skipped, damaged, ran = walked
        self.path = os.fsdecode(path)
        self.member = None if member is None else os.fsdecode(member)
        self.skipped = None if skipped is None else os.fsdecode(skipped)
        self.damaged = None if damaged is None else os.fsdecode(damaged)
        self.outcome = None if ran is None else Outcome._made(ran, self.path)
        self.images = [] if self.outcome is None else self.outcome.images
        return self

    def __repr__(self) -> str:
        why = ""
        if self.skipped is not None:
            why = f", skipped={self.skipped!r}"
        elif self.damaged is not None:
            why = f", damaged={self.damaged!r}"
        return (f"Source(path={self.path!r}, member={self.member!r}, "
                f"images={len(self.images)}{why})")


def walk(path: Path, *, archives: bool = True, max_member: Optional[int] = None,
         progress: Optional[Progress] = None) -> Iterator[Source]:
    """Every source under `path`, a file or a directory, as `romcarve --batch OUTDIR PATH` walks
    and searches it: the same sources in the same order, the same skips and reasons, the members
    of archives and of archives inside them within the batch's limits (`max_member` bytes at most
    a member, the batch's default for None). `archives=False` searches each file as a single run
    does. Writes nothing but a scratch copy of the images, reachable by no name, which their
    read() reads while any of them lives.

    The walk searches the whole of `path` before the first Source comes. `progress`, when given,
    is called with the sources searched so far and 0, from the thread walking; what it raises
    stops the walk and is raised here. Ctrl+C stops it between sources in the main thread."""
    if max_member is not None and max_member <= 0:
        raise ValueError("max_member is a number of bytes above 0")
    main = threading.current_thread() is threading.main_thread()
    walking = _romcarve.walk_open(path, archives, max_member or 0, progress, main)
    while True:
        walked: Optional[Tuple[Any, ...]] = _romcarve.walk_next(walking)
        if walked is None:
            return
        yield Source._made(walked)


def scan(path: Path, progress: Optional[Progress] = None, *,
         archives: bool = True) -> List[Image]:
    """Every image a run on the updater at `path` would write, in the order it writes them.
    Writes nothing, and keeps nothing open. Raises Error for a source that cannot be read (53
    missing, 75 a directory). An archive's images are those of its members, as walk finds them,
    each with its member's `source` and the batch's name as `file`; `archives=False` searches
    an archive's bytes as a single run does.

    `progress`, when given, is called with the bytes read so far and the source's size, at most
    about ten times a second, from the thread doing the search; what it raises stops the search
    and is raised by scan. Ctrl+C stops a scan in the main thread at once."""
    shown = os.fsdecode(path)
    if archives and not os.path.isdir(path):
        sources = list(walk(path))
        if any(source.member is not None for source in sources):
            return [image for source in sources for image in source.images]
    return _images(_ran(_romcarve.open_path(path), None, 0, progress), shown)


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
