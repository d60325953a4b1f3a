#pragma once

#include "caryndel/LabelVolumeRef.h"
#include "caryndel/views/BuildProgress.h"
#include "caryndel/views/ObjectPieces.h"
#include "caryndel/views/ViewInput.h"

#include <vtkActor.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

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
// 60) -> mapper without scalar colouring -> actor. The pipeline is updated.
struct PieceSurface {
    int Label = 0;
    PieceBox Box;
    double IsoLevel = 0.0;
    double Colour[3] = {0.0, 0.0, 0.0};
    vtkSmartPointer<vtkActor> Actor;
};
vtkSmartPointer<vtkActor> MakeSurfaceActor(const SubVolume& sub, double isoLevel);

// One surface per object piece, in scan order: iso level from the statistics
// channel (channel 1), data from the rendered channel, the colour its label's
// (NucleusColour). progress, when given, counts the pieces and can cancel the
// build between two of them.
std::vector<PieceSurface> BuildPieceSurfaces(const LabelVolumeRef& volume, const SliceStack& statistics,
                                             const SliceStack& rendered, double xySpacing, double zSpacing,
                                             BuildProgress* progress = nullptr);

// The whole scenes of the three 3D views. Throw std::invalid_argument when the
// data do not fit together.
vtkSmartPointer<vtkRenderer> BuildVolumeRenderingScene(const StackView& stack);
vtkSmartPointer<vtkRenderer> BuildIsoSurfaceScene(const StackView& stack, const LabelVolumeRef& volume,
                                                  BuildProgress* progress = nullptr);

// The visualization tool's scene: the rendered channel's volume (one opacity
// segment to 0.8, the green-to-red ramp), and, when volume is given, one
// surface actor per label (index = label; a later piece of a label replaces
// the earlier one's mapper; index 0 and labels without voxels stay null) at
// opacity 1. Grey background, no camera or light of its own.
struct VisualizationScene {
    vtkSmartPointer<vtkRenderer> Renderer;
    vtkSmartPointer<vtkVolume> Volume;
    std::vector<vtkSmartPointer<vtkActor>> Actors; // LabelCount entries, or empty without surfaces
    // Made by the first slider step and changed in place by the later ones:
    // the pure green ramp and the opacity segment.
    vtkSmartPointer<vtkVolumeProperty> StepProperty;
    vtkSmartPointer<vtkPiecewiseFunction> StepOpacity;
    // Every surface in one coarse mesh in the colours of the labels, drawn
    // instead of the actors while the slider moves (null without surfaces).
    vtkSmartPointer<vtkActor> Preview;
    // The volume from a reduced image (at most about 256 x 256 x 32 voxels),
    // drawn instead of Volume while the slider moves; null for stacks that
    // small already. It shares Volume's property.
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
// every surface actor and the preview the surface opacity, and the camera
// clipping range is reset. Geometry, colours and the property objects of
// earlier steps are reused.
void ApplyTransparency(VisualizationScene& scene, int position);

// Draws the previews in place of the surface actors and the volume (on), or
// the actors and the volume again (off). Without previews nothing changes.
void ShowPreview(VisualizationScene& scene, bool on);
bool PreviewShown(const VisualizationScene& scene);

} // namespace caryndel::views
