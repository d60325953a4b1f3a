// Times the 3D views' scenes on a segmented synthetic stack.
// The visualization tool (--view tool): building the scene, the first picture,
// the steps of the transparency slider as the tool makes them (each step
// applied to the scene and rendered with the preview of the surfaces and the
// moving update rate) and the full picture that follows once the slider rests.
// The iso-surface view (--view iso): building the scene and the first picture.
// For both: frames of the view turned by 10 degrees about the vertical, drawn
// as while the mouse drags (the moving update rate: the previews) and as when
// it rests (the full scene), and the time the scene takes to be released.
// --profile adds where a slider step's time goes (volume, surface preview, both).
// Last, the process's peak memory (run one view at a time to see each view's).
// --pictures DIR writes the last turned frame of each kind as a PNG file there.
// --seeds shape segments with shape seeds and the estimated diameter (more and
// smaller nuclei than the default erosion seeds).
// Usage: view_bench [WxHxD ...] [--view tool|iso|both] [--steps N] [--window WxH] [--profile]
//                   [--pictures DIR] [--seeds erosion|shape];
// needs an X display with OpenGL (xvfb-run -a build/bench/view_bench).
#include "caryndel/LabelVolumeRef.h"
#include "caryndel/MLSSegmenter.h"
#include "caryndel/RunStage.h"
#include "caryndel/Synth.h"
#include "caryndel/views/Scenes.h"

#include <vtkCamera.h>
#include <vtkPNGWriter.h>
#include <vtkPolyData.h>
#include <vtkWindowToImageFilter.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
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

// Processor time of the whole process (all threads, Mesa's included): on a
// busy machine the wall-clock times above grow, this much less.
double CpuSeconds(const std::function<void()>& f)
{
    const std::clock_t t0 = std::clock();
    f();
    return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

bool ParseSize(const char* text, int& a, int& b, int* c)
{
    return c ? std::sscanf(text, "%dx%dx%d", &a, &b, c) == 3 : std::sscanf(text, "%dx%d", &a, &b) == 2;
}

// Where --pictures puts the frames (empty: nowhere).
std::string g_pictures;

void SavePicture(vtkRenderWindow* window, const std::string& name)
{
    if (g_pictures.empty())
        return;
    auto grab = vtkSmartPointer<vtkWindowToImageFilter>::New();
    grab->SetInput(window);
    grab->ReadFrontBufferOff();
    grab->Update();
    auto writer = vtkSmartPointer<vtkPNGWriter>::New();
    writer->SetFileName((g_pictures + "/" + name + ".png").c_str());
    writer->SetInputConnection(grab->GetOutputPort());
    writer->Write();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Resident memory now, in GB.
double ResidentGB()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0 * 1024.0);
}

long long Triangles(vtkActor* actor)
{
    if (actor == nullptr)
        return 0;
    auto* mesh = vtkPolyData::SafeDownCast(actor->GetMapper()->GetInputDataObject(0, 0));
    return mesh ? static_cast<long long>(mesh->GetNumberOfCells()) : 0;
}

// Frames of the view turned by 10 degrees each, drawn at an update rate as
// the interactor asks while dragging (15) or once the mouse rests (0.0001);
// the scene's preview switch picks what is drawn.
void TurnFrames(vtkRenderWindow* window, vtkRenderer* renderer, int frames, const char* what, const char* file)
{
    for (const auto& [name, rate] :
         {std::make_pair("moving (previews)", 15.0), std::make_pair("still (full)", 0.0001)}) {
        window->SetDesiredUpdateRate(rate);
        std::vector<double> wall, cpu;
        for (int i = 0; i < frames; ++i) {
            renderer->GetActiveCamera()->Azimuth(10);
            renderer->ResetCameraClippingRange();
            double c = 0.0;
            wall.push_back(Seconds([&] { c = CpuSeconds([&] { window->Render(); }); }));
            cpu.push_back(c);
        }
        SavePicture(window, std::string(file) + (rate > 1.0 ? "-moving" : "-still"));
        std::sort(wall.begin(), wall.end());
        std::printf("  %s turned, %-17s frame median %.3f s (max %.3f s), processor %.3f s over %d frames\n", what,
                    name, Median(wall), wall.back(), Median(cpu), frames);
    }
    window->SetDesiredUpdateRate(0.0001);
}

// Where a step's time goes: the same kind of step rendered with parts of the
// scene left out.
void Profile(views::VisualizationScene& scene, vtkRenderWindow* window, int steps)
{
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    vtkVolume* shownVolume = scene.PreviewVolume ? scene.PreviewVolume.Get() : scene.Volume.Get();
    struct Part {
        const char* Name;
        bool Volume, Surfaces;
        int Position; // applied before every render; 0: unchanged scene
    };
    const Part parts[] = {
        {"unchanged scene re-rendered", true, true, 0},
        {"volume alone, opacity changed", true, false, -30},
        {"surface preview alone, opaque", false, true, -30},
        {"surface preview alone, translucent", false, true, 30},
        {"both, volume fading", true, true, -30},
        {"both, surfaces fading", true, true, 30},
    };
    if (scene.Preview)
        std::printf(
            "  profile: surface preview of %lld triangles\n",
            static_cast<long long>(
                vtkPolyData::SafeDownCast(scene.Preview->GetMapper()->GetInputDataObject(0, 0))->GetNumberOfCells()));
    views::ShowPreview(scene, true);
    window->SetDesiredUpdateRate(15.0);
    for (const Part& part : parts) {
        shownVolume->SetVisibility(part.Volume);
        if (scene.Preview)
            scene.Preview->SetVisibility(part.Surfaces);
        std::vector<double> wall, cpu;
        for (int i = 0; i < steps; ++i) {
            if (part.Position != 0)
                views::ApplyTransparency(scene, part.Position + (i % 2 == 0 ? 0 : 10));
            double c = 0.0;
            wall.push_back(Seconds([&] { c = CpuSeconds([&] { window->Render(); }); }));
            cpu.push_back(c);
        }
        std::printf("  profile: %-40s median %.3f s wall, %.3f s processor\n", part.Name, median(wall), median(cpu));
    }
    shownVolume->SetVisibility(true);
    if (scene.Preview)
        scene.Preview->SetVisibility(true);
}

struct Segmented {
    StackInfo Info;
    SliceStack Slices;
    std::vector<int32_t> Labels;
    int LabelCount = 0;
};

Segmented Segment(int width, int height, int depth, bool shapeSeeds)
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
    if (shapeSeeds) {
        p.Seeds = SeedMethod::Shape;
        p.NucleusDiameter = AutoNucleusDiameter;
    }
    MLSSegmenter engine(height, width, 1, depth, p, ProgramVariant::Interactive);
    engine.Initialize();
    for (size_t z = 0; z < slices.size(); ++z)
        slices[z].copyTo(engine.Slices[z]);
    const double segment = Seconds([&] { RunEngineStages(engine, {}); });
    Segmented result;
    result.Labels = engine.LabelVolume;
    result.LabelCount = engine.LabelCount;
    result.Slices = slices;
    engine.ReleaseSlices();
    result.Info.Width = width;
    result.Info.Height = height;
    result.Info.Depth = depth;
    result.Info.ChannelCount = 1;
    result.Info.XYSpacing = o.XYSpacing;
    result.Info.ZSpacing = o.ZSpacing;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%dx%dx%d: %d nuclei, segmentation %.2f s, resident memory %.2f GB (peak so far %.2f GB)\n", width,
                height, depth, result.LabelCount - 1, segment, ResidentGB(),
                static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0));
    return result;
}

void PrintRelease(double release)
{
    std::printf("  scene released in %.3f s; resident memory afterwards %.2f GB\n", release, ResidentGB());
}

void BenchIso(const Segmented& data, int frames, int windowWidth, int windowHeight)
{
    const SliceStack none;
    const views::StackView stack{data.Info, data.Slices, none, true, false};
    const LabelVolumeRef volume(data.Labels, data.Info.Width, data.Info.Height, data.Info.Depth, data.LabelCount);
    views::IsoSurfaceScene scene;
    const double build = Seconds([&] { scene = views::BuildIsoSurfaceScene(stack, volume); });
    views::SwitchPreviewWhileMoving(scene);
    auto window = vtkSmartPointer<vtkRenderWindow>::New();
    window->SetOffScreenRendering(1);
    window->SetSize(windowWidth, windowHeight);
    window->AddRenderer(scene.Renderer);
    window->SetDesiredUpdateRate(0.0001);
    const double first = Seconds([&] { window->Render(); });
    std::printf("  iso-surface view: %zu pieces, %lld triangles (preview %lld); scene build %.2f s, first picture "
                "%.2f s, together %.2f s; resident memory %.2f GB\n",
                scene.Pieces.size(), Triangles(scene.Surfaces), Triangles(scene.Preview), build, first, build + first,
                ResidentGB());
    TurnFrames(window, scene.Renderer, frames, "iso-surface view", "iso");
    const double release = Seconds([&] {
        window->RemoveRenderer(scene.Renderer);
        window = nullptr;
        scene = {};
    });
    PrintRelease(release);
}

void BenchTool(const Segmented& data, int steps, int windowWidth, int windowHeight, bool profile)
{
    const SliceStack none;
    const views::StackView stack{data.Info, data.Slices, none, true, false};
    const LabelVolumeRef volume(data.Labels, data.Info.Width, data.Info.Height, data.Info.Depth, data.LabelCount);
    views::VisualizationScene scene;
    const double build = Seconds([&] { scene = views::BuildVisualizationScene(stack, &volume); });
    views::SwitchPreviewWhileMoving(scene);

    auto window = vtkSmartPointer<vtkRenderWindow>::New();
    window->SetOffScreenRendering(1);
    window->SetSize(windowWidth, windowHeight);
    window->AddRenderer(scene.Renderer);
    scene.Renderer->ResetCamera();
    window->SetDesiredUpdateRate(0.0001);
    const double first = Seconds([&] { window->Render(); });

    // Down to the volume's end and back to the surfaces' end, one slider step
    // (10) at a time.
    std::vector<int> positions;
    for (int i = 1; static_cast<int>(positions.size()) < steps; ++i) {
        const int cycle = (i - 1) % 40;
        positions.push_back(cycle < 10   ? -10 * (cycle + 1)
                            : cycle < 30 ? -100 + 10 * (cycle - 9)
                                         : 100 - 10 * (cycle - 29));
    }
    std::vector<double> times, applying, rendering, processor;
    for (int position : positions) {
        double cpu = 0.0;
        applying.push_back(Seconds([&] {
            cpu += CpuSeconds([&] {
                views::ShowPreview(scene, true);
                views::ApplyTransparency(scene, position);
                window->SetDesiredUpdateRate(15.0);
            });
        }));
        rendering.push_back(Seconds([&] { cpu += CpuSeconds([&] { window->Render(); }); }));
        times.push_back(applying.back() + rendering.back());
        processor.push_back(cpu);
    }
    const double settle = Seconds([&] {
        views::ShowPreview(scene, false);
        window->SetDesiredUpdateRate(0.0001);
        window->Render();
    });
    const auto median = Median;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());

    std::printf("  visualization tool: %lld triangles (preview %lld); scene build %.2f s, first picture %.2f s, "
                "together %.2f s (window %dx%d); resident memory %.2f GB\n",
                Triangles(scene.Surfaces), Triangles(scene.Preview), build, first, build + first, windowWidth,
                windowHeight, ResidentGB());
    std::printf("  transparency step: median %.3f s (applying %.3f s, rendering %.3f s), max %.3f s, min %.3f s "
                "over %zu steps\n",
                median(times), median(applying), median(rendering), sorted.back(), sorted.front(), times.size());
    std::printf("  transparency step processor time: median %.3f s\n", median(processor));
    std::printf("  full picture once the slider rests: %.2f s\n", settle);
    if (profile)
        Profile(scene, window, steps);
    TurnFrames(window, scene.Renderer, steps, "tool", "tool");
    // What closing the tool costs: the scene and its window let go.
    const double release = Seconds([&] {
        window->RemoveRenderer(scene.Renderer);
        window = nullptr;
        scene = {};
    });
    PrintRelease(release);
}

void Bench(int width, int height, int depth, const std::string& view, int steps, int windowWidth, int windowHeight,
           bool profile, bool shapeSeeds)
{
    const Segmented data = Segment(width, height, depth, shapeSeeds);
    if (view == "iso" || view == "both")
        BenchIso(data, steps, windowWidth, windowHeight);
    if (view == "tool" || view == "both")
        BenchTool(data, steps, windowWidth, windowHeight, profile);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak resident memory of the process %.2f GB\n",
                static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::array<int, 3>> sizes;
    int steps = 20;
    int windowWidth = 560, windowHeight = 500;
    bool profile = false;
    std::string view = "both";
    bool shapeSeeds = false;
    for (int i = 1; i < argc; ++i) {
        int w = 0, h = 0, d = 0;
        if (std::strcmp(argv[i], "--profile") == 0) {
            profile = true;
        } else if (std::strcmp(argv[i], "--pictures") == 0 && i + 1 < argc) {
            g_pictures = argv[++i];
        } else if (std::strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            view = argv[++i];
            if (view != "tool" && view != "iso" && view != "both") {
                std::fprintf(stderr, "view_bench: --view takes tool, iso or both\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            const std::string seeds = argv[++i];
            if (seeds != "erosion" && seeds != "shape") {
                std::fprintf(stderr, "view_bench: --seeds takes erosion or shape\n");
                return 2;
            }
            shapeSeeds = seeds == "shape";
        } else if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
            steps = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
            if (!ParseSize(argv[++i], windowWidth, windowHeight, nullptr)) {
                std::fprintf(stderr, "view_bench: --window takes WxH\n");
                return 2;
            }
        } else if (ParseSize(argv[i], w, h, &d)) {
            sizes.push_back({w, h, d});
        } else {
            std::fprintf(stderr, "usage: view_bench [WxHxD ...] [--view tool|iso|both] [--steps N] [--window WxH] "
                                 "[--profile] [--pictures DIR] [--seeds erosion|shape]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes.push_back({1024, 1024, 64});
    for (const auto& s : sizes)
        Bench(s[0], s[1], s[2], view, steps, windowWidth, windowHeight, profile, shapeSeeds);
    return 0;
}
