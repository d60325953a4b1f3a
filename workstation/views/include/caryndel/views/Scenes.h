#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/views/BuildProgress.h"
#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/ViewInput.h"

#include <vtkActor.h>
#include <vtkPolyData.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <cstdint>
#include <vector>

class vtkColorTransferFunction;
class vtkImageData;

namespace caryndel::views {

// Building the 3D scenes; nothing here needs a window or OpenGL.

// The colour and opacity ramps of a rendered volume.
enum class VolumeRamp {
    OneChannel, // green running to yellow and red; opacity (50, 0) ... (255, 2)
    TwoChannelsFirst, // the same colours; opacity (20, 0) ... (255, 0.2)
    TwoChannelsSecond, // shades of red; opacity (20, 0) ... (255, 0.2)
};
VolumeRamp RampFor(int channelCount, int renderedChannel);

// One section per z as an unsigned-char image: origin 0, spacing (xy, xy, z),
// dimensions (Width, Height, Depth), x fastest.
vtkSmartPointer<vtkImageData> MakeChannelImage(const SliceStack& slices, int width, int height, int depth,
                                               double xySpacing, double zSpacing);
vtkSmartPointer<vtkImageData> MakeImage(const SubVolume& sub);
// The same volume reduced by whole factors: each voxel is the maximum of a
// block of xyFactor x xyFactor x zFactor voxels (bright nuclei stay bright),
// placed at the block's centre.
vtkSmartPointer<vtkImageData> MakeReducedChannelImage(const SliceStack& slices, int width, int height, int depth,
                                                      double xySpacing, double zSpacing, int xyFactor, int zFactor);

vtkSmartPointer<vtkPiecewiseFunction> MakeOpacityFunction(VolumeRamp ramp);
// The green ramp of channel 1 (topping out in yellow and red) or the red ramp
// of channel 2.
vtkSmartPointer<vtkColorTransferFunction> MakeColourFunction(VolumeRamp ramp);

// Visualization tool: one opacity segment from (10, 0) to (255, top), and the
// pure green ramp it switches to once the transparency slider moves.
vtkSmartPointer<vtkPiecewiseFunction> MakeSegmentOpacityFunction(double top);
vtkSmartPointer<vtkColorTransferFunction> MakePureGreenColourFunction();

// Colour and opacity (component 0) with nearest-neighbour interpolation.
vtkSmartPointer<vtkVolumeProperty> MakeVolumeProperty(vtkColorTransferFunction* colour, vtkPiecewiseFunction* opacity);
// A CPU ray-cast volume (composite blending) of image with property.
vtkSmartPointer<vtkVolume> MakeVolume(vtkImageData* image, vtkVolumeProperty* property);

// The white light of the volume rendering: position (1000, 25, 25), focal
// point (25, 25, 25), intensity 0.5.
void AddVolumeLight(vtkRenderer* renderer);
// Resets the camera to the scene, then Zoom 0.9, Azimuth 170, Elevation 360,
// Roll 180, in this order.
void ApplyViewCamera(vtkRenderer* renderer);

// The surface of one object piece: contour of the padded sub-volume at the
// piece's iso level -> smoothing (5 iterations, feature angle 60, relaxation
// 0.3, feature-edge smoothing, convergence 0.01) -> normals (feature angle
// 60). reduced: the contour is clustered onto cells twice the voxel across in
// x and y and at least a section thick before it is smoothed (about a third
// of the triangles). Only the finished surface is kept (float points,
// their normals, triangles); the sub-volume and the steps' outputs are gone.
vtkSmartPointer<vtkPolyData> MakePieceSurface(const SubVolume& sub, double isoLevel, bool reduced = false);

// A piece's surface clustered onto kCoarsePieceDivisions cells over its own
// bounds, with normals: a small closed blob (about 30 triangles) where the
// nucleus lies. Null for a surface without triangles.
inline constexpr int kCoarsePieceDivisions[3] = {3, 3, 2};
vtkSmartPointer<vtkPolyData> MakeCoarsePieceSurface(vtkPolyData* surface);

// How finely BuildNucleusSurfaces keeps the surfaces: Full, Reduced (see
// MakePieceSurface), or Automatic: reduced when the pieces hold more than
// kReducedDetailVoxels voxels in all (some two thousand nuclei of 2000
// voxels: at 1024 x 1024 x 64 with 5751 nuclei, 11.6 million voxels, the
// full surfaces have 16.7 million triangles, the reduced ones 4.9 million).
enum class SurfaceDetail { Full, Reduced, Automatic };
inline constexpr int64_t kReducedDetailVoxels = 4'000'000;

// Where one object piece's surface lies in the merged mesh: its triangles are
// the cells FirstCell ... FirstCell + CellCount - 1, in its label's colour
// (NucleusColour).
struct PieceSurface {
    int Label = 0;
    PieceBox Box;
    double IsoLevel = 0.0;
    double Colour[3] = {0.0, 0.0, 0.0};
    vtkIdType FirstCell = 0;
    vtkIdType CellCount = 0;
    // Its run of cells in the coarse copy (NucleusSurfaces::Coarse).
    vtkIdType CoarseFirstCell = 0;
    vtkIdType CoarseCellCount = 0;
};

// Every object piece's surface in one mesh, drawn by one actor: thousands of
// nuclei as thousands of actors took seconds to draw and to let go. The mesh
// has float points with point normals, triangles with 32-bit indices where
// they fit, and the cell array kSurfaceColours (unsigned char RGB, the colour
// of each triangle's label).
struct NucleusSurfaces {
    vtkSmartPointer<vtkPolyData> Mesh;
    // The same pieces, each clustered on its own (MakeCoarsePieceSurface),
    // in the same colours: a few dozen triangles a nucleus, each still apart
    // from its neighbours.
    vtkSmartPointer<vtkPolyData> Coarse;
    std::vector<PieceSurface> Pieces; // in scan order, as FindObjectPieces gives them
};
inline constexpr const char* kSurfaceColours = "Colours";

// One surface per object piece, merged in scan order: iso level from the
// statistics channel (channel 1), data from the rendered channel, the colour
// its label's (NucleusColour). The pieces are built on all cores; progress,
// when given, counts them and can cancel the build between two of them.
// Without coarseCopy the coarse copy is not made (Coarse stays null).
NucleusSurfaces BuildNucleusSurfaces(const LabelVolumeRef& volume, const SliceStack& statistics,
                                     const SliceStack& rendered, double xySpacing, double zSpacing,
                                     BuildProgress* progress = nullptr, SurfaceDetail detail = SurfaceDetail::Automatic,
                                     bool coarseCopy = true);

// The actor that draws a merged mesh in its triangles' colours.
vtkSmartPointer<vtkActor> MakeSurfacesActor(vtkPolyData* mesh);
// The mesh clustered onto a grid of xyz divisions over its bounds, each
// triangle keeping its colour, with normals: a coarse stand-in drawn while
// the view moves. Null for a mesh without triangles.
vtkSmartPointer<vtkActor> MakeCoarseSurfacesActor(vtkPolyData* mesh, int xDivisions, int yDivisions, int zDivisions);

// The whole scenes of the three 3D views. Throw std::invalid_argument when the
// data do not fit together.
vtkSmartPointer<vtkRenderer> BuildVolumeRenderingScene(const StackView& stack);

// The iso-surface view: every piece's surface in one actor on white, and the
// pieces' coarse blobs (NucleusSurfaces::Coarse) that stand in for it while
// the view is turned (not in the renderer until shown).
struct IsoSurfaceScene {
    vtkSmartPointer<vtkRenderer> Renderer;
    vtkSmartPointer<vtkActor> Surfaces;
    vtkSmartPointer<vtkActor> Preview; // null when there is no triangle
    std::vector<PieceSurface> Pieces;
};
IsoSurfaceScene BuildIsoSurfaceScene(const StackView& stack, const LabelVolumeRef& volume,
                                     BuildProgress* progress = nullptr);

// The visualization tool's scene: the rendered channel's volume (one opacity
// segment to 0.8, the green-to-red ramp), and, when volume is given, every
// piece's surface in one actor at opacity 1 (the slider's surface opacity is
// this actor's). Grey background, no camera or light of its own.
struct VisualizationScene {
    vtkSmartPointer<vtkRenderer> Renderer;
    vtkSmartPointer<vtkVolume> Volume;
    vtkSmartPointer<vtkActor> Surfaces; // null without a segmentation
    std::vector<PieceSurface> Pieces;
    // Made by the first slider step and changed in place by the later ones:
    // the pure green ramp and the opacity segment.
    vtkSmartPointer<vtkVolumeProperty> StepProperty;
    vtkSmartPointer<vtkPiecewiseFunction> StepOpacity;
    // Every surface in one coarse mesh in the colours of the labels, drawn
    // instead of Surfaces while the slider or the view moves (null without
    // surfaces).
    vtkSmartPointer<vtkActor> Preview;
    // The volume from a reduced image (at most about 256 x 256 x 32 voxels),
    // drawn instead of Volume while the slider or the view moves; null for
    // stacks that small already. It shares Volume's property.
    vtkSmartPointer<vtkVolume> PreviewVolume;
};
VisualizationScene BuildVisualizationScene(const StackView& stack, const LabelVolumeRef* volume,
                                           BuildProgress* progress = nullptr);

// What one position a (-100 ... 100) of the transparency slider means:
// negative positions fade the volume, positive ones the surfaces.
struct Transparency {
    double VolumeFactor = 1.0; // top of the volume's opacity segment
    double SurfaceOpacity = 1.0; // of every surface
};
Transparency TransparencyAt(int position);
// Applies a slider position to the scene: the volume gets the pure green
// ramp and an opacity segment to the volume factor (nearest interpolation),
// the surfaces and their preview the surface opacity, and the camera
// clipping range is reset. Geometry, colours and the property objects of
// earlier steps are reused.
void ApplyTransparency(VisualizationScene& scene, int position);

// Draws the previews in place of the surfaces and the volume (on), or the
// surfaces and the volume again (off). Without previews nothing changes.
void ShowPreview(VisualizationScene& scene, bool on);
bool PreviewShown(const VisualizationScene& scene);
void ShowPreview(IsoSurfaceScene& scene, bool on);
bool PreviewShown(const IsoSurfaceScene& scene);

// A render window asking for at least this many frames a second is moving:
// VTK's interactors ask 15 while the mouse drags and 0.0001 once it is
// released (and draw once more), and the tool's slider does the same.
inline constexpr double kMovingUpdateRate = 1.0;
// From now on, every time the scene's renderer draws, the previews stand in
// while its window is moving and the full scene is drawn when it is still.
// The renderer keeps the switch (and the props it needs); the scene may go.
void SwitchPreviewWhileMoving(const VisualizationScene& scene);
void SwitchPreviewWhileMoving(const IsoSurfaceScene& scene);

} // namespace caryndel::views
