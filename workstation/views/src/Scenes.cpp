#include "caryndel/views/Scenes.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAppendPolyData.h>
#include <vtkCamera.h>
#include <vtkCellData.h>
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
#include <stdexcept>

namespace caryndel::views {
namespace {

struct RgbPoint {
    double Value, R, G, B;
};

// Channel 1: green shades running into yellow and red at the top.
constexpr RgbPoint GreenToRed[] = {{0, 0, 0.2, 0}, {10, 0, 0.3, 0}, {20, 0, 0.5, 0}, {68, 0, 0.8, 0},
                                   {120, 0, 1, 0}, {150, 1, 1, 0},  {255, 1, 0, 0}};
constexpr RgbPoint RedShades[] = {{0, 0.2, 0, 0}, {10, 0.3, 0, 0}, {20, 0.5, 0, 0}, {68, 0.8, 0, 0},
                                  {120, 1, 0, 0}, {150, 1, 0, 0},  {255, 1, 0, 0}};
constexpr RgbPoint PureGreen[] = {{0, 0, 0.2, 0}, {10, 0, 0.3, 0}, {20, 0, 0.5, 0}, {68, 0, 0.8, 0},
                                  {120, 0, 1, 0}, {150, 0, 1, 0},  {255, 0, 1, 0}};

template <size_t N> vtkSmartPointer<vtkColorTransferFunction> ColourFunction(const RgbPoint (&points)[N])
{
    auto function = vtkSmartPointer<vtkColorTransferFunction>::New();
    for (const RgbPoint& p : points)
        function->AddRGBPoint(p.Value, p.R, p.G, p.B);
    return function;
}

} // namespace

VolumeRamp RampFor(int channelCount, int renderedChannel)
{
    if (channelCount != 2)
        return VolumeRamp::OneChannel;
    return renderedChannel == 2 ? VolumeRamp::TwoChannelsSecond : VolumeRamp::TwoChannelsFirst;
}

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
            std::memcpy(out, slices[static_cast<size_t>(z)].ptr<uint8_t>(y), rowBytes);
            out += rowBytes;
        }
    return image;
}

vtkSmartPointer<vtkImageData> MakeReducedChannelImage(const SliceStack& slices, int width, int height, int depth,
                                                      double xySpacing, double zSpacing, int xyFactor, int zFactor)
{
    RequireSlices(slices, width, height, depth, "volume rendering");
    xyFactor = std::max(1, xyFactor);
    zFactor = std::max(1, zFactor);
    const int w = (width + xyFactor - 1) / xyFactor;
    const int h = (height + xyFactor - 1) / xyFactor;
    const int d = (depth + zFactor - 1) / zFactor;
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetOrigin((xyFactor - 1) * xySpacing / 2.0, (xyFactor - 1) * xySpacing / 2.0,
                     (zFactor - 1) * zSpacing / 2.0);
    image->SetSpacing(xySpacing * xyFactor, xySpacing * xyFactor, zSpacing * zFactor);
    image->SetDimensions(w, h, d);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    auto* out = static_cast<unsigned char*>(image->GetScalarPointer());
    std::memset(out, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(d));
    for (int z = 0; z < depth; ++z) {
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

vtkSmartPointer<vtkColorTransferFunction> MakeColourFunction(VolumeRamp ramp)
{
    return ramp == VolumeRamp::TwoChannelsSecond ? ColourFunction(RedShades) : ColourFunction(GreenToRed);
}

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

vtkSmartPointer<vtkVolumeProperty> MakeVolumeProperty(vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity)
{
    auto property = vtkSmartPointer<vtkVolumeProperty>::New();
    property->SetColor(colour);
    property->SetScalarOpacity(0, opacity);
    property->SetInterpolationTypeToNearest();
    return property;
}

vtkSmartPointer<vtkVolume> MakeVolume(vtkImageData* image, vtkVolumeProperty* property)
{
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

void ApplyViewCamera(vtkRenderer* renderer)
{
    renderer->ResetCamera();
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->Zoom(0.9);
    camera->Azimuth(170);
    camera->Elevation(360);
    camera->Roll(180);
}

vtkSmartPointer<vtkActor> MakeSurfaceActor(const SubVolume& sub, double isoLevel)
{
    vtkSmartPointer<vtkImageData> image = MakeImage(sub);
    auto contour = vtkSmartPointer<vtkContourFilter>::New();
    contour->SetInputData(image);
    contour->SetValue(0, isoLevel);
    // The normals filter below makes the normals the surface is drawn with,
    // and the mapper draws no scalars: the contour need not make either.
    contour->ComputeNormalsOff();
    contour->ComputeScalarsOff();
    auto smoother = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
    smoother->SetInputConnection(contour->GetOutputPort());
    smoother->SetNumberOfIterations(5);
    smoother->SetFeatureAngle(60);
    smoother->SetRelaxationFactor(0.3);
    smoother->FeatureEdgeSmoothingOn();
    smoother->SetConvergence(0.01);
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputConnection(smoother->GetOutputPort());
    normals->SetFeatureAngle(60);
    normals->Update();
    // The mapper keeps the finished surface only: the sub-volume and the
    // contour and smoothing steps' outputs go with their filters (with
    // thousands of nuclei they held most of a scene's memory).
    auto surface = vtkSmartPointer<vtkPolyData>::New();
    surface->ShallowCopy(normals->GetOutput());
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(surface);
    mapper->ScalarVisibilityOff();
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    return actor;
}

std::vector<PieceSurface> BuildPieceSurfaces(const LabelVolumeRef& volume, const SliceStack& statistics,
                                             const SliceStack& rendered, double xySpacing, double zSpacing,
                                             BuildProgress* progress)
{
    const std::vector<ObjectPiece> pieces = FindObjectPieces(volume, statistics);
    if (progress)
        progress->SetTotal(static_cast<int>(pieces.size()));
    std::vector<PieceSurface> surfaces(pieces.size());
    // Each piece's surface is a pipeline of its own: the pieces are shared
    // out among the processor's cores, each taking the next one left.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        try {
            for (size_t i = next++; i < pieces.size() && !stop; i = next++) {
                if (progress && progress->Cancelled())
                    break;
                const ObjectPiece& piece = pieces[i];
                PieceSurface& surface = surfaces[i];
                surface.Label = piece.Label;
                surface.Box = piece.Box;
                surface.IsoLevel = IsoLevel(piece);
                surface.Actor =
                    MakeSurfaceActor(PaddedSubVolume(volume, piece, rendered, xySpacing, zSpacing), surface.IsoLevel);
                NucleusColour(piece.Label, surface.Colour);
                surface.Actor->GetProperty()->SetColor(surface.Colour[0], surface.Colour[1], surface.Colour[2]);
                if (progress)
                    progress->Advance();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    const size_t helpers = std::min<size_t>(pieces.size() > 1 ? pieces.size() - 1 : 0,
                                            std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    if (progress)
        progress->Check();
    return surfaces;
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

void RequireVolumeMatches(const StackView& stack, const LabelVolumeRef& volume)
{
    volume.Require("3D view");
    if (volume.Width != stack.Info.Width || volume.Height != stack.Info.Height || volume.Depth != stack.Info.Depth)
        throw std::invalid_argument("3D view: the label volume does not match the stack's size");
}

} // namespace

vtkSmartPointer<vtkRenderer> BuildIsoSurfaceScene(const StackView& stack, const LabelVolumeRef& volume,
                                                  BuildProgress* progress)
{
    stack.Require();
    RequireVolumeMatches(stack, volume);
    auto renderer = vtkSmartPointer<vtkRenderer>::New();
    for (const PieceSurface& surface : BuildPieceSurfaces(volume, stack.Channel1Slices, stack.RenderedSlices(),
                                                          stack.Info.XYSpacing, stack.Info.ZSpacing, progress))
        renderer->AddActor(surface.Actor);
    ApplyViewCamera(renderer);
    renderer->SetBackground(1, 1, 1);
    return renderer;
}

namespace {

// Cells of the preview: about four voxels across in x and y, two in z; no
// fewer than a small stack needs to keep its objects apart, and no more than
// keep a large stack's preview quick to draw (Mesa draws in software: 128 x
// 128 x 32 cells gave about 300 000 triangles and 0.4 s a picture for 1400
// nuclei; at 1024 x 1024 x 64 with 5751 nuclei a step took 0.18 s with 64 x
// 64 x 16 cells and 0.07 s with 48 x 48 x 12).
constexpr int kPreviewXYVoxels = 4;
constexpr int kPreviewZVoxels = 2;
constexpr int kPreviewMinimumDivisions = 16;
constexpr int kPreviewMaximumXYDivisions = 48;
constexpr int kPreviewMaximumZDivisions = 12;
// The reduced volume drawn while the slider moves: about this many voxels
// across in x and y and deep in z at most.
constexpr int kPreviewVolumeXY = 256;
constexpr int kPreviewVolumeZ = 32;

int PreviewDivisions(int voxels, int voxelsPerCell, int maximum)
{
    return std::clamp(voxels / voxelsPerCell, kPreviewMinimumDivisions, maximum);
}

// The surfaces of every label merged, with each triangle in its label's
// colour, and clustered onto a coarse grid; an actor that is not yet in any
// renderer.
vtkSmartPointer<vtkActor> MakePreview(const std::vector<vtkSmartPointer<vtkActor>>& actors, const StackInfo& info)
{
    auto append = vtkSmartPointer<vtkAppendPolyData>::New();
    bool any = false;
    for (const auto& actor : actors) {
        if (!actor)
            continue;
        auto* surface = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInputDataObject(0, 0));
        if (surface == nullptr || surface->GetNumberOfCells() == 0)
            continue;
        auto coloured = vtkSmartPointer<vtkPolyData>::New();
        coloured->CopyStructure(surface);
        auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
        colours->SetName("Colours");
        colours->SetNumberOfComponents(3);
        colours->SetNumberOfTuples(surface->GetNumberOfCells());
        const double* rgb = actor->GetProperty()->GetColor();
        const unsigned char c[3] = {static_cast<unsigned char>(std::lround(rgb[0] * 255.0)),
                                    static_cast<unsigned char>(std::lround(rgb[1] * 255.0)),
                                    static_cast<unsigned char>(std::lround(rgb[2] * 255.0))};
        for (vtkIdType i = 0; i < surface->GetNumberOfCells(); ++i)
            colours->SetTypedTuple(i, c);
        coloured->GetCellData()->SetScalars(colours);
        append->AddInputData(coloured);
        any = true;
    }
    if (!any)
        return nullptr;
    auto cluster = vtkSmartPointer<vtkQuadricClustering>::New();
    cluster->SetInputConnection(append->GetOutputPort());
    cluster->SetNumberOfDivisions(PreviewDivisions(info.Width, kPreviewXYVoxels, kPreviewMaximumXYDivisions),
                                  PreviewDivisions(info.Height, kPreviewXYVoxels, kPreviewMaximumXYDivisions),
                                  PreviewDivisions(info.Depth, kPreviewZVoxels, kPreviewMaximumZDivisions));
    cluster->AutoAdjustNumberOfDivisionsOff();
    cluster->CopyCellDataOn();
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->SetInputConnection(cluster->GetOutputPort());
    normals->SetFeatureAngle(60);
    normals->Update();
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(normals->GetOutput());
    mapper->SetScalarModeToUseCellData();
    mapper->SetColorModeToDirectScalars();
    mapper->ScalarVisibilityOn();
    auto preview = vtkSmartPointer<vtkActor>::New();
    preview->SetMapper(mapper);
    return preview;
}

} // namespace

VisualizationScene BuildVisualizationScene(const StackView& stack, const LabelVolumeRef* volume,
                                           BuildProgress* progress)
{
    stack.Require();
    const StackInfo& info = stack.Info;
    const SliceStack& rendered = stack.RenderedSlices();
    VisualizationScene scene;
    scene.Renderer = vtkSmartPointer<vtkRenderer>::New();
    vtkSmartPointer<vtkImageData> image =
        MakeChannelImage(rendered, info.Width, info.Height, info.Depth, info.XYSpacing, info.ZSpacing);
    scene.Volume = MakeVolume(
        image, MakeVolumeProperty(MakeColourFunction(VolumeRamp::OneChannel), MakeSegmentOpacityFunction(0.8)));
    scene.Renderer->AddVolume(scene.Volume);
    const int xyFactor = (std::max(info.Width, info.Height) + kPreviewVolumeXY - 1) / kPreviewVolumeXY;
    const int zFactor = (info.Depth + kPreviewVolumeZ - 1) / kPreviewVolumeZ;
    if (xyFactor > 1 || zFactor > 1)
        scene.PreviewVolume = MakeVolume(MakeReducedChannelImage(rendered, info.Width, info.Height, info.Depth,
                                                                 info.XYSpacing, info.ZSpacing, xyFactor, zFactor),
                                         scene.Volume->GetProperty());
    if (volume) {
        RequireVolumeMatches(stack, *volume);
        scene.Actors.resize(static_cast<size_t>(volume->LabelCount));
        // The tool takes its statistics from the channel it renders.
        for (const PieceSurface& surface :
             BuildPieceSurfaces(*volume, rendered, rendered, info.XYSpacing, info.ZSpacing, progress)) {
            auto& actor = scene.Actors[static_cast<size_t>(surface.Label)];
            if (actor) {
                actor->SetMapper(surface.Actor->GetMapper());
            } else {
                actor = surface.Actor;
            }
            actor->GetProperty()->SetOpacity(1.0);
            scene.Renderer->AddActor(actor);
        }
        scene.Preview = MakePreview(scene.Actors, info);
    }
    scene.Renderer->SetBackground(0.5, 0.5, 0.5);
    return scene;
}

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
    if (!scene.StepProperty) {
        scene.StepOpacity = MakeSegmentOpacityFunction(t.VolumeFactor);
        scene.StepProperty = MakeVolumeProperty(MakePureGreenColourFunction(), scene.StepOpacity);
        scene.Volume->SetProperty(scene.StepProperty);
        if (scene.PreviewVolume)
            scene.PreviewVolume->SetProperty(scene.StepProperty);
    } else {
        scene.StepOpacity->RemoveAllPoints();
        scene.StepOpacity->AddSegment(10, 0.0, 255, t.VolumeFactor);
    }
    for (size_t label = 1; label < scene.Actors.size(); ++label)
        if (scene.Actors[label] && scene.Actors[label]->GetProperty()->GetOpacity() != t.SurfaceOpacity)
            scene.Actors[label]->GetProperty()->SetOpacity(t.SurfaceOpacity);
    if (scene.Preview)
        scene.Preview->GetProperty()->SetOpacity(t.SurfaceOpacity);
    scene.Renderer->ResetCameraClippingRange();
}

bool PreviewShown(const VisualizationScene& scene)
{
    if (!scene.Renderer)
        return false;
    if (scene.Preview && scene.Renderer->GetActors()->IsItemPresent(scene.Preview) != 0)
        return true;
    return scene.PreviewVolume && scene.Renderer->GetVolumes()->IsItemPresent(scene.PreviewVolume) != 0;
}

void ShowPreview(VisualizationScene& scene, bool on)
{
    if (!scene.Renderer || PreviewShown(scene) == on)
        return;
    if (scene.PreviewVolume && scene.Volume) {
        scene.Renderer->RemoveVolume(on ? scene.Volume : scene.PreviewVolume);
        scene.Renderer->AddVolume(on ? scene.PreviewVolume : scene.Volume);
    }
    if (!scene.Preview)
        return;
    for (size_t label = 1; label < scene.Actors.size(); ++label)
        if (scene.Actors[label])
            scene.Actors[label]->SetVisibility(!on);
    if (on)
        scene.Renderer->AddActor(scene.Preview);
    else
        scene.Renderer->RemoveActor(scene.Preview);
}

} // namespace caryndel::views
