import os
from typing import List, Optional, Union

Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

class Error(Exception):
    number: int
    text: str
    def __init__(self, number: int, text: str) -> None: ...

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
    def read(self) -> bytes: ...

class Outcome:
    exit_status: int
    text: str
    summary: str
    end: str
    files: List[str]
    images: List[Image]

def scan(path: Path) -> List[Image]: ...
def scan_bytes(data: bytes) -> List[Image]: ...
def extract(path: Path, target: Path, force: bool = ..., no_clobber: bool = ...) -> Outcome: ...
