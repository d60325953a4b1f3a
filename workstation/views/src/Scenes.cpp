#include "caryndel/views/Scenes.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkRenderWindow.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkVolumeCollection.h>
#include <vtkColorTransferFunction.h>
#include <vtkContourFilter.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkLight.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkQuadricClustering.h>
#include <vtkRenderer.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdexcept>

namespace caryndel::views {
namespace {

// One stop of a colour ramp: an 8-bit intensity and its colour, with components from 0 to 1.
struct RgbPoint {
    double Value, R, G, B;
};

// Channel 1: green shades running into yellow and red at the top.
constexpr RgbPoint GreenToRed[] = {{0, 0, 0.2, 0}, {10, 0, 0.3, 0}, {20, 0, 0.5, 0}, {68, 0, 0.8, 0},
                                   {120, 0, 1, 0}, {150, 1, 1, 0},  {255, 1, 0, 0}};
// Has the same stops as the green ramp but stays at full red from 120 upwards.
constexpr RgbPoint RedShades[] = {{0, 0.2, 0, 0}, {10, 0.3, 0, 0}, {20, 0.5, 0, 0}, {68, 0.8, 0, 0},
                                  {120, 1, 0, 0}, {150, 1, 0, 0},  {255, 1, 0, 0}};
// Matches GreenToRed up to 120 and then stays green where that one turns yellow and red.
constexpr RgbPoint PureGreen[] = {{0, 0, 0.2, 0}, {10, 0, 0.3, 0}, {20, 0, 0.5, 0}, {68, 0, 0.8, 0},
                                  {120, 0, 1, 0}, {150, 0, 1, 0},  {255, 0, 1, 0}};

// The array's length is deduced from the argument, so a ramp can gain stops without a count to
// keep in step. VTK interpolates between them.
template <size_t N> vtkSmartPointer<vtkColorTransferFunction> ColourFunction(const RgbPoint (&points)[N])
{
    auto function = vtkSmartPointer<vtkColorTransferFunction>::New();
    for (const RgbPoint& p : points)
        function->AddRGBPoint(p.Value, p.R, p.G, p.B);
    return function;
}

} // namespace

// The rendered channel matters just for two-channel stacks; other channel counts use the
// one-channel ramp.
VolumeRamp RampFor(int channelCount, int renderedChannel)
{
    if (channelCount != 2)
        return VolumeRamp::OneChannel;
    return renderedChannel == 2 ? VolumeRamp::TwoChannelsSecond : VolumeRamp::TwoChannelsFirst;
}

// Packs the sections into one block, row after row and section after section, which is the layout
// of VTK's image scalars.
vtkSmartPointer<vtkImageData> MakeChannelImage(const SliceStack& slices, int width, int height, int depth,
                                               double xySpacing, double zSpacing)
{
    RequireSlices(slices, width, height, depth, "volume rendering");
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetOrigin(0.0, 0.0, 0.0);
    image->SetSpacing(xySpacing, xySpacing, zSpacing);
    image->SetDimensions(width, height, depth);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* out = static_cast<unsigned char*>(image->GetScalarPointer());
    const size_t rowBytes = static_cast<size_t>(width);
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y) {
            // Copied by row because a cv::Mat may have padding between its rows, while the VTK
            // block has none.
            std::memcpy(out, slices[static_cast<size_t>(z)].ptr<uint8_t>(y), rowBytes);
            out += rowBytes;
        }
    return image;
}

// Shrinks the stack by keeping the brightest voxel of a block, so small bright objects stay
// visible where averaging would dim them. Factors below 1 are treated as 1.
vtkSmartPointer<vtkImageData> MakeReducedChannelImage(const SliceStack& slices, int width, int height, int depth,
                                                      double xySpacing, double zSpacing, int xyFactor, int zFactor)
{
    RequireSlices(slices, width, height, depth, "volume rendering");
    xyFactor = std::max(1, xyFactor);
    zFactor = std::max(1, zFactor);
    // Rounded up so that a partial block at the edge gets a cell: 1001 columns at factor 4 make
    // 251, and the last one covers a single column.
    const int w = (width + xyFactor - 1) / xyFactor;
    const int h = (height + xyFactor - 1) / xyFactor;
    const int d = (depth + zFactor - 1) / zFactor;
    auto image = vtkSmartPointer<vtkImageData>::New();
    // The first cell sits at the centre of its block. At factor 4 and spacing 0.5 the block's
    // voxels lie at 0, 0.5, 1 and 1.5, so the origin is 0.75, and the reduced volume lines up with
    // the full one.
    image->SetOrigin((xyFactor - 1) * xySpacing / 2.0, (xyFactor - 1) * xySpacing / 2.0,
                     (zFactor - 1) * zSpacing / 2.0);
    image->SetSpacing(xySpacing * xyFactor, xySpacing * xyFactor, zSpacing * zFactor);
    image->SetDimensions(w, h, d);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* out = static_cast<unsigned char*>(image->GetScalarPointer());
    // The loop below takes maxima against what is already in a cell, and newly allocated scalars
    // have no defined value.
    std::memset(out, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(d));
    for (int z = 0; z < depth; ++z) {
        // Sections sharing a block in z write to the same plane: at factor 2, sections 0 and 1
        // both go to plane 0.
        unsigned char* plane = out + static_cast<size_t>(z / zFactor) * static_cast<size_t>(w) * static_cast<size_t>(h);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = slices[static_cast<size_t>(z)].ptr<uint8_t>(y);
            unsigned char* target = plane + static_cast<size_t>(y / xyFactor) * static_cast<size_t>(w);
            for (int x = 0; x < width; ++x) {
                unsigned char& cell = target[x / xyFactor];
                cell = std::max(cell, row[x]);
            }
        }
    }
    return image;
}

// Data must hold exactly as many bytes as the three dimensions multiply to, because its own size
// decides how much is copied. PaddedSubVolume fills it that way.
vtkSmartPointer<vtkImageData> MakeImage(const SubVolume& sub)
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetOrigin(sub.Origin[0], sub.Origin[1], sub.Origin[2]);
    image->SetSpacing(sub.Spacing[0], sub.Spacing[1], sub.Spacing[2]);
    image->SetDimensions(sub.Dimensions[0], sub.Dimensions[1], sub.Dimensions[2]);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    if (!sub.Data.empty())
        std::memcpy(image->GetScalarPointer(), sub.Data.data(), sub.Data.size());
    return image;
}

// The one-channel ramp starts at 50 and climbs to 2, the two-channel ramps start at 20 and climb
// to 0.2. Halfway up, 152.5 gives 1 in the first and 137.5 gives 0.1 in the second. Intensities
// below the start are invisible.
vtkSmartPointer<vtkPiecewiseFunction> MakeOpacityFunction(VolumeRamp ramp)
{
    auto function = vtkSmartPointer<vtkPiecewiseFunction>::New();
    if (ramp == VolumeRamp::OneChannel) {
        function->AddPoint(50, 0.0);
        function->AddPoint(255, 2.0);
    } else {
        function->AddPoint(20, 0.0);
        function->AddPoint(255, 0.2);
    }
    return function;
}

// The single channel and the first of two share a colour ramp; just their opacity differs.
vtkSmartPointer<vtkColorTransferFunction> MakeColourFunction(VolumeRamp ramp)
{
    return ramp == VolumeRamp::TwoChannelsSecond ? ColourFunction(RedShades) : ColourFunction(GreenToRed);
}

// Rises in a straight line from 0 at intensity 10 to top at 255, so top sets the strength of the
// whole volume.
vtkSmartPointer<vtkPiecewiseFunction> MakeSegmentOpacityFunction(double top)
{
    auto function = vtkSmartPointer<vtkPiecewiseFunction>::New();
    function->AddSegment(10, 0.0, 255, top);
    return function;
}

vtkSmartPointer<vtkColorTransferFunction> MakePureGreenColourFunction()
{
    return ColourFunction(PureGreen);
}

// The property refers to the two function objects rather than copying them. ApplyTransparency uses
// this: it edits the opacity points and the volume follows.
vtkSmartPointer<vtkVolumeProperty> MakeVolumeProperty(vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity)
{
    auto property = vtkSmartPointer<vtkVolumeProperty>::New();
    property->SetColor(colour);
    property->SetScalarOpacity(0, opacity);
    // Nearest-neighbour sampling shows the measured voxels without blending adjacent ones.
    property->SetInterpolationTypeToNearest();
    return property;
}

vtkSmartPointer<vtkVolume> MakeVolume(vtkImageData* image, vtkVolumeProperty* property)
{
    // This mapper casts rays on the processor, so volume drawing does not hang on the graphics
    // hardware; it is also why a smaller volume helps during movement.
    auto mapper = vtkSmartPointer<vtkFixedPointVolumeRayCastMapper>::New();
    mapper->SetBlendModeToComposite();
    mapper->SetInputData(image);
    auto volume = vtkSmartPointer<vtkVolume>::New();
    volume->SetMapper(mapper);
    volume->SetProperty(property);
    return volume;
}

void AddVolumeLight(vtkRenderer* renderer)
{
    auto light = vtkSmartPointer<vtkLight>::New();
    light->SetColor(1, 1, 1);
    light->SetPosition(1000, 25, 25);
    light->SetFocalPoint(25, 25, 25);
    light->SetIntensity(0.5);
    renderer->AddLight(light);
}

// Call this after the props have been added: ResetCamera frames what the renderer holds at that
// moment. It also comes before the zoom, which widens the view a little and would lose that margin
// if the camera were reset afterwards.
void ApplyViewCamera(vtkRenderer* renderer)
{
    renderer->ResetCamera();
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->Zoom(0.9);
    camera->Azimuth(170);
    camera->Elevation(360);
    camera->Roll(180);
}

// Runs one piece through contouring, optional clustering, smoothing and normals. The filters are
// created anew for the call and share nothing with other calls, which lets BuildNucleusSurfaces
// run it on several threads.
vtkSmartPointer<vtkPolyData> MakePieceSurface(const SubVolume& sub, double isoLevel, bool reduced)
{
    vtkSmartPointer<vtkImageData> image = MakeImage(sub);
    auto contour = vtkSmartPointer<vtkContourFilter>::New();
    contour->SetInputData(image);
    contour->SetValue(0, isoLevel);
    // The normals filter below makes the normals the surface is drawn with,
    // and the surfaces are coloured per label: the contour need not make either.
    contour->ComputeNormalsOff();
    contour->ComputeScalarsOff();
    auto smoother = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
    vtkSmartPointer<vtkQuadricClustering> cluster;
    if (reduced) {
        // Cells twice the voxel across in x and y and never thinner than a
        // section; the smoothing then evens out the clustered facets.
        const double cell = std::max(2.0 * sub.Spacing[0], sub.Spacing[2]);
        // Divides the physical length of an axis by the cell size, rounding up and giving at least
        // one. With spacing 0.5 on all axes the cell is 1, so 20 voxels make 10 divisions.
        const auto divisions = [&](int axis) {
            return std::max(1, static_cast<int>(std::ceil(sub.Dimensions[axis] * sub.Spacing[axis] / cell)));
        };
        cluster = vtkSmartPointer<vtkQuadricClustering>::New();
        cluster->SetInputConnection(contour->GetOutputPort());
        cluster->SetNumberOfDivisions(divisions(0), divisions(1), divisions(2));
        // Keeps the filter from lowering the divisions on its own for small inputs, so the cell
        // size stays as computed.
        cluster->AutoAdjustNumberOfDivisionsOff();
        smoother->SetInputConnection(cluster->GetOutputPort());
    } else {
        smoother->SetInputConnection(contour->GetOutputPort());
    }
    smoother->SetNumberOfIterations(5);
    smoother->SetFeatureAngle(60);
    smoother->SetRelaxationFactor(0.3);
    smoother->FeatureEdgeSmoothingOn();
    smoother->SetConvergence(0.01);
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputConnection(smoother->GetOutputPort());
    normals->SetFeatureAngle(60);
    // Nothing has been computed up to here; this call pulls the data through the whole chain.
    normals->Update();
    // Only the finished surface is kept: the sub-volume and the contour and
    // smoothing steps' outputs go with their filters.
    auto surface = vtkSmartPointer<vtkPolyData>::New();
    surface->ShallowCopy(normals->GetOutput());
    return surface;
}

namespace {

// The surface clustered onto a grid of the given cells (VTK's quadric
// clustering, cell colours carried along when asked), with normals of its own.
vtkSmartPointer<vtkPolyData> Clustered(vtkPolyData* surface, int xDivisions, int yDivisions, int zDivisions,
                                       bool cellColours)
{
    auto cluster = vtkSmartPointer<vtkQuadricClustering>::New();
    cluster->SetInputData(surface);
    // A division count of zero or less is raised to one.
    cluster->SetNumberOfDivisions(std::max(1, xDivisions), std::max(1, yDivisions), std::max(1, zDivisions));
    cluster->AutoAdjustNumberOfDivisionsOff();
    // The merged mesh stores its colours per cell, so they would be lost in the clustering unless
    // copied along.
    if (cellColours)
        cluster->CopyCellDataOn();
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputConnection(cluster->GetOutputPort());
    normals->SetFeatureAngle(60);
    normals->Update();
    auto coarse = vtkSmartPointer<vtkPolyData>::New();
    coarse->ShallowCopy(normals->GetOutput());
    return coarse;
}

} // namespace

vtkSmartPointer<vtkPolyData> MakeCoarsePieceSurface(vtkPolyData* surface)
{
    if (surface == nullptr || surface->GetNumberOfCells() == 0)
        return nullptr;
    return Clustered(surface, kCoarsePieceDivisions[0], kCoarsePieceDivisions[1], kCoarsePieceDivisions[2], false);
}

namespace {

// Gives freed memory back to the system: the pieces' surfaces are freed one
// by one as they are copied into the merged mesh, and without this the
// process would hold both at the end.
void ReturnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Copies every piece's surface into the merged mesh's arrays, in order, and
// lets each go once copied. Index is the integer type of the cell array.
template <typename IndexArray>
vtkSmartPointer<vtkCellArray> MergeInto(std::vector<vtkSmartPointer<vtkPolyData>>& surfaces,
                                        std::vector<PieceSurface>& pieces, vtkIdType cellCount,
                                        vtkIdType connectivitySize, vtkFloatArray* points, vtkFloatArray* normals,
                                        vtkUnsignedCharArray* colours)
{
    using Index = typename IndexArray::ValueType;
    auto offsets = vtkSmartPointer<IndexArray>::New();
    // Cell i runs from offsets[i] to offsets[i + 1], so one extra entry closes the last cell: two
    // triangles need offsets 0, 3, 6.
    offsets->SetNumberOfValues(cellCount + 1);
    auto connectivity = vtkSmartPointer<IndexArray>::New();
    connectivity->SetNumberOfValues(connectivitySize);
    // These pointers advance through arrays already sized by MergeSurfaces. The counts passed in
    // must match the surfaces exactly, since nothing here checks for the end.
    Index* offset = offsets->GetPointer(0);
    Index* id = connectivity->GetPointer(0);
    float* point = points->GetPointer(0);
    float* normal = normals->GetPointer(0);
    unsigned char* colour = colours->GetPointer(0);
    vtkIdType firstPoint = 0;
    vtkIdType cell = 0;
    Index written = 0;
    for (size_t i = 0; i < surfaces.size(); ++i) {
        PieceSurface& piece = pieces[i];
        // Set before the surface is looked at, so a null or empty one still gets a valid start and
        // a CellCount of 0. The two vectors must have the same order and length.
        piece.FirstCell = cell;
        vtkPolyData* surface = surfaces[i];
        if (surface != nullptr && surface->GetNumberOfPoints() > 0) {
            const vtkIdType n = surface->GetNumberOfPoints();
            // Null when the points are not stored as float; the copy then goes through GetPoint
            // and narrows its doubles.
            auto* from = vtkFloatArray::FastDownCast(surface->GetPoints()->GetData());
            for (vtkIdType p = 0; p < n; ++p)
                for (int c = 0; c < 3; ++c)
                    point[3 * p + c] =
                        from ? from->GetTypedComponent(p, c) : static_cast<float>(surface->GetPoints()->GetPoint(p)[c]);
            vtkDataArray* pieceNormals = surface->GetPointData()->GetNormals();
            // A surface without normals gets zeros, which keeps the normals in step with the
            // points.
            for (vtkIdType p = 0; p < n; ++p)
                for (int c = 0; c < 3; ++c)
                    normal[3 * p + c] = pieceNormals ? static_cast<float>(pieceNormals->GetComponent(p, c)) : 0.0f;
            point += 3 * n;
            normal += 3 * n;
            // Components are rounded to bytes: the grey 0.5 becomes 127.5 and then 128.
            const unsigned char rgb[3] = {static_cast<unsigned char>(std::lround(piece.Colour[0] * 255.0)),
                                          static_cast<unsigned char>(std::lround(piece.Colour[1] * 255.0)),
                                          static_cast<unsigned char>(std::lround(piece.Colour[2] * 255.0))};
            // NewIterator hands over a reference that the caller must release, and
            // TakeSmartPointer adopts it without adding another.
            auto cells = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
            for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell()) {
                vtkIdType size = 0;
                const vtkIdType* ids = nullptr;
                cells->GetCurrentCell(size, ids);
                *offset++ = written;
                // Point ids restart at 0 in a surface, so they are shifted by the points already
                // copied: after a piece with 100 points, id 0 of the next one becomes 100.
                for (vtkIdType k = 0; k < size; ++k)
                    *id++ = static_cast<Index>(firstPoint + ids[k]);
                written += static_cast<Index>(size);
                std::memcpy(colour, rgb, 3);
                colour += 3;
                ++cell;
            }
            firstPoint += n;
        }
        piece.CellCount = cell - piece.FirstCell;
        // Dropping the surface right after its copy keeps the peak below two full sets of
        // geometry.
        surfaces[i] = nullptr;
        // Trimming the heap costs time, so it is done after 512 pieces (i = 511, 1023 and so on)
        // and once more at the end.
        if (i % 512 == 511)
            ReturnFreedMemory();
    }
    *offset = written;
    ReturnFreedMemory();
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    polys->SetData(offsets, connectivity);
    return polys;
}

// One mesh of every piece's surface (see NucleusSurfaces).
vtkSmartPointer<vtkPolyData> MergeSurfaces(std::vector<vtkSmartPointer<vtkPolyData>>& surfaces,
                                           std::vector<PieceSurface>& pieces)
{
    // A first pass adds up the sizes so that the arrays are allocated once at their final length.
    // The surfaces vector holds nulls afterwards, and the pieces have their cell ranges.
    vtkIdType pointCount = 0, cellCount = 0, connectivitySize = 0;
    for (const auto& surface : surfaces)
        if (surface) {
            pointCount += surface->GetNumberOfPoints();
            cellCount += surface->GetPolys()->GetNumberOfCells();
            connectivitySize += surface->GetPolys()->GetNumberOfConnectivityIds();
        }
    auto points = vtkSmartPointer<vtkFloatArray>::New();
    points->SetNumberOfComponents(3);
    points->SetNumberOfTuples(pointCount);
    auto normals = vtkSmartPointer<vtkFloatArray>::New();
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(pointCount);
    auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours->SetName(kSurfaceColours);
    colours->SetNumberOfComponents(3);
    colours->SetNumberOfTuples(cellCount);
    // 32-bit indices halve the cell array whenever they can hold its numbers.
    constexpr vtkIdType narrowLimit = std::numeric_limits<vtkTypeInt32>::max();
    // Both numbers have to fit: the connectivity holds point ids, and the offsets run up to the
    // connectivity's size.
    vtkSmartPointer<vtkCellArray> polys =
        connectivitySize < narrowLimit && pointCount < narrowLimit
            ? MergeInto<vtkTypeInt32Array>(surfaces, pieces, cellCount, connectivitySize, points, normals, colours)
            : MergeInto<vtkTypeInt64Array>(surfaces, pieces, cellCount, connectivitySize, points, normals, colours);
    auto mesh = vtkSmartPointer<vtkPolyData>::New();
    auto meshPoints = vtkSmartPointer<vtkPoints>::New();
    meshPoints->SetData(points);
    mesh->SetPoints(meshPoints);
    mesh->SetPolys(polys);
    // Normals belong to points and colours to cells, so a triangle has one flat colour but smooth
    // shading.
    mesh->GetPointData()->SetNormals(normals);
    mesh->GetCellData()->SetScalars(colours);
    return mesh;
}

} // namespace

// Finds the pieces, contours them on several threads and merges the results in the pieces' order,
// so the mesh does not depend on which thread finished first. The statistics sections decide the
// contour level and the rendered sections supply the intensities that are contoured; callers may
// pass the same stack for both.
NucleusSurfaces BuildNucleusSurfaces(const LabelVolumeRef& volume, const SliceStack& statistics,
                                     const SliceStack& rendered, double xySpacing, double zSpacing,
                                     BuildProgress* progress, SurfaceDetail detail, bool coarseCopy)
{
    const std::vector<ObjectPiece> pieces = FindObjectPieces(volume, statistics);
    if (progress)
        progress->SetTotal(static_cast<int>(pieces.size()));
    int64_t voxels = 0;
    for (const ObjectPiece& piece : pieces)
        voxels += piece.Count;
    // Automatic detail looks at the voxels of all pieces together, so one build does not mix fine
    // and reduced surfaces.
    const bool reduced =
        detail == SurfaceDetail::Reduced || (detail == SurfaceDetail::Automatic && voxels > kReducedDetailVoxels);
    // What an earlier step (the segmentation) freed is given back before the
    // surfaces take their share.
    ReturnFreedMemory();
    NucleusSurfaces result;
    // Sized before the threads start: workers write to their own elements, and the vectors must
    // not move in memory meanwhile.
    result.Pieces.resize(pieces.size());
    std::vector<vtkSmartPointer<vtkPolyData>> surfaces(pieces.size());
    std::vector<vtkSmartPointer<vtkPolyData>> coarse(pieces.size());
    // Each piece's surface is a pipeline of its own: the pieces are shared
    // out among the processor's cores, each taking the next one left.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        try {
            // The atomic counter hands an index to a single worker, so the element writes need no
            // lock. The stop flag ends the other loops once one worker has failed.
            for (size_t i = next++; i < pieces.size() && !stop; i = next++) {
                // Reached from several threads at once, as is Advance below, so the progress
                // object has to cope with concurrent calls.
                if (progress && progress->Cancelled())
                    break;
                const ObjectPiece& piece = pieces[i];
                PieceSurface& surface = result.Pieces[i];
                surface.Label = piece.Label;
                surface.Box = piece.Box;
                surface.IsoLevel = IsoLevel(piece);
                NucleusColour(piece.Label, surface.Colour);
                surfaces[i] = MakePieceSurface(PaddedSubVolume(volume, piece, rendered, xySpacing, zSpacing),
                                               surface.IsoLevel, reduced);
                if (coarseCopy)
                    coarse[i] = MakeCoarsePieceSurface(surfaces[i]);
                if (progress)
                    progress->Advance();
            }
        } catch (...) {
            // An exception leaving a std::thread would end the program, so the first one is stored
            // under the lock and later ones are dropped.
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    // The calling thread works too, hence one helper fewer than pieces or cores: 100 pieces on 8
    // cores get 7 helpers, 3 pieces get 2. An unknown core count is reported as 0 and gives no
    // helpers.
    const size_t helpers = std::min<size_t>(pieces.size() > 1 ? pieces.size() - 1 : 0,
                                            std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    // Joining comes before the rethrow, because destroying a thread that is still joinable ends
    // the program and the workers use this function's locals.
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    // A cancelled build can arrive here with pieces not yet contoured, so this is asked before the
    // merge.
    if (progress)
        progress->Check();
    result.Mesh = MergeSurfaces(surfaces, result.Pieces);
    if (!coarseCopy)
        return result;
    // The merge writes FirstCell and CellCount, so the coarse one works on a copy of the records.
    // Its ranges are then carried over into the separate coarse fields, leaving the full mesh's
    // ranges intact.
    std::vector<PieceSurface> coarsePieces = result.Pieces;
    result.Coarse = MergeSurfaces(coarse, coarsePieces);
    for (size_t i = 0; i < pieces.size(); ++i) {
        result.Pieces[i].CoarseFirstCell = coarsePieces[i].FirstCell;
        result.Pieces[i].CoarseCellCount = coarsePieces[i].CellCount;
    }
    return result;
}

// Expects a mesh whose cell scalars are colours, as MergeSurfaces makes it.
vtkSmartPointer<vtkActor> MakeSurfacesActor(vtkPolyData* mesh)
{
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(mesh);
    mapper->SetScalarModeToUseCellData();
    // The bytes are used as red, green and blue directly, without passing through a lookup table.
    mapper->SetColorModeToDirectScalars();
    mapper->ScalarVisibilityOn();
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    return actor;
}

// Clusters the whole mesh onto one grid, unlike MakeCoarsePieceSurface, which gives a piece its
// own. A null or empty mesh gives no actor.
vtkSmartPointer<vtkActor> MakeCoarseSurfacesActor(vtkPolyData* mesh, int xDivisions, int yDivisions, int zDivisions)
{
    if (mesh == nullptr || mesh->GetNumberOfCells() == 0)
        return nullptr;
    // The clustering reads the mesh through a shallow copy without its
    // normals (the coarse mesh gets normals of its own).
    auto input = vtkSmartPointer<vtkPolyData>::New();
    input->SetPoints(mesh->GetPoints());
    input->SetPolys(mesh->GetPolys());
    input->GetCellData()->SetScalars(mesh->GetCellData()->GetScalars());
    return MakeSurfacesActor(Clustered(input, xDivisions, yDivisions, zDivisions, true));
}

vtkSmartPointer<vtkRenderer> BuildVolumeRenderingScene(const StackView& stack)
{
    stack.Require();
    const StackInfo& info = stack.Info;
    auto renderer = vtkSmartPointer<vtkRenderer>::New();
    vtkSmartPointer<vtkImageData> image =
        MakeChannelImage(stack.RenderedSlices(), info.Width, info.Height, info.Depth, info.XYSpacing, info.ZSpacing);
    const VolumeRamp ramp = RampFor(info.ChannelCount, stack.RenderedChannel());
    vtkSmartPointer<vtkVolumeProperty> property =
        MakeVolumeProperty(MakeColourFunction(ramp), MakeOpacityFunction(ramp));
    renderer->AddVolume(MakeVolume(image, property));
    AddVolumeLight(renderer);
    ApplyViewCamera(renderer);
    renderer->SetBackground(1, 1, 1);
    return renderer;
}

namespace {

// Compares sizes in voxels; the surfaces would otherwise be cut from sections they do not belong
// to.
void RequireVolumeMatches(const StackView& stack, const LabelVolumeRef& volume)
{
    volume.Require("3D view");
    if (volume.Width != stack.Info.Width || volume.Height != stack.Info.Height || volume.Depth != stack.Info.Depth)
        throw std::invalid_argument("3D view: the label volume does not match the stack's size");
}

} // namespace

namespace {

// Cells of the tool's preview: about four voxels across in x and y, two in
// z; no fewer than a small stack needs to keep its objects apart, and no more
// than keep a large stack's preview quick to draw (Mesa draws in software:
// 128 x 128 x 32 cells gave about 300 000 triangles and 0.4 s a picture for
// 1400 nuclei; at 1024 x 1024 x 64 with 5751 nuclei a slider step took 0.18 s
// with 64 x 64 x 16 cells and 0.07 s with 48 x 48 x 12). The iso-surface view
// draws its surfaces alone and stands in with every piece clustered on its
// own (NucleusSurfaces::Coarse).
constexpr int kPreviewXYVoxels = 4;
constexpr int kPreviewZVoxels = 2;
constexpr int kPreviewMinimumDivisions = 16;
constexpr int kToolPreviewMaximumXY = 48;
constexpr int kToolPreviewMaximumZ = 12;
// The reduced volume drawn while the slider moves: about this many voxels
// across in x and y and deep in z at most.
constexpr int kPreviewVolumeXY = 256;
constexpr int kPreviewVolumeZ = 32;

int PreviewDivisions(int voxels, int voxelsPerCell, int maximum)
{
    return std::clamp(voxels / voxelsPerCell, kPreviewMinimumDivisions, maximum);
}

vtkSmartPointer<vtkActor> MakePreview(vtkPolyData* mesh, const StackInfo& info, int maximumXY, int maximumZ)
{
    return MakeCoarseSurfacesActor(mesh, PreviewDivisions(info.Width, kPreviewXYVoxels, maximumXY),
                                   PreviewDivisions(info.Height, kPreviewXYVoxels, maximumXY),
                                   PreviewDivisions(info.Depth, kPreviewZVoxels, maximumZ));
}

} // namespace

// Contour levels come from channel 1 even when the other channel is the one rendered. The preview
// actor is made here but not added to the renderer; ShowPreview does that when it is wanted.
IsoSurfaceScene BuildIsoSurfaceScene(const StackView& stack, const LabelVolumeRef& volume, BuildProgress* progress)
{
    stack.Require();
    RequireVolumeMatches(stack, volume);
    NucleusSurfaces surfaces = BuildNucleusSurfaces(volume, stack.Channel1Slices, stack.RenderedSlices(),
                                                    stack.Info.XYSpacing, stack.Info.ZSpacing, progress);
    IsoSurfaceScene scene;
    scene.Renderer = vtkSmartPointer<vtkRenderer>::New();
    scene.Surfaces = MakeSurfacesActor(surfaces.Mesh);
    scene.Preview = MakeSurfacesActor(surfaces.Coarse);
    scene.Pieces = std::move(surfaces.Pieces);
    scene.Renderer->AddActor(scene.Surfaces);
    ApplyViewCamera(scene.Renderer);
    scene.Renderer->SetBackground(1, 1, 1);
    return scene;
}

// The label volume is optional: without one the scene holds the channel's volume alone, and the
// surface, preview and piece members are left as they were constructed. The camera is not touched
// here.
VisualizationScene BuildVisualizationScene(const StackView& stack, const LabelVolumeRef* volume,
                                           BuildProgress* progress)
{
    stack.Require();
    const StackInfo& info = stack.Info;
    const SliceStack& rendered = stack.RenderedSlices();
    if (volume)
        RequireVolumeMatches(stack, *volume);
    VisualizationScene scene;
    scene.Renderer = vtkSmartPointer<vtkRenderer>::New();
    vtkSmartPointer<vtkImageData> image =
        MakeChannelImage(rendered, info.Width, info.Height, info.Depth, info.XYSpacing, info.ZSpacing);
    scene.Volume = MakeVolume(
        image, MakeVolumeProperty(MakeColourFunction(VolumeRamp::OneChannel), MakeSegmentOpacityFunction(0.8)));
    scene.Renderer->AddVolume(scene.Volume);
    // Rounded up so that the longer side ends at 256 cells or fewer: 1024 gives factor 4, 1025
    // gives 5. In z, 50 sections give factor 2.
    const int xyFactor = (std::max(info.Width, info.Height) + kPreviewVolumeXY - 1) / kPreviewVolumeXY;
    const int zFactor = (info.Depth + kPreviewVolumeZ - 1) / kPreviewVolumeZ;
    // When both factors are 1 a reduced volume would equal the full one, so none is made and the
    // full one is drawn throughout. Otherwise the two share one property and look alike.
    if (xyFactor > 1 || zFactor > 1)
        scene.PreviewVolume = MakeVolume(MakeReducedChannelImage(rendered, info.Width, info.Height, info.Depth,
                                                                 info.XYSpacing, info.ZSpacing, xyFactor, zFactor),
                                         scene.Volume->GetProperty());
    if (volume) {
        // The tool takes its statistics from the channel it renders.
        // The tool turns with its own preview of the whole mesh: no blobs.
        NucleusSurfaces surfaces = BuildNucleusSurfaces(*volume, rendered, rendered, info.XYSpacing, info.ZSpacing,
                                                        progress, SurfaceDetail::Automatic, false);
        scene.Surfaces = MakeSurfacesActor(surfaces.Mesh);
        scene.Surfaces->GetProperty()->SetOpacity(1.0);
        scene.Renderer->AddActor(scene.Surfaces);
        scene.Preview = MakePreview(surfaces.Mesh, info, kToolPreviewMaximumXY, kToolPreviewMaximumZ);
        scene.Pieces = std::move(surfaces.Pieces);
    }
    scene.Renderer->SetBackground(0.5, 0.5, 0.5);
    return scene;
}

// The slider runs from -100 to 100 and fades one side at a time: -40 gives the volume factor 0.6,
// and 25 gives the surfaces an opacity of 0.75. At 0 both keep their defaults. Positions are not
// clamped, so the caller must stay within the range.
Transparency TransparencyAt(int position)
{
    Transparency t;
    if (position < 0)
        t.VolumeFactor = (position + 100) / 100.0;
    else if (position > 0)
        t.SurfaceOpacity = (100 - position) / 100.0;
    return t;
}

void ApplyTransparency(VisualizationScene& scene, int position)
{
    if (!scene.Renderer || !scene.Volume)
        return;
    const Transparency t = TransparencyAt(position);
    // The first step replaces the scene's original property with a pure green one of its own, so
    // the yellow and red tones do not return, not even at position 0.
    if (!scene.StepProperty) {
        scene.StepOpacity = MakeSegmentOpacityFunction(t.VolumeFactor);
        scene.StepProperty = MakeVolumeProperty(MakePureGreenColourFunction(), scene.StepOpacity);
        scene.Volume->SetProperty(scene.StepProperty);
        if (scene.PreviewVolume)
            scene.PreviewVolume->SetProperty(scene.StepProperty);
    } else {
        // Both volumes refer to the property that uses this function, so changing its points
        // updates them together.
        scene.StepOpacity->RemoveAllPoints();
        scene.StepOpacity->AddSegment(10, 0.0, 255, t.VolumeFactor);
    }
    // The full surfaces and their preview get the same opacity, so swapping them does not make the
    // picture jump.
    if (scene.Surfaces)
        scene.Surfaces->GetProperty()->SetOpacity(t.SurfaceOpacity);
    if (scene.Preview)
        scene.Preview->GetProperty()->SetOpacity(t.SurfaceOpacity);
    scene.Renderer->ResetCameraClippingRange();
}

namespace {

// What stands in for what while a window moves; the renderer is the one
// they are drawn by.
struct StandIns {
    // Hidden through its visibility while the preview shows, whereas the full volume is taken out
    // of the renderer.
    vtkSmartPointer<vtkProp3D> Full;
    vtkSmartPointer<vtkActor> Preview;
    vtkSmartPointer<vtkVolume> Volume;
    vtkSmartPointer<vtkVolume> PreviewVolume;
};

StandIns StandInsOf(const VisualizationScene& scene)
{
    return {scene.Surfaces, scene.Preview, scene.Volume, scene.PreviewVolume};
}

// This scene has no volumes; the nulls make ShowPreview skip that part.
StandIns StandInsOf(const IsoSurfaceScene& scene)
{
    return {scene.Surfaces, scene.Preview, nullptr, nullptr};
}

// The answer is read from the renderer's own collections instead of a flag, so it cannot drift
// from what is being drawn.
bool PreviewShown(vtkRenderer* renderer, const StandIns& s)
{
    if (renderer == nullptr)
        return false;
    if (s.Preview && renderer->GetActors()->IsItemPresent(s.Preview) != 0)
        return true;
    return s.PreviewVolume && renderer->GetVolumes()->IsItemPresent(s.PreviewVolume) != 0;
}

void ShowPreview(vtkRenderer* renderer, const StandIns& s, bool on)
{
    // Asking for the state already in place does nothing. The observer runs before a drawing and
    // depends on this to avoid repeated swaps.
    if (renderer == nullptr || PreviewShown(renderer, s) == on)
        return;
    // The swap needs both volumes; a small stack has no reduced one and keeps the full volume in
    // place.
    if (s.PreviewVolume && s.Volume) {
        renderer->RemoveVolume(on ? s.Volume : s.PreviewVolume);
        renderer->AddVolume(on ? s.PreviewVolume : s.Volume);
    }
    if (!s.Preview)
        return;
    if (s.Full)
        s.Full->SetVisibility(!on);
    if (on)
        renderer->AddActor(s.Preview);
    else
        renderer->RemoveActor(s.Preview);
}

// Called by a renderer before it draws: previews while its window moves.
class PreviewSwitch : public vtkCommand {
public:
    // VTK objects start with a reference count of one, which vtkSmartPointer's New takes over.
    static PreviewSwitch* New() { return new PreviewSwitch; }
    StandIns Props;

    void Execute(vtkObject* caller, unsigned long, void*) override
    {
        auto* renderer = vtkRenderer::SafeDownCast(caller);
        if (renderer == nullptr || renderer->GetRenderWindow() == nullptr)
            return;
        // VTK's interactor raises the desired update rate during a drag and lowers it afterwards,
        // so the rate tells movement from rest. As this runs at the start of a render, the swap
        // already shows in that same picture.
        ShowPreview(renderer, Props, renderer->GetRenderWindow()->GetDesiredUpdateRate() >= kMovingUpdateRate);
    }
};

void SwitchPreviewWhileMoving(vtkRenderer* renderer, const StandIns& props)
{
    if (renderer == nullptr || (!props.Preview && !props.PreviewVolume))
        return;
    auto command = vtkSmartPointer<PreviewSwitch>::New();
    // The command keeps its own references to the props. They stay alive as long as the observer,
    // but props put into the scene later are not seen by it.
    command->Props = props;
    // The renderer keeps a reference to the command, so it survives the end of this function. A
    // second call would add a second observer.
    renderer->AddObserver(vtkCommand::StartEvent, command);
}

} // namespace

bool PreviewShown(const VisualizationScene& scene)
{
    return PreviewShown(scene.Renderer, StandInsOf(scene));
}

void ShowPreview(VisualizationScene& scene, bool on)
{
    ShowPreview(scene.Renderer, StandInsOf(scene), on);
}

bool PreviewShown(const IsoSurfaceScene& scene)
{
    return PreviewShown(scene.Renderer, StandInsOf(scene));
}

void ShowPreview(IsoSurfaceScene& scene, bool on)
{
    ShowPreview(scene.Renderer, StandInsOf(scene), on);
}

// Call this once the scene is fully built, since its props are copied into the observer at this
// point.
void SwitchPreviewWhileMoving(const VisualizationScene& scene)
{
    SwitchPreviewWhileMoving(scene.Renderer, StandInsOf(scene));
}

void SwitchPreviewWhileMoving(const IsoSurfaceScene& scene)
{
    SwitchPreviewWhileMoving(scene.Renderer, StandInsOf(scene));
}

} // namespace caryndel::views
