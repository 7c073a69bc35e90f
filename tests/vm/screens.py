"""What a person at each station sees: the pictures QEMU dumps of each
display (PPM), how many pixels two of them differ in, and the PNG copies of
the pictures a run keeps. Standard library only."""

import os
import struct
import time
import zlib


class Picture:
    """One display's picture: width, height and RGB rows of 3 * width bytes."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def row(self, y):
        stride = 3 * self.width
        return self.pixels[y * stride:(y + 1) * stride]

    def differs_from(self, other):
        """The number of pixels that differ from OTHER (every pixel when the
        sizes differ)."""
        if (self.width, self.height) != (other.width, other.height):
            return max(self.width * self.height, other.width * other.height)
        changed = 0
        for y in range(self.height):
            a, b = self.row(y), other.row(y)
            if a == b:
                continue
            changed += sum(1 for x in range(0, len(a), 3) if a[x:x + 3] != b[x:x + 3])
        return changed

    def light_share(self):
        """The share of pixels near white, from every eighth row: a
        greeter's login box or a terminal, never a console's grey text."""
        rows = range(0, self.height, 8)
        light = 0
        for y in rows:
            row = self.row(y)
            light += sum(1 for x in range(0, len(row), 3) if min(row[x:x + 3]) > 0xE0)
        total = self.width * len(rows)
        return light / total if total else 0.0


def read_ppm(path):
    """The picture in a binary PPM (P6, 8 bits a sample) as QEMU writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, depth = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or depth != 255:
        raise ValueError("%s: not an 8-bit binary PPM" % path)
    pixels = data[pos + 1:pos + 1 + 3 * width * height]
    if len(pixels) != 3 * width * height:
        raise ValueError("%s: cut short" % path)
    return Picture(width, height, pixels)


def png_bytes(picture):
    """PICTURE as a PNG file: 8-bit RGB, no filter, one zlib stream."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + picture.row(y) for y in range(picture.height))
    header = struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Screens:
    """The displays of a guest, one per station (video0 is station 0's), as
    the test dumps and keeps them."""

    def __init__(self, guest, keep_dir, stations):
        self.guest = guest
        self.keep_dir = keep_dir
        self.stations = stations
        self.dump_path = os.path.join(guest.workdir, "screendump.ppm")
        # Per display: the most pixels two pictures differed in with no
        # input in between (measure_noise).
        self.noise = {s: 0 for s in range(stations)}
        os.makedirs(keep_dir, exist_ok=True)

    def dump(self, station):
        self.guest.monitor("screendump", filename=self.dump_path, device="video%d" % station)
        picture = read_ppm(self.dump_path)
        os.unlink(self.dump_path)
        return picture

    def dump_all(self):
        return {s: self.dump(s) for s in range(self.stations)}

    def keep(self, picture, name):
        """Writes PICTURE as NAME.png under the kept pictures; its path."""
        path = os.path.join(self.keep_dir, name + ".png")
        with open(path, "wb") as f:
            f.write(png_bytes(picture))
        return path

    def measure_noise(self, pause=1.0):
        """Two dumps of every display with no input between them: how many
        pixels each differs in by itself."""
        first = self.dump_all()
        time.sleep(pause)
        second = self.dump_all()
        self.noise = {s: second[s].differs_from(first[s]) for s in range(self.stations)}
        return self.noise

    def changed(self, station, count):
        """Whether COUNT pixels are a change of the station's picture, past
        what it does by itself."""
        return count > 2 * self.noise[station] + 20

    def wait_change(self, station, before, timeout=5.0):
        """Dumps the station's display until it differs from BEFORE by a
        change: (seconds it took, the picture), or (None, the last picture)."""
        started = time.monotonic()
        while True:
            now = self.dump(station)
            if self.changed(station, now.differs_from(before)):
                return time.monotonic() - started, now
            if time.monotonic() - started > timeout:
                return None, now
            time.sleep(0.05)

    def wait_light(self, station, timeout, share=0.02):
        """Dumps the station's display until more than SHARE of it is near
        white (the greeter's login box takes some 5 %): the host's monotonic
        time of that dump and the picture, or (None, the last)."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.dump(station)
            if picture.light_share() > share:
                return time.monotonic(), picture
            if time.monotonic() > deadline:
                return None, picture
            time.sleep(0.5)
