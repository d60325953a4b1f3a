// Times the visualization tool's scene on a segmented synthetic stack: building
// the scene, the first picture, the steps of the transparency slider as the
// tool makes them (each step applied to the scene and rendered with the
// preview of the surfaces and the moving update rate) and the full picture
// that follows once the slider rests.
// Usage: view_bench [WxHxD ...] [--steps N] [--window WxH]; needs an X display
// with OpenGL (xvfb-run -a build/bench/view_bench).
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/MLSSegmenter.h"
#include "caryndel/RunStage.h"
#include "caryndel/Synth.h"
#include "caryndel/views/Scenes.h"

#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace caryndel;

namespace {

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool ParseSize(const char* text, int& a, int& b, int* c)
{
    return c ? std::sscanf(text, "%dx%dx%d", &a, &b, c) == 3 : std::sscanf(text, "%dx%d", &a, &b) == 2;
}

void Bench(int width, int height, int depth, int steps, int windowWidth, int windowHeight)
{
    synth::SynthOptions o;
    o.Width = width;
    o.Height = height;
    o.Depth = depth;
    o.Seed = 1;
    const synth::SynthSeries series = synth::Generate(o);
    const SliceStack slices = synth::ToSliceStack(series, 1, 1);

    SegmentationParameters p;
    p.XYSpacing = o.XYSpacing;
    p.ZSpacing = o.ZSpacing;
    MLSSegmenter engine(height, width, 1, depth, p, ProgramVariant::Interactive);
    engine.Initialize();
    for (size_t z = 0; z < slices.size(); ++z)
        slices[z].copyTo(engine.Slices[z]);
    const double segment = Seconds([&] { RunEngineStages(engine, {}); });
    const std::vector<int32_t> labels = engine.LabelVolume;
    const int labelCount = engine.LabelCount;
    engine.ReleaseSlices();

    StackInfo info;
    info.Width = width;
    info.Height = height;
    info.Depth = depth;
    info.ChannelCount = 1;
    info.XYSpacing = o.XYSpacing;
    info.ZSpacing = o.ZSpacing;
    const SliceStack none;
    const views::StackView stack{info, slices, none, true, false};
    const LabelVolumeRef volume(labels, width, height, depth, labelCount);

    views::ColourSequence colours;
    views::VisualizationScene scene;
    const double build = Seconds([&] { scene = views::BuildVisualizationScene(stack, &volume, colours); });

    auto window = vtkSmartPointer<vtkRenderWindow>::New();
    window->SetOffScreenRendering(1);
    window->SetSize(windowWidth, windowHeight);
    window->AddRenderer(scene.Renderer);
    scene.Renderer->ResetCamera();
    const double first = Seconds([&] { window->Render(); });

    // Down to the volume's end and back to the surfaces' end, one slider step
    // (10) at a time.
    std::vector<int> positions;
    for (int i = 1; static_cast<int>(positions.size()) < steps; ++i) {
        const int cycle = (i - 1) % 40;
        positions.push_back(cycle < 10 ? -10 * (cycle + 1) : cycle < 30 ? -100 + 10 * (cycle - 9) : 100 - 10 * (cycle - 29));
    }
    std::vector<double> times, applying, rendering;
    for (int position : positions) {
        applying.push_back(Seconds([&] {
            views::ShowPreview(scene, true);
            views::ApplyTransparency(scene, position);
            window->SetDesiredUpdateRate(15.0);
        }));
        rendering.push_back(Seconds([&] { window->Render(); }));
        times.push_back(applying.back() + rendering.back());
    }
    const double settle = Seconds([&] {
        views::ShowPreview(scene, false);
        window->SetDesiredUpdateRate(0.0001);
        window->Render();
    });
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());

    std::printf("%dx%dx%d: %d nuclei, segmentation %.2f s\n", width, height, depth, labelCount - 1, segment);
    std::printf("  scene build %.2f s, first picture %.2f s (window %dx%d)\n", build, first, windowWidth,
                windowHeight);
    std::printf("  transparency step: median %.3f s (applying %.3f s, rendering %.3f s), max %.3f s, min %.3f s "
                "over %zu steps\n",
                median(times), median(applying), median(rendering), sorted.back(), sorted.front(), times.size());
    std::printf("  full picture once the slider rests: %.2f s\n", settle);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::array<int, 3>> sizes;
    int steps = 20;
    int windowWidth = 560, windowHeight = 500;
    for (int i = 1; i < argc; ++i) {
        int w = 0, h = 0, d = 0;
        if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
            steps = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
            if (!ParseSize(argv[++i], windowWidth, windowHeight, nullptr)) {
                std::fprintf(stderr, "view_bench: --window takes WxH\n");
                return 2;
            }
        } else if (ParseSize(argv[i], w, h, &d)) {
            sizes.push_back({w, h, d});
        } else {
            std::fprintf(stderr, "usage: view_bench [WxHxD ...] [--steps N] [--window WxH]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes.push_back({1024, 1024, 64});
    for (const auto& s : sizes)
        Bench(s[0], s[1], s[2], steps, windowWidth, windowHeight);
    return 0;
}
