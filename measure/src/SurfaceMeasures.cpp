/*
 * Turns one labelled nucleus into a triangle mesh and reads surface area, enclosed volume and
 * convex hull volume off it, in the units of the voxel spacing. MeasureSurface checks the box,
 * LabelBox cuts the nucleus out as a mask, VTK meshes and smooths that mask, and HullVolume passes
 * the smoothed points to Qhull. Sphericity and Solidity are computed on demand from the stored
 * numbers.
 */
#include "caryndel/SurfaceMeasures.h"

#include <vtkDiscreteMarchingCubes.h>
#include <vtkImageData.h>
#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowedSincPolyDataFilter.h>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace caryndel {
namespace {

// The nucleus's voxels (1) in its box grown by one voxel of 0 on every side.
vtkNew<vtkImageData> LabelBox(const std::vector<cv::Mat>& labels, const NucleusMeasures& n, VoxelSize spacing)
{
    // Max is inclusive, so an extent is Max - Min + 1, plus two padding voxels: Min 4 and Max 6
    // give 5. The padding closes the mesh where the nucleus touches its box.
    const cv::Vec3i size = n.Max - n.Min + cv::Vec3i(3, 3, 3);
    vtkNew<vtkImageData> image;
    image->SetDimensions(size[0], size[1], size[2]);
    image->SetSpacing(spacing.XY, spacing.XY, spacing.Z);
    // Index 0 is padding, so the origin lies one voxel before Min and index 1 falls on Min.
    image->SetOrigin((n.Min[0] - 1) * spacing.XY, (n.Min[1] - 1) * spacing.XY, (n.Min[2] - 1) * spacing.Z);
    vtkNew<vtkUnsignedCharArray> mask;
    mask->SetNumberOfValues(static_cast<vtkIdType>(size[0]) * size[1] * size[2]);
    // SetNumberOfValues leaves the memory uninitialised, and the loop below writes only the ones.
    mask->Fill(0);
    for (int z = n.Min[2]; z <= n.Max[2]; ++z)
        for (int y = n.Min[1]; y <= n.Max[1]; ++y) {
            const int32_t* row = labels[static_cast<size_t>(z)].ptr<int32_t>(y);
            // VTK stores x fastest, then y, then z; each + 1 skips padding. In a box 5 wide and 5
            // high the first nucleus voxel (1, 1, 1) is at (1 * 5 + 1) * 5 + 1 = 31.
            const vtkIdType start =
                (static_cast<vtkIdType>(z - n.Min[2] + 1) * size[1] + (y - n.Min[1] + 1)) * size[0] + 1;
            for (int x = n.Min[0]; x <= n.Max[0]; ++x)
                if (row[x] == n.Label)
                    mask->SetValue(start + (x - n.Min[0]), 1);
        }
    image->GetPointData()->SetScalars(mask);
    return image;
}

// Volume of the convex hull of points; 0 when they span no volume.
double HullVolume(vtkPoints* points)
{
    const vtkIdType count = points->GetNumberOfPoints();
    // Qhull needs four points for its first simplex in 3D.
    if (count < 4)
        return 0.0;
    std::vector<coordT> coordinates(static_cast<size_t>(count) * 3);
    for (vtkIdType i = 0; i < count; ++i) {
        double p[3];
        points->GetPoint(i, p);
        for (int k = 0; k < 3; ++k)
            coordinates[static_cast<size_t>(i) * 3 + static_cast<size_t>(k)] = p[k];
    }
    // Qhull reports a flat point set on its error stream; the answer is 0.
    const std::unique_ptr<FILE, int (*)(FILE*)> quiet(std::fopen("/dev/null", "w"), &std::fclose);
    // If the null device cannot be opened, Qhull still needs a valid stream.
    FILE* errors = quiet ? quiet.get() : stderr;
    qhT state;
    qhT* qh = &state;
    QHULL_LIB_CHECK
    qh_zero(qh, errors);
    char options[] = "qhull Qt";
    double volume = 0.0;
    if (qh_new_qhull(qh, 3, static_cast<int>(count), coordinates.data(), False, options, nullptr, errors) == 0) {
        // Fills totvol from the facets, so it must run before they are freed.
        qh_getarea(qh, qh->facet_list);
        volume = qh->totvol;
    }
    // Runs after a failed hull too: first the long memory goes, then the short memory blocks.
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    return volume;
}

} // namespace

double NucleusSurface::Sphericity() const
{
    // The negated test also catches NaN, which AreaUm2 <= 0.0 would let through.
    if (!(AreaUm2 > 0.0))
        return 0.0;
    // Area of the ball of equal volume over the mesh area. For a ball of radius 1, 6V is 8 pi, the
    // numerator 4 pi, and the result 1.
    return std::cbrt(M_PI) * std::pow(6.0 * MeshVolumeUm3, 2.0 / 3.0) / AreaUm2;
}

double NucleusSurface::Solidity() const
{
    // -1 marks a missing hull volume and cannot be mistaken for a ratio; a mesh of 90 in a hull of
    // 100 gives 0.9.
    return HullVolumeUm3 > 0.0 ? MeshVolumeUm3 / HullVolumeUm3 : -1.0;
}

NucleusSurface MeasureSurface(const std::vector<cv::Mat>& labels, const NucleusMeasures& nucleus, VoxelSize spacing)
{
    // The empty test comes first because front() needs a section. The sections must all have the
    // size of the first, the only one compared here.
    if (labels.empty() || nucleus.Min[0] < 0 || nucleus.Min[1] < 0 || nucleus.Min[2] < 0 ||
        nucleus.Max[0] >= labels.front().cols || nucleus.Max[1] >= labels.front().rows ||
        nucleus.Max[2] >= static_cast<int>(labels.size()) || nucleus.Min[0] > nucleus.Max[0] ||
        nucleus.Min[1] > nucleus.Max[1] || nucleus.Min[2] > nucleus.Max[2])
        throw std::invalid_argument("measuring a surface: the nucleus's box lies outside the label sections");
    vtkNew<vtkImageData> box = LabelBox(labels, nucleus, spacing);
    vtkNew<vtkDiscreteMarchingCubes> cubes;
    cubes->SetInputData(box);
    cubes->SetValue(0, 1);
    cubes->ComputeNormalsOff();
    cubes->ComputeGradientsOff();
    cubes->ComputeScalarsOff();
    vtkNew<vtkWindowedSincPolyDataFilter> smooth;
    smooth->SetInputConnection(cubes->GetOutputPort());
    smooth->SetNumberOfIterations(20);
    smooth->SetPassBand(0.05);
    smooth->BoundarySmoothingOff();
    smooth->FeatureEdgeSmoothingOff();
    smooth->NonManifoldSmoothingOn();
    smooth->NormalizeCoordinatesOn();
    smooth->Update();
    vtkPolyData* mesh = smooth->GetOutput();
    NucleusSurface surface;
    // A box without a voxel of this label yields no triangles, so the default values are returned.
    if (mesh->GetNumberOfPolys() == 0)
        return surface;
    vtkNew<vtkMassProperties> mass;
    mass->SetInputData(mesh);
    mass->Update();
    surface.AreaUm2 = mass->GetSurfaceArea();
    surface.MeshVolumeUm3 = mass->GetVolume();
    // Taken from the smoothed points, so both volumes in Solidity describe the same surface.
    surface.HullVolumeUm3 = HullVolume(mesh->GetPoints());
    return surface;
}

} // namespace caryndel
