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

from . import _caryndel

__version__ = _caryndel.__version__
__all__ = ["read", "segment", "measure", "preview"]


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
    return _caryndel.read(str(path), int(time_point), int(channel))


def segment(volume, spacing, *, seeds="shape", nucleus_diameter="auto", threads=None, **parameters):
    """Segment the nuclei of a 3D volume.

    The volume is mapped onto 8 bits as the file readers map a time point
    (one linear stretch of its range), then segmented as ``caryndel-segment``
    does; the Python lock is released meanwhile, so several threads can
    segment at once.

    Parameters
    ----------
    volume : numpy.ndarray
        Shape (z, y, x); uint8, uint16 or float32 (int8, int16 also).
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
        Threads of OpenCV's pool for this call (the setting is the
        process's own: concurrent calls share it). The labels do not depend
        on it.
    **parameters
        Further parameters by the run record's names, e.g. ``DeltakCD=0.5``,
        ``MarkerK``, ``MaxErosionIter``, ``DeltakRG`` (0.1 with shape seeds
        unless given, 0.2 with erosion seeds), ``MaxIterCD``, ``MaxIterRG``,
        ``CellVolume``, ``MarkerVolume``.

    Returns
    -------
    numpy.ndarray
        int32 labels of shape (z, y, x): 0 background, nuclei 1 ... n.

    Raises
    ------
    ValueError
        A volume that is not 3-D or of another type, a bad spacing, an
        unknown parameter or one out of its range.
    MemoryError
        The engine cannot allocate its volumes.
    """
    return _caryndel.segment(volume, spacing, seeds=seeds, nucleus_diameter=nucleus_diameter, threads=threads,
                             **parameters)


def measure(labels, intensity, spacing, *, surfaces=True):
    """Measure every nucleus of a label volume, as ``caryndel-table`` does.

    Parameters
    ----------
    labels : numpy.ndarray
        Labels (z, y, x) as :func:`segment` returns them; values above 0 are
        nuclei.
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
    columns = _caryndel.measure(labels, channels, spacing, bool(surfaces))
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
    return _caryndel.preview(volume, labels, caption)
