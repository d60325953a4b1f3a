// Scene building of the 3D views, without a window: pieces and their iso
// levels, padded sub-volumes, surfaces, transfer functions, the
// visualization scene and the transparency slider's arithmetic.
#include "ViewFixtures.h"

#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/Scenes.h"

#include <gtest/gtest.h>

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkLight.h>
#include <vtkLightCollection.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkVolumeCollection.h>
#include <vtkActorCollection.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkPointData.h>
#include <vtkDataArray.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <tuple>

namespace caryndel::views {
namespace {

using test::MakeBoxStack;
using test::ViewStack;

std::array<double, 3> ColourAt(vtkColorTransferFunction* f, double value)
{
    std::array<double, 3> rgb{};
    f->GetColor(value, rgb.data());
    return rgb;
}

vtkPolyData* SurfaceOf(vtkActor* actor)
{
    return vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput());
}

using Rgb = std::array<int, 3>;

Rgb Bytes(const double rgb[3])
{
    return {int(std::lround(rgb[0] * 255)), int(std::lround(rgb[1] * 255)), int(std::lround(rgb[2] * 255))};
}

Rgb LabelBytes(int label)
{
    double rgb[3];
    NucleusColour(label, rgb);
    return Bytes(rgb);
}

// The colours of a piece's triangles in the merged mesh.
std::set<Rgb> ColoursOf(vtkPolyData* mesh, const PieceSurface& piece)
{
    vtkDataArray* colours = mesh->GetCellData()->GetArray(kSurfaceColours);
    std::set<Rgb> found;
    for (vtkIdType c = piece.FirstCell; c < piece.FirstCell + piece.CellCount; ++c) {
        const double* v = colours->GetTuple3(c);
        found.insert({int(v[0]), int(v[1]), int(v[2])});
    }
    return found;
}

// The bounds of the points of a piece's triangles in the merged mesh.
std::array<double, 6> BoundsOf(vtkPolyData* mesh, const PieceSurface& piece)
{
    std::array<double, 6> b{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    for (vtkIdType c = piece.FirstCell; c < piece.FirstCell + piece.CellCount; ++c) {
        vtkIdType size = 0;
        const vtkIdType* ids = nullptr;
        mesh->GetCellPoints(c, size, ids);
        for (vtkIdType k = 0; k < size; ++k) {
            const double* p = mesh->GetPoint(ids[k]);
            for (int i = 0; i < 3; ++i) {
                b[2 * i] = std::min(b[2 * i], p[i]);
                b[2 * i + 1] = std::max(b[2 * i + 1], p[i]);
            }
        }
    }
    return b;
}

// ---------------------------------------------------------------------------
// Pieces, iso levels, sub-volumes

struct IsoCase {
    const char* Name;
    std::vector<int> Values;
    double Expected;
};

class IsoLevelTest : public ::testing::TestWithParam<IsoCase> { };

TEST_P(IsoLevelTest, MeanLessOneAndAHalfDeviationsOr50)
{
    int64_t sum = 0, sumsq = 0;
    for (int v : GetParam().Values) {
        sum += v;
        sumsq += static_cast<int64_t>(v) * v;
    }
    EXPECT_NEAR(IsoLevel(static_cast<int64_t>(GetParam().Values.size()), sum, sumsq), GetParam().Expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsoLevelTest,
                         ::testing::Values(IsoCase{"SingleVoxel", {120}, 120.0}, IsoCase{"SingleZeroVoxel", {0}, 50.0},
                                           IsoCase{"ConstantPiece", {90, 90, 90, 90}, 90.0},
                                           IsoCase{"Spread", {100, 200}, 75.0}, // mean 150, sd 50
                                           IsoCase{"LevelExactlyZero", {10, 50}, 50.0}, // mean 30, sd 20
                                           IsoCase{"LevelBelowZero", {10, 200}, 50.0}, // mean 105, sd 95
                                           IsoCase{"DarkButPositive", {2, 3, 2, 3}, 2.5 - 0.75}),
                         [](const ::testing::TestParamInfo<IsoCase>& info) { return std::string(info.param.Name); });

TEST(ObjectPieces, EveryConnectedPieceInScanOrderWithChannelOneSums)
{
    const ViewStack s = MakeBoxStack();
    const std::vector<ObjectPiece> pieces = FindObjectPieces(s.Volume(), s.Channel1);
    ASSERT_EQ(pieces.size(), 3u);
    // First voxels: label 2 at z 1, label 1 at z 2, label 2 again at z 5.
    EXPECT_EQ(pieces[0].Label, 2);
    EXPECT_EQ(pieces[1].Label, 1);
    EXPECT_EQ(pieces[2].Label, 2);
    const PieceBox& b = pieces[1].Box;
    EXPECT_EQ(std::make_tuple(b.MinX, b.MaxX, b.MinY, b.MaxY, b.MinZ, b.MaxZ), std::make_tuple(4, 9, 5, 10, 2, 6));
    EXPECT_EQ(pieces[0].Count, 4 * 4 * 3);
    EXPECT_EQ(pieces[1].Count, 6 * 6 * 5);
    EXPECT_EQ(pieces[2].Count, 5 * 6 * 4);
    // Label 1: 60 voxels each of 150, 190, 230.
    EXPECT_EQ(pieces[1].Sum, 60 * (150 + 190 + 230));
    EXPECT_NEAR(IsoLevel(pieces[1]), 190.0 - 1.5 * std::sqrt(3200.0 / 3.0), 1e-9);
}

TEST(ObjectPieces, DiagonalNeighboursJoinAndLabelsOutsideTheResultAreSkipped)
{
    // 4 x 3 x 2: label 1 at (0,0,0) and (1,1,1) touch only at a corner; label
    // 5 is not an object of a result with LabelCount 2; -3 is background.
    std::vector<int32_t> labels(4 * 3 * 2, -2);
    auto at = [&](int z, int y, int x) -> int32_t& { return labels[(static_cast<size_t>(z) * 3 + y) * 4 + x]; };
    at(0, 0, 0) = 1;
    at(1, 1, 1) = 1;
    at(0, 2, 3) = 5;
    at(1, 2, 3) = -3;
    SliceStack slices = AllocateSliceStack(4, 3, 2);
    slices[0].at<uint8_t>(0, 0) = 10;
    slices[1].at<uint8_t>(1, 1) = 30;
    const std::vector<ObjectPiece> pieces = FindObjectPieces(LabelVolumeRef(labels, 4, 3, 2, 2), slices);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].Count, 2);
    EXPECT_EQ(pieces[0].Sum, 40);
    EXPECT_EQ(pieces[0].SumOfSquares, 1000);
    EXPECT_EQ(std::make_tuple(pieces[0].Box.MaxX, pieces[0].Box.MaxY, pieces[0].Box.MaxZ), std::make_tuple(1, 1, 1));
}

TEST(ObjectPieces, StatisticsThatDoNotMatchTheVolumeAreRefused)
{
    const ViewStack s = MakeBoxStack();
    SliceStack shallow(s.Channel1.begin(), s.Channel1.begin() + 3);
    EXPECT_THROW(FindObjectPieces(s.Volume(), shallow), std::invalid_argument);
    SliceStack narrow = AllocateSliceStack(31, 28, 10);
    EXPECT_THROW(FindObjectPieces(s.Volume(), narrow), std::invalid_argument);
}

TEST(PaddedSubVolume, ZerosAroundTheLabelsVoxelsOfTheRenderedChannel)
{
    // 6 x 4 x 1: an L of label 1 whose box also holds a voxel of label 2.
    std::vector<int32_t> labels = {0, 0, 0, 0, 0, 0, //
                                   0, 1, 0, 0, 0, 0, //
                                   0, 1, 2, 0, 0, 0, //
                                   0, 1, 1, 1, 0, 0};
    SliceStack rendered = AllocateSliceStack(6, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            rendered[0].at<uint8_t>(y, x) = static_cast<uint8_t>(10 * y + x + 1);
    const LabelVolumeRef volume(labels, 6, 4, 1, 3);
    const std::vector<ObjectPiece> pieces = FindObjectPieces(volume, rendered);
    ASSERT_EQ(pieces.size(), 2u);
    const SubVolume sub = PaddedSubVolume(volume, pieces[0], rendered, 0.25, 2.0);
    EXPECT_EQ(std::make_tuple(sub.Dimensions[0], sub.Dimensions[1], sub.Dimensions[2]), std::make_tuple(6, 6, 4));
    // Box plus 3 on each axis: two voxels of zeros before the box, one after.
    // The first data voxel (x 1, y 1, z 0) sits at index 2 on each axis.
    EXPECT_DOUBLE_EQ(sub.Origin[0], (1 - 2) * 0.25);
    EXPECT_DOUBLE_EQ(sub.Origin[1], (1 - 2) * 0.25);
    EXPECT_DOUBLE_EQ(sub.Origin[2], (0 - 2) * 2.0);
    EXPECT_EQ(std::make_tuple(sub.Spacing[0], sub.Spacing[1], sub.Spacing[2]), std::make_tuple(0.25, 0.25, 2.0));
    ASSERT_EQ(sub.Data.size(), 6u * 6u * 4u);
    std::vector<uint8_t> expected(sub.Data.size(), 0);
    auto put = [&](int x, int y, int value) {
        expected[(2u * 6u + (y - 1 + 2)) * 6u + (x - 1 + 2)] = static_cast<uint8_t>(value);
    };
    put(1, 1, 12);
    put(1, 2, 22);
    put(1, 3, 32);
    put(2, 3, 33);
    put(3, 3, 34); // (2, 2) carries label 2 and stays 0
    EXPECT_EQ(sub.Data, expected);
}

// ---------------------------------------------------------------------------
// Colours

TEST(ColourSequence, DesktopCRuntimeGeneratorFromSeedOne)
{
    ColourSequence colours;
    EXPECT_EQ(colours.Next(), 41);
    EXPECT_EQ(colours.Next(), 18467);
    EXPECT_EQ(colours.Next(), 6334);
    EXPECT_EQ(colours.Next(), 26500);
    double rgb[3];
    ColourSequence fresh;
    fresh.NextColour(rgb);
    EXPECT_DOUBLE_EQ(rgb[0], 41 / 32767.0);
    EXPECT_DOUBLE_EQ(rgb[2], 6334 / 32767.0);
}

TEST(ColourSequence, SkipMovesOnAsManyDraws)
{
    for (uint64_t draws : {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 27000u}) {
        ColourSequence stepped;
        for (uint64_t i = 0; i < draws; ++i)
            stepped.Next();
        ColourSequence skipped;
        skipped.Skip(draws);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(skipped.Next(), stepped.Next()) << draws << " draws";
    }
}

// A nucleus's colour is a function of its label alone: the label-th triple
// of the sequence (label 1 the first), grey for no nucleus.
TEST(NucleusColour, TheLabelsTripleOfTheSequence)
{
    ColourSequence sequence;
    for (int label = 1; label <= 50; ++label) {
        double expected[3];
        sequence.NextColour(expected);
        double rgb[3];
        NucleusColour(label, rgb);
        EXPECT_EQ(std::make_tuple(rgb[0], rgb[1], rgb[2]), std::make_tuple(expected[0], expected[1], expected[2]))
            << "label " << label;
    }
    double first[3];
    NucleusColour(1, first);
    EXPECT_DOUBLE_EQ(first[0], 41 / 32767.0);
    EXPECT_DOUBLE_EQ(first[1], 18467 / 32767.0);
    double none[3];
    NucleusColour(0, none);
    EXPECT_EQ(std::make_tuple(none[0], none[1], none[2]), std::make_tuple(0.5, 0.5, 0.5));
}

// ---------------------------------------------------------------------------
// Surfaces

// Every piece's triangles lie in one mesh, one run of cells per piece in the
// pieces' order, each triangle in its label's colour.
TEST(NucleusSurfaces, OneMeshEveryPieceARunOfCellsInItsLabelsColour)
{
    const ViewStack s = MakeBoxStack();
    const NucleusSurfaces first = BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2);
    ASSERT_TRUE(first.Mesh);
    ASSERT_EQ(first.Pieces.size(), 3u);
    const std::vector<ObjectPiece> pieces = FindObjectPieces(s.Volume(), s.Channel1);
    vtkIdType next = 0;
    for (size_t i = 0; i < 3; ++i) {
        const PieceSurface& piece = first.Pieces[i];
        EXPECT_EQ(piece.Label, pieces[i].Label);
        EXPECT_EQ(piece.FirstCell, next) << "piece " << i;
        EXPECT_GT(piece.CellCount, 0) << "piece " << i;
        next += piece.CellCount;
        EXPECT_EQ(Bytes(piece.Colour), LabelBytes(piece.Label));
        EXPECT_EQ(ColoursOf(first.Mesh, piece), std::set<Rgb>{LabelBytes(piece.Label)}) << "piece " << i;
    }
    EXPECT_EQ(first.Mesh->GetNumberOfCells(), next);
    EXPECT_EQ(first.Mesh->GetNumberOfPolys(), next);
    // Label 2's two pieces share its colour; label 1 has another.
    ASSERT_EQ(first.Pieces[0].Label, 2);
    ASSERT_EQ(first.Pieces[2].Label, 2);
    EXPECT_NE(LabelBytes(1), LabelBytes(2));
    // Float points, one normal per point, 32-bit indices.
    EXPECT_EQ(first.Mesh->GetPoints()->GetDataType(), VTK_FLOAT);
    ASSERT_NE(first.Mesh->GetPointData()->GetNormals(), nullptr);
    EXPECT_EQ(first.Mesh->GetPointData()->GetNormals()->GetNumberOfTuples(), first.Mesh->GetNumberOfPoints());
    EXPECT_EQ(first.Mesh->GetPointData()->GetNumberOfArrays(), 1);
    EXPECT_FALSE(first.Mesh->GetPolys()->IsStorage64Bit());
    // Every point belongs to a triangle of the piece whose run it lies in:
    // the pieces' points were offset as they were appended.
    for (const PieceSurface& piece : first.Pieces) {
        const std::array<double, 6> b = BoundsOf(first.Mesh, piece);
        EXPECT_GE(b[0], (piece.Box.MinX - 1) * 0.5);
        EXPECT_LE(b[1], (piece.Box.MaxX + 1) * 0.5);
        EXPECT_GE(b[4], (piece.Box.MinZ - 1) * 1.2);
        EXPECT_LE(b[5], (piece.Box.MaxZ + 1) * 1.2);
    }
    ASSERT_TRUE(first.Coarse);
    // A second build, without the coarse copy (the visualization tool's),
    // gives the same mesh and colours and no coarse copy.
    const NucleusSurfaces again =
        BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2, nullptr, SurfaceDetail::Automatic, false);
    EXPECT_FALSE(again.Coarse);
    EXPECT_EQ(again.Mesh->GetNumberOfCells(), first.Mesh->GetNumberOfCells());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ColoursOf(again.Mesh, again.Pieces[i]), ColoursOf(first.Mesh, first.Pieces[i]));
}

TEST(NucleusSurfaces, SurfaceSitsWhereItsNucleusLies)
{
    // Label 1 fills the voxels x 4..9, y 5..10, z 2..6 of 0.5 x 0.5 x 1.2 um.
    // Its surface crosses the iso level between its outer voxels and the zero
    // padding, so each bound lies within one voxel of the box's physical
    // extent (a sub-volume placed at the box corner instead of two voxels
    // before it would shift every bound by two voxels).
    const ViewStack s = MakeBoxStack();
    const NucleusSurfaces surfaces = BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2);
    ASSERT_EQ(surfaces.Pieces[1].Label, 1);
    const std::array<double, 6> bounds = BoundsOf(surfaces.Mesh, surfaces.Pieces[1]);
    const double box[6] = {4 * 0.5, 9 * 0.5, 5 * 0.5, 10 * 0.5, 2 * 1.2, 6 * 1.2};
    const double spacing[3] = {0.5, 0.5, 1.2};
    for (int i = 0; i < 6; ++i) {
        const double voxel = spacing[i / 2];
        EXPECT_NEAR(bounds[i], box[i], voxel) << "bound " << i;
        // Outer voxels are above the level, so the surface encloses them.
        if (i % 2 == 0)
            EXPECT_LE(bounds[i], box[i] + 0.5 * voxel) << "bound " << i;
        else
            EXPECT_GE(bounds[i], box[i] - 0.5 * voxel) << "bound " << i;
    }
}

// Reduced surfaces (what a large segmentation gets) keep every piece, in its
// label's colour and in its place, with fewer triangles; a small one keeps
// every triangle.
TEST(NucleusSurfaces, ReducedDetailKeepsThePiecesWithFewerTriangles)
{
    const ViewStack s = MakeBoxStack();
    const NucleusSurfaces full =
        BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2, nullptr, SurfaceDetail::Full);
    const NucleusSurfaces automatic = BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2);
    const NucleusSurfaces reduced =
        BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2, nullptr, SurfaceDetail::Reduced);
    EXPECT_EQ(automatic.Mesh->GetNumberOfCells(), full.Mesh->GetNumberOfCells()) << "three nuclei: full detail";
    ASSERT_EQ(reduced.Pieces.size(), full.Pieces.size());
    EXPECT_LT(reduced.Mesh->GetNumberOfCells(), full.Mesh->GetNumberOfCells() * 3 / 4);
    ASSERT_NE(reduced.Mesh->GetPointData()->GetNormals(), nullptr);
    for (size_t i = 0; i < full.Pieces.size(); ++i) {
        const PieceSurface& piece = reduced.Pieces[i];
        EXPECT_GT(piece.CellCount, 0) << "piece " << i;
        EXPECT_LT(piece.CellCount, full.Pieces[i].CellCount) << "piece " << i;
        EXPECT_EQ(ColoursOf(reduced.Mesh, piece), std::set<Rgb>{LabelBytes(piece.Label)}) << "piece " << i;
        // Within a cell (1.2 um) of the full surface's bounds.
        const std::array<double, 6> r = BoundsOf(reduced.Mesh, piece);
        const std::array<double, 6> f = BoundsOf(full.Mesh, full.Pieces[i]);
        for (int b = 0; b < 6; ++b)
            EXPECT_NEAR(r[b], f[b], 1.2) << "piece " << i << " bound " << b;
    }
}

// The coarse copy holds every piece on its own, a small blob in its label's
// colour where the piece lies.
TEST(NucleusSurfaces, CoarseCopyIsASmallBlobPerPieceInItsPlace)
{
    const ViewStack s = MakeBoxStack();
    const NucleusSurfaces surfaces = BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2);
    ASSERT_TRUE(surfaces.Coarse);
    ASSERT_NE(surfaces.Coarse->GetPointData()->GetNormals(), nullptr);
    EXPECT_LT(surfaces.Coarse->GetNumberOfCells(), surfaces.Mesh->GetNumberOfCells() / 4);
    // Each piece's blob: the cells of its run, at most one point per cluster
    // cell, the colours of its label, within the piece's full surface.
    vtkIdType next = 0;
    for (const PieceSurface& piece : surfaces.Pieces) {
        EXPECT_EQ(piece.CoarseFirstCell, next);
        EXPECT_GE(piece.CoarseCellCount, 4) << "label " << piece.Label << ": a closed blob";
        next += piece.CoarseCellCount;
        PieceSurface blob = piece;
        blob.FirstCell = piece.CoarseFirstCell;
        blob.CellCount = piece.CoarseCellCount;
        EXPECT_EQ(ColoursOf(surfaces.Coarse, blob), std::set<Rgb>{LabelBytes(piece.Label)});
        std::set<vtkIdType> points;
        for (vtkIdType c = blob.FirstCell; c < blob.FirstCell + blob.CellCount; ++c) {
            vtkIdType size = 0;
            const vtkIdType* ids = nullptr;
            surfaces.Coarse->GetCellPoints(c, size, ids);
            points.insert(ids, ids + size);
        }
        // Normals may split a point at sharp edges: a few per cluster cell at most.
        EXPECT_LE(points.size(), 3u * kCoarsePieceDivisions[0] * kCoarsePieceDivisions[1] * kCoarsePieceDivisions[2]);
        const std::array<double, 6> b = BoundsOf(surfaces.Coarse, blob);
        const std::array<double, 6> f = BoundsOf(surfaces.Mesh, piece);
        for (int i = 0; i < 6; i += 2) {
            EXPECT_GE(b[i], f[i] - 1e-4) << "label " << piece.Label << " bound " << i;
            EXPECT_LE(b[i + 1], f[i + 1] + 1e-4) << "label " << piece.Label << " bound " << i + 1;
        }
    }
    EXPECT_EQ(next, surfaces.Coarse->GetNumberOfCells());
}

TEST(NucleusSurfaces, LevelFromChannelOneDataFromTheRenderedChannel)
{
    // Channel 2 holds half of channel 1's values (at most 115), below the
    // level 141 taken from channel 1: rendering channel 2 gives empty
    // surfaces at the same levels.
    const ViewStack s = MakeBoxStack();
    const auto fromChannel1 = BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel1, 0.5, 1.2).Pieces;
    const NucleusSurfaces fromChannel2 = BuildNucleusSurfaces(s.Volume(), s.Channel1, s.Channel2, 0.5, 1.2);
    ASSERT_EQ(fromChannel2.Pieces.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(fromChannel2.Pieces[i].IsoLevel, fromChannel1[i].IsoLevel);
        EXPECT_EQ(fromChannel2.Pieces[i].CellCount, 0);
    }
    EXPECT_EQ(fromChannel2.Mesh->GetNumberOfPoints(), 0);
    EXPECT_NEAR(fromChannel1[1].IsoLevel, 141.01, 0.01);
}

TEST(NucleusSurfaces, SingleVoxelPieceGivesAnEmptySurfaceWithoutFailing)
{
    std::vector<int32_t> labels(5 * 5 * 3, 0);
    labels[(1 * 5 + 2) * 5 + 2] = 1;
    SliceStack slices = AllocateSliceStack(5, 5, 3);
    slices[1].at<uint8_t>(2, 2) = 200;
    const auto surfaces = BuildNucleusSurfaces(LabelVolumeRef(labels, 5, 5, 3, 2), slices, slices, 1.0, 1.0);
    ASSERT_EQ(surfaces.Pieces.size(), 1u);
    EXPECT_DOUBLE_EQ(surfaces.Pieces[0].IsoLevel, 200.0);
    EXPECT_EQ(surfaces.Pieces[0].CellCount, 0);
    ASSERT_TRUE(surfaces.Mesh);
    EXPECT_EQ(surfaces.Mesh->GetNumberOfCells(), 0);
    EXPECT_FALSE(MakeCoarseSurfacesActor(surfaces.Mesh, 4, 4, 4)) << "no preview of nothing";
}

// ---------------------------------------------------------------------------
// Volume rendering

struct RampCase {
    const char* Name;
    int Channels;
    bool Channel1On, Channel2On;
    double OpacityAt50, OpacityAt255;
    std::array<double, 3> ColourAt68, ColourAt150, ColourAt255;
};

class VolumeSceneTest : public ::testing::TestWithParam<RampCase> { };

TEST_P(VolumeSceneTest, RampsOfTheRenderedChannelNearestInterpolationCompositeRayCasting)
{
    const RampCase& c = GetParam();
    ViewStack s = MakeBoxStack();
    s.Info.ChannelCount = c.Channels;
    const vtkSmartPointer<vtkRenderer> renderer = BuildVolumeRenderingScene(s.View(c.Channel1On, c.Channel2On));
    ASSERT_EQ(renderer->GetVolumes()->GetNumberOfItems(), 1);
    vtkVolume* volume = vtkVolume::SafeDownCast(renderer->GetVolumes()->GetItemAsObject(0));
    vtkVolumeProperty* property = volume->GetProperty();
    EXPECT_EQ(property->GetInterpolationType(), VTK_NEAREST_INTERPOLATION);
    vtkPiecewiseFunction* opacity = property->GetScalarOpacity(0);
    EXPECT_NEAR(opacity->GetValue(50), c.OpacityAt50, 1e-12);
    EXPECT_NEAR(opacity->GetValue(255), c.OpacityAt255, 1e-12);
    EXPECT_NEAR(opacity->GetValue(10), 0.0, 1e-12);
    vtkColorTransferFunction* colour = property->GetRGBTransferFunction(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ColourAt(colour, 68)[i], c.ColourAt68[i], 1e-9);
        EXPECT_NEAR(ColourAt(colour, 150)[i], c.ColourAt150[i], 1e-9);
        EXPECT_NEAR(ColourAt(colour, 255)[i], c.ColourAt255[i], 1e-9);
    }
    auto* mapper = vtkFixedPointVolumeRayCastMapper::SafeDownCast(volume->GetMapper());
    ASSERT_NE(mapper, nullptr);
    EXPECT_EQ(mapper->GetBlendMode(), vtkVolumeMapper::COMPOSITE_BLEND);

    // The image holds the rendered channel with the voxel sizes.
    vtkImageData* image = vtkImageData::SafeDownCast(mapper->GetInput());
    ASSERT_NE(image, nullptr);
    int dims[3];
    image->GetDimensions(dims);
    EXPECT_EQ(std::make_tuple(dims[0], dims[1], dims[2]), std::make_tuple(32, 28, 10));
    double spacing[3];
    image->GetSpacing(spacing);
    EXPECT_EQ(std::make_tuple(spacing[0], spacing[1], spacing[2]), std::make_tuple(0.5, 0.5, 1.2));
    const SliceStack& source = c.Channels == 2 && c.Channel2On && !c.Channel1On ? s.Channel2 : s.Channel1;
    EXPECT_EQ(*static_cast<unsigned char*>(image->GetScalarPointer(5, 6, 3)), source[3].at<uint8_t>(6, 5));
    EXPECT_EQ(*static_cast<unsigned char*>(image->GetScalarPointer(21, 4, 2)), source[2].at<uint8_t>(4, 21));

    double background[3];
    renderer->GetBackground(background);
    EXPECT_EQ(std::make_tuple(background[0], background[1], background[2]), std::make_tuple(1.0, 1.0, 1.0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeSceneTest,
    ::testing::Values(
        // One channel: opacity 2.0 at the top is handed to VTK unchanged.
        RampCase{"OneChannel", 1, true, false, 0.0, 2.0, {0, 0.8, 0}, {1, 1, 0}, {1, 0, 0}},
        RampCase{"OneChannelWhateverTheSwitches", 1, false, true, 0.0, 2.0, {0, 0.8, 0}, {1, 1, 0}, {1, 0, 0}},
        RampCase{"TwoChannelsFirst", 2, true, false, 0.2 * 30 / 235, 0.2, {0, 0.8, 0}, {1, 1, 0}, {1, 0, 0}},
        RampCase{"TwoChannelsSecond", 2, false, true, 0.2 * 30 / 235, 0.2, {0.8, 0, 0}, {1, 0, 0}, {1, 0, 0}}),
    [](const ::testing::TestParamInfo<RampCase>& info) { return std::string(info.param.Name); });

TEST(VolumeScene, WhiteHalfIntensityLightAndTheTurnedCamera)
{
    const ViewStack s = MakeBoxStack();
    const vtkSmartPointer<vtkRenderer> renderer = BuildVolumeRenderingScene(s.View());
    ASSERT_EQ(renderer->GetLights()->GetNumberOfItems(), 1);
    vtkLight* light = vtkLight::SafeDownCast(renderer->GetLights()->GetItemAsObject(0));
    double p[3], f[3], c[3];
    light->GetPosition(p);
    light->GetFocalPoint(f);
    light->GetDiffuseColor(c);
    EXPECT_EQ(std::make_tuple(p[0], p[1], p[2]), std::make_tuple(1000.0, 25.0, 25.0));
    EXPECT_EQ(std::make_tuple(f[0], f[1], f[2]), std::make_tuple(25.0, 25.0, 25.0));
    EXPECT_EQ(std::make_tuple(c[0], c[1], c[2]), std::make_tuple(1.0, 1.0, 1.0));
    EXPECT_DOUBLE_EQ(light->GetIntensity(), 0.5);

    // After the reset the camera looks down -z with y up; Azimuth 170 turns
    // it nearly round to look along +z, the full Elevation turn changes
    // nothing and Roll 180 puts y down.
    vtkCamera* camera = renderer->GetActiveCamera();
    double up[3], direction[3];
    camera->GetViewUp(up);
    camera->GetDirectionOfProjection(direction);
    EXPECT_NEAR(up[1], -1.0, 1e-6);
    EXPECT_NEAR(direction[2], -std::cos(170.0 * M_PI / 180.0), 1e-6);
    EXPECT_NEAR(std::fabs(direction[0]), std::sin(170.0 * M_PI / 180.0), 1e-6);
}

TEST(VolumeScene, SlicesThatDoNotMatchTheStackAreRefused)
{
    ViewStack s = MakeBoxStack();
    s.Channel1.pop_back();
    EXPECT_THROW(BuildVolumeRenderingScene(s.View()), std::invalid_argument);
    ViewStack t = MakeBoxStack();
    t.Channel2.clear();
    EXPECT_THROW(BuildVolumeRenderingScene(t.View(false, true)), std::invalid_argument);
    EXPECT_NO_THROW(BuildVolumeRenderingScene(t.View(true, false)));
}

TEST(VolumeScene, VoxelSizesMustBePositive)
{
    for (const auto& [xy, z] : {std::make_pair(0.0, 1.0), std::make_pair(0.5, 0.0), std::make_pair(-0.5, 1.0),
                                std::make_pair(0.5, std::nan(""))}) {
        ViewStack s = MakeBoxStack();
        s.Info.XYSpacing = xy;
        s.Info.ZSpacing = z;
        EXPECT_THROW(BuildVolumeRenderingScene(s.View()), std::invalid_argument) << xy << " " << z;
        EXPECT_THROW(BuildIsoSurfaceScene(s.View(), s.Volume()), std::invalid_argument) << xy << " " << z;
        EXPECT_THROW(BuildVisualizationScene(s.View(), nullptr), std::invalid_argument) << xy << " " << z;
    }
}

// ---------------------------------------------------------------------------
// Iso-surface scene

TEST(IsoSurfaceScene, OneActorForEveryPieceOnWhiteAndACoarseStandIn)
{
    const ViewStack s = MakeBoxStack();
    IsoSurfaceScene scene = BuildIsoSurfaceScene(s.View(), s.Volume());
    vtkRenderer* renderer = scene.Renderer;
    ASSERT_EQ(renderer->GetActors()->GetNumberOfItems(), 1);
    EXPECT_EQ(renderer->GetActors()->GetItemAsObject(0), scene.Surfaces.Get());
    EXPECT_EQ(renderer->GetVolumes()->GetNumberOfItems(), 0);
    EXPECT_EQ(renderer->GetLights()->GetNumberOfItems(), 0);
    double background[3];
    renderer->GetBackground(background);
    EXPECT_EQ(std::make_tuple(background[0], background[1], background[2]), std::make_tuple(1.0, 1.0, 1.0));
    // The actor draws the mesh's colours, cell by cell, as they are.
    vtkMapper* mapper = scene.Surfaces->GetMapper();
    EXPECT_TRUE(mapper->GetScalarVisibility());
    EXPECT_EQ(mapper->GetScalarMode(), VTK_SCALAR_MODE_USE_CELL_DATA);
    EXPECT_EQ(mapper->GetColorMode(), VTK_COLOR_MODE_DIRECT_SCALARS);
    ASSERT_EQ(scene.Pieces.size(), 3u);
    vtkIdType cells = 0;
    for (const PieceSurface& piece : scene.Pieces)
        cells += piece.CellCount;
    EXPECT_EQ(SurfaceOf(scene.Surfaces)->GetNumberOfCells(), cells);
    // The stand-in is the pieces' coarse blobs and takes the surfaces' place
    // only while shown.
    ASSERT_TRUE(scene.Preview);
    vtkPolyData* blobs = SurfaceOf(scene.Preview);
    EXPECT_GT(blobs->GetNumberOfCells(), 0);
    EXPECT_LT(blobs->GetNumberOfCells(), SurfaceOf(scene.Surfaces)->GetNumberOfCells() / 4);
    EXPECT_EQ(scene.Preview->GetMapper()->GetScalarMode(), VTK_SCALAR_MODE_USE_CELL_DATA);
    EXPECT_FALSE(PreviewShown(scene));
    ShowPreview(scene, true);
    EXPECT_TRUE(PreviewShown(scene));
    EXPECT_FALSE(scene.Surfaces->GetVisibility());
    EXPECT_EQ(renderer->GetActors()->GetNumberOfItems(), 2);
    ShowPreview(scene, false);
    EXPECT_FALSE(PreviewShown(scene));
    EXPECT_TRUE(scene.Surfaces->GetVisibility());
    EXPECT_EQ(renderer->GetActors()->GetNumberOfItems(), 1);
}

TEST(IsoSurfaceScene, LabelVolumeOfAnotherSizeIsRefused)
{
    const ViewStack s = MakeBoxStack();
    std::vector<int32_t> labels(31 * 28 * 10, 0);
    EXPECT_THROW(BuildIsoSurfaceScene(s.View(), LabelVolumeRef(labels, 31, 28, 10, 1)), std::invalid_argument);
}

// The iso-surface view and the visualization tool show a nucleus in the same
// colour, whichever is built first: the triangles of every piece have its
// label's colour in both meshes.
TEST(NucleusColour, EveryViewShowsALabelInTheSameColour)
{
    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();
    const VisualizationScene before = BuildVisualizationScene(s.View(), &volume);
    const IsoSurfaceScene iso = BuildIsoSurfaceScene(s.View(), volume);
    const VisualizationScene after = BuildVisualizationScene(s.View(), &volume);
    const std::vector<ObjectPiece> pieces = FindObjectPieces(volume, s.Channel1);
    ASSERT_EQ(iso.Pieces.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::set<Rgb> expected{LabelBytes(pieces[i].Label)};
        EXPECT_EQ(ColoursOf(SurfaceOf(iso.Surfaces), iso.Pieces[i]), expected) << "piece " << i;
        for (const VisualizationScene* tool : {&before, &after}) {
            ASSERT_EQ(tool->Pieces.size(), pieces.size());
            EXPECT_EQ(tool->Pieces[i].Label, pieces[i].Label);
            EXPECT_EQ(ColoursOf(SurfaceOf(tool->Surfaces), tool->Pieces[i]), expected) << "piece " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Visualization tool

TEST(VisualizationScene, VolumeAndEveryPieceInOneOpaqueActor)
{
    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();
    VisualizationScene scene = BuildVisualizationScene(s.View(), &volume);
    ASSERT_TRUE(scene.Surfaces);
    ASSERT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 1);
    EXPECT_EQ(scene.Renderer->GetActors()->GetItemAsObject(0), scene.Surfaces.Get());
    EXPECT_EQ(scene.Renderer->GetVolumes()->GetNumberOfItems(), 1);
    EXPECT_DOUBLE_EQ(scene.Surfaces->GetProperty()->GetOpacity(), 1.0);
    // Both pieces of label 2 are drawn (z 1 ... 3 and z 5 ... 8).
    ASSERT_EQ(scene.Pieces.size(), 3u);
    vtkPolyData* mesh = SurfaceOf(scene.Surfaces);
    EXPECT_NEAR(BoundsOf(mesh, scene.Pieces[0])[4], 1 * 1.2, 1.2);
    EXPECT_NEAR(BoundsOf(mesh, scene.Pieces[2])[5], 8 * 1.2, 1.2);
    EXPECT_EQ(mesh->GetNumberOfCells(), scene.Pieces[2].FirstCell + scene.Pieces[2].CellCount);

    vtkVolumeProperty* property = scene.Volume->GetProperty();
    EXPECT_NEAR(property->GetScalarOpacity(0)->GetValue(255), 0.8, 1e-12);
    EXPECT_NEAR(property->GetScalarOpacity(0)->GetValue(10), 0.0, 1e-12);
    EXPECT_EQ(ColourAt(property->GetRGBTransferFunction(0), 255), (std::array<double, 3>{1, 0, 0}));
    double background[3];
    scene.Renderer->GetBackground(background);
    EXPECT_EQ(background[0], 0.5);
}

TEST(VisualizationScene, WithoutResultOnlyTheVolume)
{
    const ViewStack s = MakeBoxStack();
    VisualizationScene scene = BuildVisualizationScene(s.View(false, true), nullptr);
    EXPECT_FALSE(scene.Surfaces);
    EXPECT_TRUE(scene.Pieces.empty());
    EXPECT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 0);
    // Channel 2 rendered, still in the green-to-red ramp.
    vtkImageData* image = vtkImageData::SafeDownCast(scene.Volume->GetMapper()->GetInputDataObject(0, 0));
    EXPECT_EQ(*static_cast<unsigned char*>(image->GetScalarPointer(5, 6, 3)), s.Channel2[3].at<uint8_t>(6, 5));
    EXPECT_EQ(ColourAt(scene.Volume->GetProperty()->GetRGBTransferFunction(0), 150), (std::array<double, 3>{1, 1, 0}));
    ApplyTransparency(scene, -40);
    EXPECT_NEAR(scene.Volume->GetProperty()->GetScalarOpacity(0)->GetValue(255), 0.6, 1e-12);
}

// A slider step changes only what the position decides: the property, its
// ramp and the opacity function of the first step are kept, and every
// later step leaves the scene as a first step to that position would.
TEST(VisualizationScene, StepsReuseWhatTheyDoNotChange)
{
    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();
    VisualizationScene scene = BuildVisualizationScene(s.View(), &volume);
    vtkMapper* mapper = scene.Surfaces->GetMapper();
    ApplyTransparency(scene, -20);
    vtkVolumeProperty* property = scene.Volume->GetProperty();
    vtkColorTransferFunction* ramp = property->GetRGBTransferFunction(0);
    vtkPiecewiseFunction* opacity = property->GetScalarOpacity(0);
    for (const int position : {-60, 40, -100, 100, 0}) {
        ApplyTransparency(scene, position);
        const Transparency t = TransparencyAt(position);
        EXPECT_EQ(scene.Volume->GetProperty(), property);
        EXPECT_EQ(property->GetRGBTransferFunction(0), ramp);
        EXPECT_EQ(property->GetScalarOpacity(0), opacity);
        EXPECT_EQ(opacity->GetSize(), 2) << "one segment, no points left over from earlier steps";
        EXPECT_NEAR(opacity->GetValue(255), t.VolumeFactor, 1e-12);
        EXPECT_NEAR(opacity->GetValue(10), 0.0, 1e-12);
        EXPECT_EQ(ColourAt(ramp, 150), (std::array<double, 3>{0, 1, 0}));
        EXPECT_DOUBLE_EQ(scene.Surfaces->GetProperty()->GetOpacity(), t.SurfaceOpacity);
        EXPECT_DOUBLE_EQ(scene.Preview->GetProperty()->GetOpacity(), t.SurfaceOpacity);
        EXPECT_EQ(scene.Surfaces->GetMapper(), mapper);
        EXPECT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 1);
        EXPECT_EQ(scene.Renderer->GetVolumes()->GetNumberOfItems(), 1);
    }
}

// The preview holds every surface, coarser, in the colours of the labels,
// and takes the actors' place only while it is shown.
TEST(VisualizationScene, PreviewStandsInForTheSurfaces)
{
    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();
    VisualizationScene scene = BuildVisualizationScene(s.View(), &volume);
    ASSERT_TRUE(scene.Preview);
    EXPECT_FALSE(PreviewShown(scene));
    auto* preview = vtkPolyData::SafeDownCast(scene.Preview->GetMapper()->GetInputDataObject(0, 0));
    ASSERT_NE(preview, nullptr);
    EXPECT_GT(preview->GetNumberOfCells(), 0);
    vtkPolyData* mesh = SurfaceOf(scene.Surfaces);
    const vtkIdType full = mesh->GetNumberOfCells();
    double fullBounds[6];
    mesh->GetBounds(fullBounds);
    std::set<Rgb> labelColours;
    for (const PieceSurface& piece : scene.Pieces)
        labelColours.insert(LabelBytes(piece.Label));
    EXPECT_LE(preview->GetNumberOfCells(), full);
    double b[6];
    preview->GetBounds(b);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(b[i], fullBounds[i], 5.0) << "bound " << i; // within one preview cell
    vtkDataArray* cellColours = preview->GetCellData()->GetScalars();
    ASSERT_NE(cellColours, nullptr);
    std::set<std::array<int, 3>> shown;
    for (vtkIdType i = 0; i < cellColours->GetNumberOfTuples(); ++i) {
        const double* c = cellColours->GetTuple3(i);
        shown.insert({int(c[0]), int(c[1]), int(c[2])});
    }
    EXPECT_EQ(shown, labelColours);

    ShowPreview(scene, true);
    EXPECT_TRUE(PreviewShown(scene));
    EXPECT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 2);
    EXPECT_FALSE(scene.Surfaces->GetVisibility());
    ShowPreview(scene, true); // once is enough
    EXPECT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 2);
    ShowPreview(scene, false);
    EXPECT_FALSE(PreviewShown(scene));
    EXPECT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 1);
    EXPECT_TRUE(scene.Surfaces->GetVisibility());

    // Without surfaces there is no preview, and showing it changes nothing.
    VisualizationScene bare = BuildVisualizationScene(s.View(), nullptr);
    EXPECT_FALSE(bare.Preview);
    ShowPreview(bare, true);
    EXPECT_FALSE(PreviewShown(bare));
}

// The reduced image keeps the brightest voxel of each block, at the block's centre.
TEST(ReducedVolume, EachVoxelIsTheMaximumOfItsBlock)
{
    SliceStack slices;
    for (int z = 0; z < 3; ++z) {
        cv::Mat slice(3, 5, CV_8UC1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                slice.at<uint8_t>(y, x) = static_cast<uint8_t>(z * 50 + y * 10 + x);
        slices.push_back(slice);
    }
    vtkSmartPointer<vtkImageData> image = MakeReducedChannelImage(slices, 5, 3, 3, 0.5, 2.0, 2, 2);
    int dims[3];
    image->GetDimensions(dims);
    EXPECT_EQ(std::vector<int>(dims, dims + 3), (std::vector<int>{3, 2, 2}));
    EXPECT_DOUBLE_EQ(image->GetSpacing()[0], 1.0);
    EXPECT_DOUBLE_EQ(image->GetSpacing()[2], 4.0);
    EXPECT_DOUBLE_EQ(image->GetOrigin()[0], 0.25);
    EXPECT_DOUBLE_EQ(image->GetOrigin()[2], 1.0);
    auto at = [&](int x, int y, int z) { return *static_cast<uint8_t*>(image->GetScalarPointer(x, y, z)); };
    EXPECT_EQ(at(0, 0, 0), 50 + 10 + 1); // block x 0-1, y 0-1, z 0-1
    EXPECT_EQ(at(2, 0, 0), 50 + 10 + 4); // the last column alone
    EXPECT_EQ(at(1, 1, 0), 50 + 20 + 3); // the last row alone
    EXPECT_EQ(at(2, 1, 1), 100 + 20 + 4); // the last section alone
}

// A large stack gets a reduced volume that stands in for the volume while
// the slider moves, with the same property; small stacks need none.
TEST(VisualizationScene, ReducedVolumeStandsInWhileTheSliderMoves)
{
    ViewStack s;
    s.Info.Width = 600;
    s.Info.Height = 20;
    s.Info.Depth = 3;
    s.Info.ChannelCount = 1;
    s.Info.XYSpacing = 0.5;
    s.Info.ZSpacing = 1.0;
    for (int z = 0; z < 3; ++z)
        s.Channel1.push_back(cv::Mat(20, 600, CV_8UC1, cv::Scalar(40 * z)));
    VisualizationScene scene = BuildVisualizationScene(s.View(), nullptr);
    ASSERT_TRUE(scene.PreviewVolume);
    auto* reduced = vtkImageData::SafeDownCast(scene.PreviewVolume->GetMapper()->GetInputDataObject(0, 0));
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(reduced->GetDimensions()[0], 200); // 600 voxels in blocks of 3
    EXPECT_EQ(reduced->GetDimensions()[2], 3);
    EXPECT_FALSE(PreviewShown(scene));

    ShowPreview(scene, true);
    EXPECT_TRUE(PreviewShown(scene));
    ASSERT_EQ(scene.Renderer->GetVolumes()->GetNumberOfItems(), 1);
    EXPECT_EQ(scene.Renderer->GetVolumes()->GetItemAsObject(0), scene.PreviewVolume.Get());
    ApplyTransparency(scene, -50);
    EXPECT_EQ(scene.PreviewVolume->GetProperty(), scene.Volume->GetProperty());
    EXPECT_DOUBLE_EQ(scene.PreviewVolume->GetProperty()->GetScalarOpacity()->GetValue(255), 0.5);

    ShowPreview(scene, false);
    EXPECT_FALSE(PreviewShown(scene));
    ASSERT_EQ(scene.Renderer->GetVolumes()->GetNumberOfItems(), 1);
    EXPECT_EQ(scene.Renderer->GetVolumes()->GetItemAsObject(0), scene.Volume.Get());

    EXPECT_FALSE(BuildVisualizationScene(MakeBoxStack().View(), nullptr).PreviewVolume);
}

// A cancelled surface build stops between two pieces.
TEST(NucleusSurfaces, ProgressCountsThePiecesAndCancelStopsTheBuild)
{
    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();
    BuildProgress progress;
    const auto surfaces = BuildNucleusSurfaces(volume, s.Channel1, s.Channel1, 0.5, 1.2, &progress);
    EXPECT_EQ(progress.Total(), static_cast<int>(surfaces.Pieces.size()));
    EXPECT_EQ(progress.Done(), static_cast<int>(surfaces.Pieces.size()));
    BuildProgress cancelled;
    cancelled.Cancel();
    EXPECT_THROW(BuildNucleusSurfaces(volume, s.Channel1, s.Channel1, 0.5, 1.2, &cancelled), BuildCancelled);
    EXPECT_EQ(cancelled.Done(), 0);
}

struct SliderCase {
    int Position;
    double VolumeTop;
    double SurfaceOpacity;
};

class TransparencyTest : public ::testing::TestWithParam<SliderCase> { };

TEST_P(TransparencyTest, FadesVolumeOrSurfacesAndTurnsTheRampGreen)
{
    const SliderCase& c = GetParam();
    const Transparency t = TransparencyAt(c.Position);
    EXPECT_DOUBLE_EQ(t.VolumeFactor, c.VolumeTop);
    EXPECT_DOUBLE_EQ(t.SurfaceOpacity, c.SurfaceOpacity);

    const ViewStack s = MakeBoxStack();
    const LabelVolumeRef volume = s.Volume();
    VisualizationScene scene = BuildVisualizationScene(s.View(), &volume);
    ApplyTransparency(scene, c.Position);
    vtkVolumeProperty* property = scene.Volume->GetProperty();
    EXPECT_NEAR(property->GetScalarOpacity(0)->GetValue(255), c.VolumeTop, 1e-12);
    EXPECT_EQ(property->GetInterpolationType(), VTK_NEAREST_INTERPOLATION);
    EXPECT_EQ(ColourAt(property->GetRGBTransferFunction(0), 255), (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(ColourAt(property->GetRGBTransferFunction(0), 150), (std::array<double, 3>{0, 1, 0}));
    EXPECT_DOUBLE_EQ(scene.Surfaces->GetProperty()->GetOpacity(), c.SurfaceOpacity);
    EXPECT_EQ(scene.Renderer->GetActors()->GetNumberOfItems(), 1);
    EXPECT_EQ(scene.Renderer->GetVolumes()->GetNumberOfItems(), 1);
}

INSTANTIATE_TEST_SUITE_P(Positions, TransparencyTest,
                         ::testing::Values(SliderCase{-100, 0.0, 1.0}, SliderCase{-30, 0.7, 1.0},
                                           SliderCase{0, 1.0, 1.0}, SliderCase{1, 1.0, 0.99},
                                           SliderCase{100, 1.0, 0.0}),
                         [](const ::testing::TestParamInfo<SliderCase>& info) {
                             const int p = info.param.Position;
                             return (p < 0 ? "Minus" : "Plus") + std::to_string(std::abs(p));
                         });

} // namespace
} // namespace caryndel::views
