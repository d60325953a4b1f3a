#pragma once

// Which of the interactive window's controls are enabled, decided from what
// the window is doing, without any widget: the window keeps a WindowState,
// changes it as the user works and applies EnabledControls to its widgets.

namespace caryndel {

struct WindowState {
    bool StackOpen = false; // a stack is open
    bool SecondChannel = false; // the open stack has two channels
    bool ToolChosen = false; // Tools > 3D Cell Nuclei Segmentation was chosen
    bool Running = false; // a segmentation run is in progress
    bool RunSinceOpen = false; // a run started since the stack was opened
    bool HasResult = false; // the last run ended with labels
    bool ShapeSeeds = false; // "Shape" is chosen on the Seed Detection tab
};

struct EnabledControls {
    bool Open; // File > Open
    bool SegmentationTool; // Tools > 3D Cell Nuclei Segmentation
    bool Parameters; // the tool's tabs, both OK buttons and "Load Parameters..."
    bool VoxelSize; // the sidebar's voxel size boxes
    bool Channel1; // channel 1's switch, colour button and swatch
    bool Channel2; // channel 2's, and the overlay of both channels
    bool VolumeRendering;
    bool VisualizationTool;
    bool MipContourView;
    bool IsoSurfaces;
    bool Exports; // the File menu's result exports
    bool NucleusDiameter; // the diameter box (within the tool's tabs)
};

// The rules: nothing that could change the stack, the channel or the
// parameters under a running engine is enabled while it runs; the tool's
// controls are usable as soon as a stack is open (or the Tools command was
// chosen); the result's views and exports wait
// for a run that ended with labels; volume rendering shows the stack as
// opened, so it is off from the first run on until the next open.
inline EnabledControls EnabledControlsOf(const WindowState& s)
{
    EnabledControls c{};
    c.Open = !s.Running;
    c.SegmentationTool = s.StackOpen && !s.Running;
    c.Parameters = (s.StackOpen || s.ToolChosen) && !s.Running;
    c.VoxelSize = !s.Running;
    c.Channel1 = s.StackOpen;
    c.Channel2 = s.StackOpen && s.SecondChannel;
    c.VolumeRendering = s.StackOpen && !s.RunSinceOpen;
    c.VisualizationTool = s.StackOpen;
    c.MipContourView = s.StackOpen;
    c.IsoSurfaces = s.StackOpen && s.HasResult && !s.Running;
    c.Exports = s.StackOpen && s.HasResult && !s.Running;
    c.NucleusDiameter = s.ShapeSeeds;
    return c;
}

} // namespace caryndel
