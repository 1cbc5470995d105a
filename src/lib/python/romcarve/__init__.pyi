import array
import mmap
import os
from typing import Callable, Iterator, List, Optional, Union

Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Buffer = Union[bytes, bytearray, memoryview, mmap.mmap, array.array[int]]
Progress = Callable[[int, int], object]

__version__: str

class Error(OSError):
    number: int
    text: str
    files: List[str]
    def __init__(self, number: int, text: str, errno: int = ..., filename: Optional[str] = ...,
                 files: Optional[List[str]] = ...) -> None: ...

class Image:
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
    def read(self) -> bytes: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Outcome:
    exit_status: int
    text: str
    summary: str
    end: str
    files: List[str]
    images: List[Image]
    def __eq__(self, other: object) -> bool: ...

class Source:
    path: str
    member: Optional[str]
    images: List[Image]
    skipped: Optional[str]
    damaged: Optional[str]
    outcome: Optional[Outcome]

def walk(path: Path, *, archives: bool = ..., max_member: Optional[int] = ...,
         progress: Optional[Progress] = ...) -> Iterator[Source]: ...
def scan(path: Path, progress: Optional[Progress] = ..., *, archives: bool = ...) -> List[Image]: ...
def scan_bytes(data: Buffer, progress: Optional[Progress] = ...) -> List[Image]: ...
def extract(path: Path, target: Path, force: bool = ..., no_clobber: bool = ...,
            progress: Optional[Progress] = ...) -> Outcome: ...
