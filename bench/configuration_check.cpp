// Checking configuration documents as status-host's check and every run do
// (rix::ReadOutline: read, parse, validate, place every problem): time against
// the document's size, which must grow linearly.
#include <rix/configuration_outline.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

constexpr const char* kType = "32514E44-0001-14F7-5354-415455532020";

// A document written once to a temporary file, removed with the value.
class DocumentFile {
public:
    explicit DocumentFile(const std::string& text) {
        char pattern[] = "/tmp/status-bench-configuration-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0) {
            throw std::runtime_error("cannot create a temporary file");
        }
        ::close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~DocumentFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// `channels` channels, 50 to a module, 10 modules to a system, one element a line.
std::string ManyChannels(int64_t channels) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration type=\"";
    text += kType;
    text += "\">\n";
    for (int64_t id = 1; id <= channels; ++id) {
        if ((id - 1) % 500 == 0) {
            text += "  <system type=\"1\" name=\"s\" active=\"true\">\n";
        }
        if ((id - 1) % 50 == 0) {
            text += "    <module type=\"256\" name=\"m\" active=\"true\">\n";
        }
        text += "      <channel type=\"257\" name=\"CPU load " + std::to_string(id) + "\" id=\"" +
                std::to_string(id) + "\" sampleRate=\"1\" active=\"true\"/>\n";
        if (id % 50 == 0 || id == channels) {
            text += "    </module>\n";
        }
        if (id % 500 == 0 || id == channels) {
            text += "  </system>\n";
        }
    }
    return text + "</configuration>\n";
}

// One channel with `attributes` unknown attributes on a single line: every
// one is warned of with its column.
std::string AttributesOnOneLine(int64_t attributes) {
    std::string text = "<?xml version=\"1.0\"?>\n<configuration type=\"";
    text += kType;
    text += "\"><system type=\"1\"><module type=\"256\"><channel type=\"257\" id=\"1\" sampleRate=\"1\"";
    for (int64_t i = 0; i < attributes; ++i) {
        text += " x" + std::to_string(i) + "=\"1\"";
    }
    return text + "/></module></system></configuration>\n";
}

template <std::string (*Make)(int64_t)>
void CheckDocument(benchmark::State& state) {
    const DocumentFile file(Make(state.range(0)));
    size_t problems = 0;
    for (auto _ : state) {
        const rix::Outline outline = rix::ReadOutline(file.Path(), kType);
        problems = outline.problems.size();
        benchmark::DoNotOptimize(outline.systems.data());
    }
    state.SetComplexityN(state.range(0));
    state.counters["problems"] = static_cast<double>(problems);
}

}  // namespace

// 100,000 channels (about 9 MB) must be checked in at most a second.
BENCHMARK(CheckDocument<ManyChannels>)
    ->Name("Check_Channels")
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(CheckDocument<AttributesOnOneLine>)
    ->Name("Check_AttributesOnOneLine")
    ->RangeMultiplier(10)
    ->Range(300, 30000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
