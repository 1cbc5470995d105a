"""The Python module against the program: the same images, bytes, files and errors.

Run by tests/lib/installed.sh with ROMCARVE (the program), MAKE_SAMPLE and ROMCARVE_SAMPLES (the
build's samples) set, and the installed module on PYTHONPATH."""

import array
import concurrent.futures
import hashlib
import io
import json
import mmap
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
from typing import Any, Callable, Dict, List, Tuple, Type

import pytest
import romcarve

PROGRAM = os.environ["ROMCARVE"]
MAKE_SAMPLE = os.environ["MAKE_SAMPLE"]
BUILT = sorted(pathlib.Path(os.environ["ROMCARVE_SAMPLES"]).iterdir())
KINDS = ["generic", "piece", "specific", "many", "benq", "benq-incredible", "nothing", "stub"]
SAMPLES = KINDS + [path.name for path in BUILT]


@pytest.fixture(scope="session")
def sample_dir(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    folder = tmp_path_factory.mktemp("samples")
    for kind in KINDS:
        subprocess.run([MAKE_SAMPLE, kind, str(folder / kind)], check=True)
    for path in BUILT:
        shutil.copy(path, folder / path.name)
    return folder


def run(arguments: List[Any], cwd: pathlib.Path) -> "subprocess.CompletedProcess[bytes]":
    return subprocess.run([PROGRAM, *map(str, arguments)], cwd=cwd, capture_output=True)


def listing(path: pathlib.Path, cwd: pathlib.Path) -> Any:
    return json.loads(run(["--list", "--json", path], cwd).stdout)


def fields(image: romcarve.Image) -> Dict[str, Any]:
    return {name: getattr(image, name) for name in
            ("kind", "form", "row", "groups", "credible", "start", "offset", "size", "sha256",
             "file")}


def listed_fields(entry: Dict[str, Any]) -> Dict[str, Any]:
    kind = {"generic": "generic", "specific": "specific", "benq-chain": "chain"}[entry["kind"]]
    return {"kind": kind, "form": entry.get("form"), "row": entry.get("row"),
            "groups": entry.get("groups"), "credible": entry.get("credible"),
            "start": entry["start"], "offset": entry["offset"], "size": entry["size"],
            "sha256": entry["sha256"], "file": entry["file"]}


@pytest.mark.parametrize("name", SAMPLES)
def test_scan_finds_what_the_list_mode_lists(
        name: str, sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    path = sample_dir / name
    expected = [listed_fields(entry) for entry in listing(path, tmp_path)["images"]]
    assert [fields(image) for image in romcarve.scan(path)] == expected
    assert [fields(image) for image in romcarve.scan_bytes(path.read_bytes())] == expected
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", SAMPLES)
def test_read_gives_the_bytes_the_program_writes(
        name: str, sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    path = sample_dir / name
    written = run([path, "FIRMWARE.BIN"], tmp_path)
    images = romcarve.scan(str(path)) + romcarve.scan_bytes(bytearray(path.read_bytes()))
    files = sorted(tmp_path.iterdir())
    assert len(files) * 2 == len(images), written.stdout
    for image in images:
        data = image.read()
        assert data == (tmp_path / image.file).read_bytes()
        assert hashlib.sha256(data).hexdigest() == image.sha256


@pytest.mark.parametrize("name", SAMPLES)
def test_extract_writes_what_the_program_writes(
        name: str, sample_dir: pathlib.Path, tmp_path: pathlib.Path,
        monkeypatch: pytest.MonkeyPatch) -> None:
    path = sample_dir / name
    (tmp_path / "program").mkdir()
    (tmp_path / "module").mkdir()
    listed = json.loads(run(["--list", "--json", path, "IMAGE.BIN"], tmp_path / "program").stdout)
    program = run([path, "IMAGE.BIN"], tmp_path / "program")
    monkeypatch.chdir(tmp_path / "module")
    outcome = romcarve.extract(os.fsencode(path), "IMAGE.BIN")
    # In the order written, and nothing else left behind.
    assert outcome.files == [image["file"] for image in listed["images"]]
    assert sorted(p.name for p in (tmp_path / "module").iterdir()) == sorted(outcome.files)
    assert sorted(p.name for p in (tmp_path / "program").iterdir()) == sorted(outcome.files)
    for file in outcome.files:
        ours = (tmp_path / "module" / file).read_bytes()
        assert ours == (tmp_path / "program" / file).read_bytes()
    assert outcome.exit_status == program.returncode
    # One line of the run's closing words, never a piece of a sentence.
    lines = [line.strip() for line in program.stdout.decode("latin-1").splitlines()]
    assert outcome.text in lines
    assert outcome.summary == listed["outcome"]["text"]
    assert outcome.end == listed["outcome"]["end"]


class Named(os.PathLike):  # type: ignore[type-arg]
    def __init__(self, path: str) -> None:
        self.path = path

    def __fspath__(self) -> str:
        return self.path


@pytest.mark.parametrize("spelled", [str, os.fsencode, Named, pathlib.Path])
def test_a_path_may_be_str_bytes_or_path_like(
        spelled: Callable[[str], Any], sample_dir: pathlib.Path, tmp_path: pathlib.Path,
        monkeypatch: pytest.MonkeyPatch) -> None:
    path = str(sample_dir / "specific")
    assert [fields(i) for i in romcarve.scan(spelled(path))] == [
        fields(i) for i in romcarve.scan(path)]
    monkeypatch.chdir(tmp_path)
    assert len(romcarve.extract(spelled(path), spelled("OUT.BIN")).files) == 6


def expect_error(number: int, kind: Type[BaseException], call: Callable[[], object],
                 program_arguments: List[Any], cwd: pathlib.Path) -> romcarve.Error:
    """`call` raises the error the program ends with on the same files, with its text in the
    module's words, as the OSError `kind`."""
    with pytest.raises(kind) as raised:
        call()
    program = run(program_arguments, cwd)
    assert isinstance(raised.value, romcarve.Error)
    assert raised.value.number == number == program.returncode
    line = f"romcarve: error {number}: {raised.value.text}"
    words = program.stderr.decode().replace("--force", "force=True").replace(
        "--no-clobber", "no_clobber=True")
    assert line in words.splitlines()
    assert "--" not in raised.value.text
    assert str(raised.value) == f"error {number}: {raised.value.text}"
    return raised.value


def test_errors_are_the_programs(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    generic = str(sample_dir / "generic")
    missing = expect_error(53, FileNotFoundError, lambda: romcarve.scan("NO-SUCH.EXE"),
                           ["--list", "NO-SUCH.EXE"], tmp_path)
    assert missing.filename == "NO-SUCH.EXE"
    expect_error(76, FileNotFoundError, lambda: romcarve.scan("NO-DIR/X.EXE"),
                 ["--list", "NO-DIR/X.EXE"], tmp_path)
    # The list mode walks a directory as the batch does; the single run refuses it.
    folder = expect_error(75, IsADirectoryError, lambda: romcarve.scan(str(sample_dir)),
                          [sample_dir, "X.BIN"], tmp_path)
    assert folder.filename == str(sample_dir)
    expect_error(75, IsADirectoryError, lambda: romcarve.extract(str(sample_dir), "X.BIN"),
                 [sample_dir, "X.BIN"], tmp_path)

    # An updater at the target's name is kept, unless forced.
    shutil.copy(sample_dir / "specific", tmp_path / "OTHER.EXE")
    before = (tmp_path / "OTHER.EXE").read_bytes()
    expect_error(75, FileExistsError, lambda: romcarve.extract(generic, "OTHER.EXE"),
                 [generic, "OTHER.EXE"], tmp_path)
    assert (tmp_path / "OTHER.EXE").read_bytes() == before
    assert romcarve.extract(generic, "OTHER.EXE", force=True).files == ["OTHER.EXE"]
    assert (tmp_path / "OTHER.EXE").read_bytes() == romcarve.scan(generic)[0].read()

    # An image at the name is replaced, unless told to keep it.
    expect_error(75, FileExistsError,
                 lambda: romcarve.extract(generic, "OTHER.EXE", no_clobber=True),
                 ["--no-clobber", generic, "OTHER.EXE"], tmp_path)
    expect_error(76, FileNotFoundError, lambda: romcarve.extract(generic, "NO-DIR/X.BIN"),
                 [generic, "NO-DIR/X.BIN"], tmp_path)
    with pytest.raises(ValueError):
        romcarve.extract(generic, "X.BIN", force=True, no_clobber=True)
    os.mkdir("SHUT")
    os.chmod("SHUT", 0o500)
    if not os.access("SHUT", os.W_OK):  # root writes anywhere
        expect_error(75, PermissionError, lambda: romcarve.extract(generic, "SHUT/X.BIN"),
                     [generic, "SHUT/X.BIN"], tmp_path)


def test_a_failed_extract_tells_the_files_it_wrote(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    # The fourth piece's name is taken by a directory, so the run stops there.
    os.mkdir("X.BI3")
    with pytest.raises(romcarve.Error) as raised:
        romcarve.extract(sample_dir / "specific", "X.BIN")
    assert raised.value.files == ["X.BIN", "X.BI1", "X.BI2"]
    assert all(os.path.isfile(name) for name in raised.value.files)
    assert isinstance(raised.value, IsADirectoryError) and raised.value.filename == "X.BI3"


def test_separate_sources_in_threads_agree_with_one_at_a_time(sample_dir: pathlib.Path) -> None:
    paths = [sample_dir / name for name in SAMPLES] * 4

    def scanned(path: pathlib.Path) -> List[Tuple[Dict[str, Any], str]]:
        return [(fields(image), hashlib.sha256(image.read()).hexdigest()) for image in
                romcarve.scan_bytes(path.read_bytes())]

    alone = [scanned(path) for path in paths]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(scanned, paths)) == alone


def test_read_refuses_bytes_that_are_no_longer_the_scanned_image(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "UPDATER.EXE"
    shutil.copy(sample_dir / "generic", path)
    image = romcarve.scan(path)[0]
    data = bytearray(path.read_bytes())
    data[image.offset + image.size // 2] ^= 0xFF
    path.write_bytes(data)  # the same file, which the scan's source still has open
    with pytest.raises(romcarve.Error) as raised:
        image.read()
    assert raised.value.number == -3


def test_the_closing_words_of_several_pieces(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    assert romcarve.extract(sample_dir / "specific", "X.BIN").text == (
        "6 binary files have been created.")


def test_images_of_one_scan_and_of_many_read_in_sixteen_threads(sample_dir: pathlib.Path) -> None:
    images = (romcarve.scan(sample_dir / "specific") + romcarve.scan(sample_dir / "benq") +
              romcarve.scan_bytes((sample_dir / "many").read_bytes()) +
              [image for name in SAMPLES for image in romcarve.scan(sample_dir / name)])
    expected = [image.read() for image in images]

    def read_all(start: int) -> List[bytes]:
        return [images[(start + i) % len(images)].read() for i in range(len(images))]

    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        for start, got in enumerate(pool.map(read_all, range(64))):
            assert got == [expected[(start + i) % len(expected)] for i in range(len(expected))]


KEEPING = """
import os, resource, sys
import romcarve
resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
keep = []
for name in sorted(os.listdir(sys.argv[1])):
    keep.extend(romcarve.scan(os.path.join(sys.argv[1], name)))
written = romcarve.extract(os.path.join(sys.argv[1], "0"), os.path.join(sys.argv[2], "X.BIN"))
keep.extend(written.images)
assert len({image.read() for image in keep}) == 1
open(sys.argv[1] + "/0").close()
print(len(keep))
"""


def test_images_kept_hold_no_file_open(sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    (tmp_path / "in").mkdir()
    (tmp_path / "out").mkdir()
    data = (sample_dir / "generic").read_bytes()
    for i in range(300):
        (tmp_path / "in" / str(i)).write_bytes(data)
    kept = subprocess.run([sys.executable, "-c", KEEPING, tmp_path / "in", tmp_path / "out"],
                          capture_output=True, check=True)
    assert kept.stdout == b"301\n"


@pytest.mark.parametrize("make", [bytes, bytearray, memoryview, lambda data: array.array("B", data),
                                  lambda data: memoryview(data).cast("B")])
def test_scan_bytes_takes_what_has_the_buffer_protocol(
        make: Callable[[bytes], Any], sample_dir: pathlib.Path) -> None:
    data = (sample_dir / "specific").read_bytes()
    images = romcarve.scan_bytes(make(data))
    assert images == romcarve.scan(sample_dir / "specific")
    assert [image.read() for image in images] == [
        image.read() for image in romcarve.scan(sample_dir / "specific")]


def test_scan_bytes_of_an_mmap(sample_dir: pathlib.Path) -> None:
    with open(sample_dir / "generic", "rb") as file, mmap.mmap(
            file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        images = romcarve.scan_bytes(mapped)
        assert images[0].read() == romcarve.scan(sample_dir / "generic")[0].read()
        del images


@pytest.mark.parametrize("given", [5, 10**10, [1, 2, 3], "text", io.BytesIO(b"MZ"), None])
def test_scan_bytes_refuses_what_is_not_a_buffer(given: object) -> None:
    with pytest.raises(TypeError, match="buffer protocol"):
        romcarve.scan_bytes(given)  # type: ignore[arg-type]


def test_names_of_any_bytes(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    odd = os.fsdecode(b"\xff\xfe.EXE")
    shutil.copy(sample_dir / "nothing", odd)
    assert romcarve.scan(odd) == []
    assert romcarve.scan(os.fsencode(odd)) == []
    outcome = romcarve.extract(odd, os.fsdecode(b"\xff.BIN"))
    assert outcome.exit_status == 1 and odd in outcome.text
    with pytest.raises(romcarve.Error) as raised:
        romcarve.scan(os.fsdecode(b"\xfdmissing.EXE"))
    assert raised.value.number == 53 and os.fsdecode(b"\xfdmissing.EXE") in raised.value.text
    os.mkdir(os.fsdecode(b"\xfc"))
    with pytest.raises(romcarve.Error) as raised:
        romcarve.scan(os.fsdecode(b"\xfc"))
    assert raised.value.number == 75
    shutil.copy(sample_dir / "specific", os.fsdecode(b"\xfb.EXE"))
    written = romcarve.extract(os.fsdecode(b"\xfb.EXE"), os.fsdecode(b"\xfa.BIN"))
    assert [os.fsencode(name)[:1] for name in written.files] == [b"\xfa"] * 6
    assert written.images[0].read() == pathlib.Path(written.files[0]).read_bytes()


def test_images_and_outcomes_are_made_by_the_module_alone(sample_dir: pathlib.Path) -> None:
    with pytest.raises(TypeError):
        romcarve.Image()
    with pytest.raises(TypeError):
        romcarve.Outcome()
    image = romcarve.scan(sample_dir / "generic")[0]
    assert "sha256=" in repr(image) and image == romcarve.scan(sample_dir / "generic")[0]
    assert "sha256" in (romcarve.Image.__doc__ or "")


UMASKS = """
import os, sys
import romcarve
for mask in (0o077, 0o022, 0o002, 0o027, 0o000):
    os.umask(mask)
    name = f"M{mask:03o}.BIN"
    romcarve.extract(sys.argv[1], name)
    print(f"{os.stat(name).st_mode & 0o777:03o}")
"""


def test_each_write_takes_the_umask_of_its_moment(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    made = subprocess.run([sys.executable, "-c", UMASKS, sample_dir / "generic"], cwd=tmp_path,
                          capture_output=True, check=True)
    assert made.stdout.decode().split() == ["600", "644", "664", "640", "666"]


INTERRUPTED = """
import sys, time
import romcarve
told = []
def progress(done, total):
    if not told:
        print("begun", flush=True)
    told.append(done)
try:
    romcarve.scan(sys.argv[1], progress=progress)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", told[-1] < int(sys.argv[2]), flush=True)
"""


def test_ctrl_c_stops_a_scan_at_once(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "SPARSE.EXE"
    size = 256 << 30  # minutes to read
    with open(path, "wb") as file:
        file.truncate(size)
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, path, str(size)],
                             stdout=subprocess.PIPE)
    assert child.stdout is not None and child.stdout.readline() == b"begun\n"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, _ = child.communicate(timeout=60)
    waited = time.monotonic() - sent
    assert out == b"interrupted True\n"
    assert waited < 10, waited  # 0.2 s is the aim; a loaded machine gets a wide margin


def test_progress_is_told_and_what_it_raises_stops_the_scan(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    told = []
    assert romcarve.scan(sample_dir / "specific", progress=lambda *a: told.append(a)) == (
        romcarve.scan(sample_dir / "specific"))
    size = (sample_dir / "specific").stat().st_size
    assert told and all(total == size and 0 <= done <= size for done, total in told)

    class Enough(Exception):
        pass

    def refuse(done: int, total: int) -> None:
        raise Enough(done)

    with pytest.raises(Enough):
        romcarve.extract(sample_dir / "specific", tmp_path / "X.BIN", progress=refuse)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("cut", [0, 35000, 45000, 60000])
def test_a_chain_that_runs_past_the_end_reads_as_written(
        cut: int, sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    data = (sample_dir / "benq").read_bytes()
    path = tmp_path / "CUT.EXE"
    path.write_bytes(data[:len(data) - cut])
    run([path, "CUT.BIN"], tmp_path)
    images = romcarve.scan(path) + romcarve.scan_bytes(path.read_bytes())
    assert [image.kind for image in images] == ["chain", "chain"]
    for image in images:
        assert image.read() == (tmp_path / "CUT.BIN").read_bytes()


@pytest.mark.parametrize("other", ["many", "benq", "nothing", "stub"])
def test_a_source_rewritten_in_place_reads_as_changed(
        other: str, sample_dir: pathlib.Path, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "UPDATER.EXE"
    shutil.copy(sample_dir / "generic", path)
    images = romcarve.scan(path) + romcarve.scan_bytes(bytearray(path.read_bytes()))
    with open(path, "r+b") as file:  # the same file, its image grown or gone
        file.write((sample_dir / other).read_bytes())
        file.truncate()
    with pytest.raises(romcarve.Error) as raised:
        images[0].read()
    assert raised.value.number == -3
    assert images[1].read() == (sample_dir / "generic").read_bytes()[
        images[1].offset:images[1].offset + images[1].size]


def test_images_read_after_the_working_directory_changed(
        sample_dir: pathlib.Path, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(sample_dir)
    images = romcarve.scan("specific")
    monkeypatch.chdir(tmp_path)
    assert [image.read() for image in images] == [
        image.read() for image in romcarve.scan(sample_dir / "specific")]


@pytest.fixture(scope="session")
def collection(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    """Bare updaters, a zip, a tar.gz, a zip in a zip and an encrypted member, the batch's kinds."""
    top = tmp_path_factory.mktemp("collection")
    folder = top / "coll"
    (folder / "d").mkdir(parents=True)
    for kind, name in (("generic", "UPD.EXE"), ("specific", "d/SPEC.EXE"), ("benq", "BENQ.EXE"),
                       ("piece", "PIECE.EXE")):
        subprocess.run([MAKE_SAMPLE, kind, str(folder / name)], check=True)
    shell = ("zip -q fw.zip UPD.EXE d/SPEC.EXE && zip -q outer.zip fw.zip PIECE.EXE && "
             "tar czf t.tar.gz BENQ.EXE d && cp UPD.EXE secret.exe && "
             "zip -q -P pw enc.zip secret.exe && rm secret.exe PIECE.EXE")
    subprocess.run(["sh", "-c", shell], cwd=folder, check=True)
    return top


def batch_images(top: pathlib.Path) -> List[Dict[str, Any]]:
    """Every source of `romcarve --batch out --json coll`, with the bytes of the files written."""
    out = top / "out"
    shutil.rmtree(out, ignore_errors=True)
    ran = run(["--batch", "out", "--json", "coll"], top)
    assert ran.returncode in (0, 2), ran.stderr
    sources = []
    for line in ran.stdout.decode().splitlines():
        entry = json.loads(line)
        if "path" in entry:
            sources.append({"path": entry["path"], "skipped": entry.get("skipped"),
                            "images": [(image["file"][len("out/"):], image["sha256"],
                                        (top / image["file"]).read_bytes())
                                       for image in entry.get("images", [])]})
    return sources


def test_walk_gives_what_the_batch_writes(collection: pathlib.Path,
                                          monkeypatch: pytest.MonkeyPatch) -> None:
    expected = batch_images(collection)
    monkeypatch.chdir(collection)
    walked = [{"path": source.path, "skipped": source.skipped,
               "images": [(image.file, image.sha256, image.read()) for image in source.images]}
              for source in romcarve.walk("coll")]
    assert walked == expected
    assert any(entry["skipped"] == "encrypted" for entry in walked)
    members = [source.member for source in romcarve.walk("coll") if source.member]
    assert "fw.zip/d/SPEC.EXE" in members and "fw.zip/UPD.EXE" in members
    # Without archives, each file as a single run: an archive's images are none.
    assert [source.member for source in romcarve.walk("coll", archives=False)] == [None] * 7
    # What progress raises stops the walk and comes out of it.

    def stop(done: int, total: int) -> None:
        raise KeyError(done)

    with pytest.raises(KeyError):
        next(romcarve.walk("coll", progress=stop))


def test_scan_looks_inside_an_archive(collection: pathlib.Path,
                                      monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(collection)
    images = romcarve.scan("coll/outer.zip")
    assert [(image.source, image.file) for image in images] == [
        ("coll/outer.zip/fw.zip/UPD.EXE", "coll/outer.zip/fw.zip/UPD.EXE/FIRMWARE.BIN"),
    ] + [("coll/outer.zip/fw.zip/d/SPEC.EXE", f"coll/outer.zip/fw.zip/d/SPEC.EXE/{name}")
         for name in ["FIRMWARE.BIN"] + [f"FIRMWARE.BI{n}" for n in range(1, 6)]] + [
        ("coll/outer.zip/PIECE.EXE", "coll/outer.zip/PIECE.EXE/FIRMWARE.BIN")]
    bare = romcarve.scan("coll/UPD.EXE")[0]
    assert bare.source == "coll/UPD.EXE" and bare.file == "FIRMWARE.BIN"
    assert images[0].sha256 == bare.sha256 and images[0].read() == bare.read()
    assert romcarve.scan("coll/outer.zip", archives=False) == []
    # An archive is no updater to extract: the error says what searches its members.
    with pytest.raises(romcarve.Error) as raised:
        romcarve.extract("coll/fw.zip", "z.bin")
    assert raised.value.number == -5 and not os.path.exists("z.bin")
    assert str(raised.value) == ("error -5: coll/fw.zip is a zip archive; romcarve --batch OUT "
                                 "coll/fw.zip, or romcarve.walk, searches its members")
