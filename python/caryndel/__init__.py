"""Caryndel: 3D segmentation of cell nuclei in fluorescence-microscopy stacks.

numpy in, labels out: the readers and the engine of ``caryndel-segment``, so
that ``segment(*read(path))`` gives the labels the command line writes for
the same file and options.

Examples
--------
>>> import caryndel
>>> volume, meta = caryndel.read("embryo.ics")
>>> labels = caryndel.segment(volume, meta["spacing"])
>>> labels.max()  # the number of nuclei
"""

import os

from . import _caryndel

__version__ = _caryndel.__version__
__all__ = ["read", "segment", "measure", "preview", "write_results"]


def _labels(labels):
    """labels as int32; values no int32 label holds (1.5, nan, 2**31) are
    refused as caryndel-table refuses them, instead of being cut to fit."""
    import numpy
    a = numpy.asarray(labels)
    if a.dtype.kind not in "biuf":
        raise ValueError(f"labels: samples of type {a.dtype} are no labels (give whole numbers)")
    if a.dtype.kind == "f":
        with numpy.errstate(invalid="ignore"):
            bad = ~numpy.isfinite(a) | (numpy.floor(a) != a)
        if bad.any():
            raise ValueError(f"labels: not a labelled volume: a voxel holds {a[bad].flat[0]}")
    if a.dtype.kind != "b" and a.size:
        low, high = a.min(), a.max()
        if low < -2**31 or high >= 2**31:
            raise ValueError(f"labels: not a labelled volume: a voxel holds {high if high >= 2**31 else low}"
                             " (labels go up to 2147483647)")
    return a.astype(numpy.int32, copy=False)


def read(path, time_point=1, channel=1):
    """Read one time point of one channel of an ICS or TIFF stack.

    Parameters
    ----------
    path : str or os.PathLike
        The stack: an ICS header (``.ics``, its data beside it) or a TIFF,
        ImageJ TIFF or OME-TIFF file.
    time_point : int, optional
        1-based time point.
    channel : int, optional
        1 or 2.

    Returns
    -------
    volume : numpy.ndarray
        The samples, shape (z, y, x), in the file's own type (uint8,
        uint16, float32; TIFF files also int8 and int16).
    metadata : dict
        ``spacing`` (z, y, x) in um with ``spacing_origin`` ("stack" or
        "assumed" for z and x/y), ``width``, ``height``, ``depth``,
        ``time_points``, ``channels``, ``time_step`` (s), ``sample_type``,
        ``format`` and ``path``.

    Raises
    ------
    OSError
        The file cannot be read (missing, damaged, unsupported samples).
    ValueError
        The time point or channel does not exist.
    """
    return _caryndel.read(os.fsdecode(path), int(time_point), int(channel))


def segment(volume, spacing, *, seeds="shape", nucleus_diameter="auto", threads=None, return_diameter=False,
            **parameters):
    """Segment the nuclei of a 3D volume.

    The volume is mapped onto 8 bits as the file readers map a time point
    (one linear stretch of its range), then segmented as ``caryndel-segment``
    does; the Python lock is released meanwhile, so several threads can
    segment at once.

    Parameters
    ----------
    volume : numpy.ndarray
        Shape (z, y, x); uint8, uint16 or float32 (int8, int16 also), in
        either byte order.
    spacing : sequence of float
        Voxel size in um, (z, y, x) with y equal to x, or (z, xy); the
        ``spacing`` of :func:`read`'s metadata will do.
    seeds : {"shape", "erosion"}, optional
        Shape seeds (the default, best on dense embryos) or the erosion
        seeds of the interactive program.
    nucleus_diameter : float or "auto", optional
        Typical nucleus diameter in um for shape seeds; "auto" estimates it
        from the volume.
    threads : int, optional
        Threads of OpenCV's pool for this call; None: the count in force.
        The count is one for the whole process, so a call asking for a
        count other than the one running calls use waits until they end.
        The labels do not depend on it.
    return_diameter : bool, optional
        Also return the nucleus diameter used, in um: the estimate with
        "auto" (to hand to :func:`write_results`), the given number, or
        None with erosion seeds.
    **parameters
        Further parameters by the run record's names, e.g. ``DeltakCD=0.5``,
        ``MarkerK``, ``MaxErosionIter``, ``DeltakRG`` (0.1 with shape seeds
        unless given, 0.2 with erosion seeds), ``MaxIterCD``, ``MaxIterRG``,
        ``CellVolume``, ``MarkerVolume``.

    Returns
    -------
    numpy.ndarray
        int32 labels of shape (z, y, x): 0 background, nuclei 1 ... n.
        With return_diameter, a tuple (labels, diameter).

    Raises
    ------
    ValueError
        A volume that is not 3-D or of another type, a bad spacing, an
        unknown parameter or one out of its range.
    MemoryError
        The engine cannot allocate its volumes.
    """
    return _caryndel.segment(volume, spacing, seeds=seeds, nucleus_diameter=nucleus_diameter, threads=threads,
                             return_diameter=return_diameter, **parameters)


def write_results(labels, volume, spacing, out_dir, base_name, *, time_point=1,
                  write=("csv", "mip", "ics", "roi", "sgpj"), preview=False, source_file="", seeds="shape",
                  nucleus_diameter="auto", estimated_diameter=None, **parameters):
    """Write the result files of one segmented time point, as ``caryndel-segment`` writes them.

    The files are named ``base_name`` + ``_tNNN.csv``, ``_MIPtNNN.cont``,
    ``_tNNN.ics``/``.ids``, ``_ROItNNN.cont``, ``_TNNN_MS.sgpj`` (and
    ``_tNNN.tif``, ``_tNNN_preview.png``) in out_dir and replace earlier
    ones together, or none does. With the parameters the segmentation used,
    they equal the command line's files byte for byte. One writer per folder
    at a time (the command line locks the folder; this does not).

    Parameters
    ----------
    labels : numpy.ndarray
        The labels :func:`segment` returned.
    volume : numpy.ndarray
        The volume that was segmented; the statistics are measured on it.
    spacing : sequence of float
        Voxel size in um, (z, y, x) or (z, xy).
    out_dir : str or os.PathLike
        An existing folder.
    base_name : str
        The start of every file name (``caryndel-segment`` uses "L" + the
        stack's name).
    time_point : int, optional
        The number in the file names and the project file.
    write : sequence of str, optional
        Any of "csv", "mip", "ics", "roi", "sgpj" (needs csv and roi) and
        "tif"; or one text of them separated by commas, as
        ``caryndel-segment --write`` takes them ("csv,ics").
    preview : bool, optional
        Also the preview picture.
    source_file : str, optional
        The stack the volume came from, named by the project file and the
        preview's caption.
    seeds, nucleus_diameter, **parameters
        As given to :func:`segment`, for the statistics header and caption.
    estimated_diameter : float, optional
        With ``nucleus_diameter="auto"``, the estimate ``segment(...,
        return_diameter=True)`` returned, for the preview's caption.

    Returns
    -------
    list of str
        The paths written, the project file last.

    Raises
    ------
    OSError
        A file could not be written (then none was).
    ValueError
        A bad argument.
    """
    return _caryndel.write_results(_labels(labels), volume, spacing, os.fsdecode(out_dir), base_name,
                                   time_point=int(time_point),
                                   write=write.split(",") if isinstance(write, str) else list(write),
                                   preview=bool(preview),
                                   source_file=os.fsdecode(source_file),
                                   seeds=seeds, nucleus_diameter=nucleus_diameter,
                                   estimated_diameter=estimated_diameter, **parameters)


def measure(labels, intensity, spacing, *, surfaces=True):
    """Measure every nucleus of a label volume, as ``caryndel-table`` does.

    Parameters
    ----------
    labels : numpy.ndarray
        Labels (z, y, x) as :func:`segment` returns them; values above 0 are
        nuclei. Any integer or float type holding whole numbers that fit a
        32-bit integer; other values are refused.
    intensity : numpy.ndarray or sequence of numpy.ndarray or None
        The sample values of one or two channels, each of the labels' shape
        (the segmented channel and, say, a reporter), in their own type.
    spacing : sequence of float
        Voxel size in um, (z, y, x) with y equal to x, or (z, xy).
    surfaces : bool, optional
        Mesh every nucleus for its surface area, sphericity and solidity
        (docs/table-columns.md states the method); False skips the meshes,
        which cost most of the time.

    Returns
    -------
    pandas.DataFrame or dict of numpy.ndarray
        One row per nucleus in label order, the columns of the tidy table
        (docs/table-columns.md): ``label``, ``voxels``, ``true_centroid_x``
        ... ``true_centroid_z_um``, ``volume_um3``,
        ``equivalent_diameter_um``, ``surface_area_um2``, ``sphericity``,
        ``solidity``, ``axis_major_um`` ... ``axis_ratio_minor_major``,
        ``nearest_centroid_distance_um`` (NaN for a lone nucleus),
        ``touches_border``, and ``ch1_mean``, ``ch1_sd``,
        ``ch1_integrated`` per channel given. A DataFrame when pandas is
        installed, else a dict of arrays.
    """
    if intensity is None:
        channels = []
    elif isinstance(intensity, (list, tuple)):
        channels = list(intensity)
    else:
        channels = [intensity]
    columns = _caryndel.measure(_labels(labels), channels, spacing, bool(surfaces))
    try:
        import pandas
    except ImportError:
        return columns
    return pandas.DataFrame(columns)


def preview(volume, labels, caption=""):
    """Draw the quality-control picture of a segmented volume.

    The maximum-intensity projection with every nucleus's outline and
    number, and below it a row of sections with the outlines cut there, as
    ``caryndel-segment --preview`` draws it.

    Parameters
    ----------
    volume : numpy.ndarray
        The volume that was segmented, shape (z, y, x).
    labels : numpy.ndarray
        Its labels, as :func:`segment` returns them.
    caption : str, optional
        Text above the picture.

    Returns
    -------
    numpy.ndarray
        uint8 RGB picture, shape (height, width, 3).
    """
    return _caryndel.preview(volume, _labels(labels), "" if caption is None else str(caption))
