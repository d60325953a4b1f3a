// The interactive window's enabling rules, without a window: a table of the
// states a session passes through and what each allows.
#include "WindowState.h"

#include <gtest/gtest.h>

#include <string>

using namespace caryndel;

namespace {

// The controls as a row of 0 and 1, in EnabledControls' order: open, tool,
// parameters, voxel size, ch1, ch2, volume rendering, visualization tool,
// MIP view, iso-surfaces, exports, diameter.
std::string Row(const EnabledControls& c)
{
    std::string s;
    for (const bool b :
         {c.Open, c.SegmentationTool, c.Parameters, c.VoxelSize, c.Channel1, c.Channel2, c.VolumeRendering,
          c.VisualizationTool, c.MipContourView, c.IsoSurfaces, c.Exports, c.NucleusDiameter})
        s += b ? '1' : '0';
    return s;
}

struct StateCase {
    const char* Name;
    WindowState State;
    const char* Enabled;
};

} // namespace

TEST(WindowState, EachStateAllowsItsControls)
{
    WindowState none;
    WindowState open = none;
    open.StackOpen = true;
    WindowState twoChannels = open;
    twoChannels.SecondChannel = true;
    WindowState tool = open;
    tool.ToolChosen = true;
    WindowState shape = tool;
    shape.ShapeSeeds = true;
    WindowState running = tool;
    running.Running = true;
    running.RunSinceOpen = true;
    WindowState done = running;
    done.Running = false;
    done.HasResult = true;
    WindowState failed = done;
    failed.HasResult = false;
    WindowState again = done;
    again.Running = true;
    again.HasResult = false;

    //                                                         open tool par vox c1 c2 vr vt mip iso exp dia
    const StateCase cases[] = {{"no stack", none, "100100000000"},
                               {"stack open", open, "111110111000"},
                               {"two channels", twoChannels, "111111111000"},
                               {"tool chosen", tool, "111110111000"},
                               {"shape seeds", shape, "111110111001"},
                               {"running", running, "000010011000"},
                               {"run ended with labels", done, "111110011110"},
                               {"run failed", failed, "111110011000"},
                               {"second run", again, "000010011000"}};
    for (const StateCase& c : cases)
        EXPECT_EQ(Row(EnabledControlsOf(c.State)), c.Enabled) << c.Name;
}
