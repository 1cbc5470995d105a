"""The firmware images inside CD writer updaters, found and written as the romcarve program
finds and writes them.

>>> for image in romcarve.scan("UPDATER.EXE"):
...     print(image.kind, image.offset, image.size, image.sha256)
"""

from __future__ import annotations

import hashlib
import os
from typing import List, Optional, Union

from . import _romcarve

__all__ = ["Error", "Image", "Outcome", "scan", "scan_bytes", "extract", "__version__"]
__version__ = _romcarve.version

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_KINDS = {1: "generic", 2: "specific", 3: "chain"}


class Error(Exception):
    """A run that stopped: `number` is the program's error number (3 for an internal guard,
    -1 for a misuse of the library), `text` what its error line says behind the number."""

    def __init__(self, number: int, text: str) -> None:
        super().__init__(number, text)
        self.number = number
        self.text = text

    def __str__(self) -> str:
        return f"error {self.number}: {self.text}"


_romcarve.set_error(Error)


class Image:
    """One image, as a run writes it: `kind` is "generic" (with `form`), "specific" (with `row`)
    or "chain" (with `groups` and `credible`); the others are None. `offset` is 0-based, `start`
    the same 1-based, as the list mode gives them."""

    __slots__ = ("kind", "form", "row", "groups", "credible", "start", "offset", "size",
                 "sha256", "file", "_source", "_index")

    def __init__(self, source: object, index: int, fields: tuple) -> None:
        kind, form, row, groups, credible, start, offset, size, sha256, file = fields
        self.kind: str = _KINDS[kind]
        self.form: Optional[int] = form if self.kind == "generic" else None
        self.row: Optional[int] = row if self.kind == "specific" else None
        self.groups: Optional[int] = groups if self.kind == "chain" else None
        self.credible: Optional[bool] = credible if self.kind == "chain" else None
        self.start: int = start
        self.offset: int = offset
        self.size: int = size
        self.sha256: str = sha256
        self.file: str = os.fsdecode(file)
        self._source = source
        self._index = index

    def read(self) -> bytes:
        """The image's bytes, searched for again in the source it was found in. Raises Error
        (number -1) when they are no longer what the scan found: the file has changed since."""
        data = _romcarve.read(self._source, self._index, self.size)
        if hashlib.sha256(data).hexdigest() != self.sha256:
            raise Error(-1, "the source has changed since it was scanned")
        return data

    def __repr__(self) -> str:
        detail = {"generic": f"form={self.form}", "specific": f"row={self.row}",
                  "chain": f"groups={self.groups}, credible={self.credible}"}[self.kind]
        return (f"Image(kind={self.kind!r}, {detail}, offset={self.offset}, size={self.size}, "
                f"sha256={self.sha256!r})")


class Outcome:
    """What a run ended with: its `exit_status`, `text` (its last line, such as "Done OK."),
    `summary` (the list mode's line on it) and `files`, the names written, in order."""

    __slots__ = ("exit_status", "text", "summary", "end", "files", "images")

    def __init__(self, source: object, result: tuple) -> None:
        images, self.exit_status, self.text, self.summary, self.end = result
        self.images: List[Image] = [Image(source, i, fields) for i, fields in enumerate(images)]
        self.files: List[str] = [image.file for image in self.images]

    def __repr__(self) -> str:
        return f"Outcome(exit_status={self.exit_status}, text={self.text!r}, files={self.files!r})"


def _images(source: object) -> List[Image]:
    images = _romcarve.search(source)[0]
    return [Image(source, i, fields) for i, fields in enumerate(images)]


def scan(path: Path) -> List[Image]:
    """Every image a run on the updater at `path` would write, in the order it writes them.
    Writes nothing. Raises Error for a source that cannot be read (53 missing, 75 a directory)."""
    return _images(_romcarve.open_path(path))


def scan_bytes(data: bytes) -> List[Image]:
    """As scan, on an updater's bytes in memory."""
    return _images(_romcarve.open_bytes(bytes(data)))


def extract(path: Path, target: Path, force: bool = False, no_clobber: bool = False) -> Outcome:
    """Writes the images of the updater at `path` as `romcarve PATH TARGET` does: several pieces
    to numbered names, each image through a temporary file renamed over its name, and a program
    or archive at a name kept unless `force`, every existing file kept with `no_clobber`."""
    if force and no_clobber:
        raise ValueError("force and no_clobber exclude each other")
    flags = (_romcarve.FORCE if force else 0) | (_romcarve.NO_CLOBBER if no_clobber else 0)
    source = _romcarve.open_path(path)
    return Outcome(source, _romcarve.extract(source, target, flags))
