"""The Python module against the program: the same images, bytes, files and errors.

Run by tests/lib/installed.sh with ROMCARVE (the program), MAKE_SAMPLE and ROMCARVE_SAMPLES (the
build's samples) set, and the installed module on PYTHONPATH."""

import concurrent.futures
import hashlib
import json
import os
import pathlib
import shutil
import subprocess

import pytest
import romcarve

PROGRAM = os.environ["ROMCARVE"]
MAKE_SAMPLE = os.environ["MAKE_SAMPLE"]
BUILT = sorted(pathlib.Path(os.environ["ROMCARVE_SAMPLES"]).iterdir())
KINDS = ["generic", "piece", "specific", "many", "benq", "benq-incredible", "nothing", "stub"]
SAMPLES = KINDS + [path.name for path in BUILT]


@pytest.fixture(scope="session")
def sample_dir(tmp_path_factory):
    folder = tmp_path_factory.mktemp("samples")
    for kind in KINDS:
        subprocess.run([MAKE_SAMPLE, kind, str(folder / kind)], check=True)
    for path in BUILT:
        shutil.copy(path, folder / path.name)
    return folder


def run(arguments, cwd):
    return subprocess.run([PROGRAM, *map(str, arguments)], cwd=cwd, capture_output=True)


def listing(path, cwd):
    return json.loads(run(["--list", "--json", path], cwd).stdout)


def fields(image):
    return {name: getattr(image, name) for name in
            ("kind", "form", "row", "groups", "credible", "start", "offset", "size", "sha256",
             "file")}


def listed_fields(entry):
    kind = {"generic": "generic", "specific": "specific", "benq-chain": "chain"}[entry["kind"]]
    return {"kind": kind, "form": entry.get("form"), "row": entry.get("row"),
            "groups": entry.get("groups"), "credible": entry.get("credible"),
            "start": entry["start"], "offset": entry["offset"], "size": entry["size"],
            "sha256": entry["sha256"], "file": entry["file"]}


@pytest.mark.parametrize("name", SAMPLES)
def test_scan_finds_what_the_list_mode_lists(name, sample_dir, tmp_path):
    path = sample_dir / name
    expected = [listed_fields(entry) for entry in listing(path, tmp_path)["images"]]
    assert [fields(image) for image in romcarve.scan(path)] == expected
    assert [fields(image) for image in romcarve.scan_bytes(path.read_bytes())] == expected
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", SAMPLES)
def test_read_gives_the_bytes_the_program_writes(name, sample_dir, tmp_path):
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
def test_extract_writes_what_the_program_writes(name, sample_dir, tmp_path, monkeypatch):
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
    assert outcome.text == program.stdout.decode("latin-1").replace("\r", "").splitlines()[-1]
    assert outcome.summary == listed["outcome"]["text"]
    assert outcome.end == listed["outcome"]["end"]


class Named(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("spelled", [str, os.fsencode, Named, pathlib.Path])
def test_a_path_may_be_str_bytes_or_path_like(spelled, sample_dir, tmp_path, monkeypatch):
    path = str(sample_dir / "specific")
    assert [fields(i) for i in romcarve.scan(spelled(path))] == [
        fields(i) for i in romcarve.scan(path)]
    monkeypatch.chdir(tmp_path)
    assert len(romcarve.extract(spelled(path), spelled("OUT.BIN")).files) == 6


def expect_error(number, call, program_arguments, cwd):
    """`call` raises the error the program ends with on the same files, with its text."""
    with pytest.raises(romcarve.Error) as raised:
        call()
    program = run(program_arguments, cwd)
    assert raised.value.number == number == program.returncode
    line = f"romcarve: error {number}: {raised.value.text}"
    assert line in program.stderr.decode().splitlines()
    assert str(raised.value) == f"error {number}: {raised.value.text}"


def test_errors_are_the_programs(sample_dir, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    generic = str(sample_dir / "generic")
    expect_error(53, lambda: romcarve.scan("NO-SUCH.EXE"), ["--list", "NO-SUCH.EXE"], tmp_path)
    # The list mode walks a directory as the batch does; the single run refuses it.
    expect_error(75, lambda: romcarve.scan(str(sample_dir)), [sample_dir, "X.BIN"], tmp_path)
    expect_error(75, lambda: romcarve.extract(str(sample_dir), "X.BIN"), [sample_dir, "X.BIN"],
                 tmp_path)

    # An updater at the target's name is kept, unless forced.
    shutil.copy(sample_dir / "specific", tmp_path / "OTHER.EXE")
    before = (tmp_path / "OTHER.EXE").read_bytes()
    expect_error(75, lambda: romcarve.extract(generic, "OTHER.EXE"), [generic, "OTHER.EXE"],
                 tmp_path)
    assert (tmp_path / "OTHER.EXE").read_bytes() == before
    assert romcarve.extract(generic, "OTHER.EXE", force=True).files == ["OTHER.EXE"]
    assert (tmp_path / "OTHER.EXE").read_bytes() == romcarve.scan(generic)[0].read()

    # An image at the name is replaced, unless told to keep it.
    expect_error(75, lambda: romcarve.extract(generic, "OTHER.EXE", no_clobber=True),
                 ["--no-clobber", generic, "OTHER.EXE"], tmp_path)
    expect_error(76, lambda: romcarve.extract(generic, "NO-DIR/X.BIN"), [generic, "NO-DIR/X.BIN"],
                 tmp_path)
    with pytest.raises(ValueError):
        romcarve.extract(generic, "X.BIN", force=True, no_clobber=True)


def test_separate_sources_in_threads_agree_with_one_at_a_time(sample_dir):
    paths = [sample_dir / name for name in SAMPLES] * 4

    def scanned(path):
        return [(fields(image), hashlib.sha256(image.read()).hexdigest()) for image in
                romcarve.scan_bytes(path.read_bytes())]

    alone = [scanned(path) for path in paths]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(scanned, paths)) == alone


def test_read_refuses_bytes_that_are_no_longer_the_scanned_image(sample_dir, tmp_path):
    path = tmp_path / "UPDATER.EXE"
    shutil.copy(sample_dir / "generic", path)
    image = romcarve.scan(path)[0]
    data = bytearray(path.read_bytes())
    data[image.offset + image.size // 2] ^= 0xFF
    path.write_bytes(data)  # the same file, which the scan's source still has open
    with pytest.raises(romcarve.Error) as raised:
        image.read()
    assert raised.value.number == -1
