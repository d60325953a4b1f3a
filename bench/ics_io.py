"""Small reader and writer for ICS version 1 pairs (text header NAME.ics, raw
samples NAME.ids), enough for the benchmark's reference pipeline.

Reads uncompressed little-endian uint8, uint16 and float32 data with the
dimensions x, y and optionally z, t and ch; anything else is refused with an
IcsError naming the file and the reason. Writes label volumes as uint16 or
float32 pairs with the same header lines libics writes for them.
"""

import os


class IcsError(Exception):
    """A file cannot be read or written; the message names the file."""

    def __init__(self, path, problem):
        super().__init__(f"{path}: {problem}")


_TYPES = {
    # (format, signed, bits) -> numpy type text, little-endian
    ("integer", False, 8): "u1",
    ("integer", False, 16): "<u2",
    ("real", True, 32): "<f4",
}

_CHANNEL_NAMES = ("ch", "c", "channel")


def read_header(path):
    """Parses an ICS v1 header into a dict: order (dimension names after
    "bits"), sizes, bits, dtype (numpy type text), scale (spacing per
    dimension name), ids (path of the data file). Needs no numpy."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise IcsError(path, f"cannot open the header ({e.strerror})") from None
    if len(raw) < 2:
        raise IcsError(path, "not an ICS header (too short)")
    field_sep, line_sep = chr(raw[0]), chr(raw[1])
    try:
        text = raw[2:].decode("latin-1")
    except UnicodeDecodeError:  # pragma: no cover - latin-1 decodes every byte
        raise IcsError(path, "not an ICS header") from None

    entries = {}
    for line in text.split(line_sep):
        fields = [x.strip("\r\n") for x in line.split(field_sep)]
        while fields and fields[-1] == "":
            fields.pop()
        if not fields:
            continue
        if fields[0] == "ics_version":
            entries[("ics_version",)] = fields[1:]
        elif fields[0] == "end":
            break
        elif len(fields) >= 2:
            entries[(fields[0], fields[1])] = fields[2:]

    version = entries.get(("ics_version",))
    if not version:
        raise IcsError(path, "not an ICS header (no ics_version line)")
    if version[0] != "1.0":
        raise IcsError(path, f"ICS version {version[0]} is not supported (only version 1.0 pairs .ics/.ids)")

    order = entries.get(("layout", "order"))
    sizes = entries.get(("layout", "sizes"))
    if not order or not sizes or len(order) != len(sizes):
        raise IcsError(path, "missing or inconsistent layout order/sizes lines")
    try:
        sizes = [int(s) for s in sizes]
    except ValueError:
        raise IcsError(path, "layout sizes are not integers") from None
    if order[0] != "bits":
        raise IcsError(path, "layout order does not start with bits")
    bits = sizes[0]
    order, sizes = order[1:], sizes[1:]
    if any(s < 1 for s in sizes):
        raise IcsError(path, "a dimension has size 0")

    fmt = (entries.get(("representation", "format")) or ["integer"])[0]
    sign = (entries.get(("representation", "sign")) or ["unsigned"])[0]
    signed = sign == "signed"
    if fmt == "real":
        signed = True
    dtype = _TYPES.get((fmt, signed, bits))
    if dtype is None:
        raise IcsError(path, f"sample type {sign} {fmt} of {bits} bits is not supported "
                             "(only uint8, uint16 and float32)")

    compression = (entries.get(("representation", "compression")) or ["uncompressed"])[0]
    if compression != "uncompressed":
        raise IcsError(path, f"compressed data ({compression}) is not supported")
    byte_order = entries.get(("representation", "byte_order"))
    if byte_order and bits > 8:
        if byte_order != [str(b) for b in range(1, bits // 8 + 1)]:
            raise IcsError(path, "big-endian or mixed byte order " + " ".join(byte_order) +
                           " is not supported (only little-endian)")

    scale = {}
    scales = entries.get(("parameter", "scale"))
    if scales and len(scales) == len(order) + 1:
        for name, value in zip(order, scales[1:]):
            try:
                scale[name] = float(value)
            except ValueError:
                pass
    for name in order:
        scale.setdefault(name, 1.0)

    ids = os.path.splitext(path)[0] + ".ids"
    return {"order": order, "sizes": sizes, "bits": bits, "dtype": dtype, "scale": scale, "ids": ids}


def read_volume(path, time_point=1, channel=1):
    """Reads one time point of one channel. Returns (volume, spacing): a
    numpy array indexed [z, y, x] and the spacing (z, y, x) in the header's
    units."""
    import numpy as np

    h = read_header(path)
    order, sizes = h["order"], h["sizes"]
    for name in ("x", "y"):
        if name not in order:
            raise IcsError(path, f"no {name} dimension")
    extra = [n for n in order if n not in ("x", "y", "z", "t") + _CHANNEL_NAMES]
    for name in extra:
        if sizes[order.index(name)] > 1:
            raise IcsError(path, f"dimension {name} of size {sizes[order.index(name)]} is not supported")
    pick = {"t": time_point}
    for name in _CHANNEL_NAMES:
        pick[name] = channel
    for name, index in pick.items():
        count = sizes[order.index(name)] if name in order else 1
        if not 1 <= index <= count:
            what = "time point" if name == "t" else "channel"
            raise IcsError(path, f"{what} {index} does not exist (the file has {count})")

    count = int(np.prod(sizes))
    dtype = np.dtype(h["dtype"])
    nbytes = count * dtype.itemsize
    ids = h["ids"]
    if not os.path.exists(ids):
        if os.path.exists(ids + ".Z") or os.path.exists(ids + ".gz"):
            raise IcsError(ids, "compressed data files are not supported")
        raise IcsError(ids, "the data file does not exist")
    if os.path.getsize(ids) < nbytes:
        raise IcsError(ids, f"the data file holds {os.path.getsize(ids)} bytes, the header needs {nbytes}")
    data = np.memmap(ids, dtype=dtype, mode="r", shape=(count,))
    # The first dimension varies fastest: numpy's shape is the reverse order.
    data = data.reshape(tuple(reversed(sizes)))
    names = list(reversed(order))
    index = []
    for name in names:
        if name in pick:
            index.append(pick[name] - 1)
        elif name in ("x", "y", "z"):
            index.append(slice(None))
        else:
            index.append(0)
    data = data[tuple(index)]
    kept = [n for n in names if n in ("x", "y", "z")]
    if "z" not in kept:
        data = data[np.newaxis]
        kept = ["z"] + kept
    # A copy: the samples are read here, not later through the memory map.
    volume = np.array(np.transpose(data, [kept.index(n) for n in ("z", "y", "x")]), order="C")
    spacing = tuple(h["scale"].get(n, 1.0) for n in ("z", "y", "x"))
    return volume, spacing


def format_header(name, shape, spacing, dtype):
    """The header text libics writes for a label volume of shape (z, y, x)
    with spacing (z, y, x) in micrometers and dtype uint16 or float32."""
    import numpy as np

    dtype = np.dtype(dtype)
    if dtype == np.uint16:
        bits, fmt, sign, order = 16, "integer", "unsigned", ["1", "2"]
    elif dtype == np.float32:
        bits, fmt, sign, order = 32, "real", "signed", ["1", "2", "3", "4"]
    else:
        raise ValueError(f"labels are written as uint16 or float32, not {dtype}")
    d, h, w = shape
    sz, sy, sx = spacing

    def line(*fields):
        return "\t".join(str(f) for f in fields) + "\n"

    return ("\t\n" + line("ics_version", "1.0") + line("filename", name) +
            line("layout", "parameters", 4) + line("layout", "order", "bits", "x", "y", "z") +
            line("layout", "sizes", bits, w, h, d) + line("layout", "coordinates", "video") +
            line("layout", "significant_bits", bits) + line("representation", "format", fmt) +
            line("representation", "sign", sign) + line("representation", "compression", "uncompressed") +
            line("representation", "byte_order", *order) +
            line("parameter", "origin", *["%.6f" % 0.0] * 4) +
            line("parameter", "scale", "1.000000", "%.6f" % sx, "%.6f" % sy, "%.6f" % sz) +
            line("parameter", "units", "relative", "micrometers", "micrometers", "micrometers") +
            line("parameter", "labels", "intensity", "x", "y", "z"))


def write_labels(path, labels, spacing):
    """Writes integer labels [z, y, x] as the pair path (.ics) and its .ids:
    uint16 when every label fits, float32 (exact up to 2^24) otherwise."""
    import numpy as np

    labels = np.asarray(labels)
    if labels.ndim != 3:
        raise IcsError(path, f"labels must be a 3D volume, not {labels.ndim}D")
    top = int(labels.max()) if labels.size else 0
    low = int(labels.min()) if labels.size else 0
    if low < 0:
        raise IcsError(path, "negative labels cannot be written")
    if top <= 0xFFFF:
        dtype = np.dtype("<u2")
    elif top <= 1 << 24:
        dtype = np.dtype("<f4")
    else:
        raise IcsError(path, f"label {top} is too large for a float32 label file")
    base = os.path.splitext(path)[0]
    name = os.path.basename(base)
    header = format_header(name, labels.shape, spacing, dtype)
    try:
        labels.astype(dtype).tofile(base + ".ids")
        with open(base + ".ics", "w", encoding="latin-1", newline="") as f:
            f.write(header)
    except OSError as e:
        raise IcsError(e.filename or path, f"cannot write ({e.strerror})") from None
