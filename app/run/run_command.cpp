#include "run/run_command.h"

#include "run/channel_catalog.h"
#include "chart/chart_svg.h"
#include "run/default_configuration.h"
#include "cli/exit_codes.h"
#include "live/live_view.h"
#include "cli/outline_commands.h"
#include "os/output_file.h"
#include "run/plugin_library.h"
#include "run/private_folder.h"
#include "metrics/prometheus_exporter.h"
#include "metrics/web_config.h"
#include "recording/recording_file.h"
#include "live/run_summary.h"
#include "run/sample_pump.h"
#include "run/sample_queue.h"
#include "run/sample_sink.h"
#include "os/stop_signals.h"
#include "text/text_escape.h"
#include "run/trace_output.h"
#include "os/tool_os.h"

#include <platform/text.h>
#include <platform/volume_queries.h>
#include <rix/file_tool.h>
#include <status_version.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace status_host {
namespace {

using Clock = std::chrono::steady_clock;

// One line on standard error; what it quotes of a configuration, a path or
// the plug-in reaches the terminal with its control characters escaped.
void Fail(const std::string& message) {
    os::WriteText(stderr, fmt::format("status-host: {}\n", TerminalText(message)));
}

std::string Hex(LONG result) {
    return fmt::format("0x{:08X}", static_cast<uint32_t>(result));
}

// One line per error of a refused configuration (warnings stay for `check`).
void PrintErrors(const rix::Outline& outline) {
    size_t errors = 0;
    for (const rix::Problem& problem : outline.problems) {
        if (!problem.warning) {
            Fail("configuration refused: " + FormatProblem(problem));
            ++errors;
        }
    }
    if (errors == 0) {
        Fail("configuration refused");
    }
}

struct Outputs {
    std::unique_ptr<RecordingFile> recording;
    std::unique_ptr<OutputFile> chart;
    std::FILE* report = stdout;  // live view and summary
};

// The recording's writer program, beside status-host.
std::string WriterProgram() {
    return rix::FolderOf(os::ExecutablePath()) + "/status-host-writer";
}

// Opens the recording and the chart before acquisition starts, so that an
// unwritable path is one clear line and not a lost run.
int OpenOutputs(const Options& options, StopSignals& stopSignals, Outputs& outputs) {
    // Opening an output truncates it: it must not be the configuration itself.
    for (const std::string* output : {&options.recordPath, &options.chartPath}) {
        std::error_code ec;
        if (!options.configPath.empty() && !output->empty() && *output != "-" &&
            std::filesystem::equivalent(*output, options.configPath, ec)) {
            Fail(fmt::format("{} is the configuration file; it cannot also be an output", *output));
            return kExitUsage;
        }
    }
    if (!options.recordPath.empty()) {
        RecordFormat format = RecordFormat::Csv;
        if (!options.recordFormat.empty()) {
            format = options.recordFormat == "jsonl" ? RecordFormat::JsonLines : RecordFormat::Csv;
        } else if (options.recordPath != "-") {
            format = *RecordFormatFromPath(options.recordPath);
        }
        if (options.recordPath == "-") {
            // The recording keeps the real standard output; everything else
            // that writes to fd 1 (the plug-in does) goes to standard error.
            std::string error;
            std::unique_ptr<OutputFile> standardOutput = OutputFile::TakeStandardOutput(error);
            if (!standardOutput) {
                Fail("cannot record to " + error);
                return kExitOutput;
            }
            outputs.recording =
                RecordingFile::FromStandardOutput(std::move(standardOutput), "standard output", format);
            outputs.report = stderr;
        } else {
            std::string error;
            std::unique_ptr<OutputFile> output =
                OutputFile::Create(options.recordPath, OutputFile::Readers::Everyone, error, &stopSignals);
            if (output) {
                outputs.recording =
                    RecordingFile::Create(std::move(output), options.recordPath, format, error);
            }
            if (!outputs.recording) {
                Fail("cannot write the recording " + error);
                return kExitOutput;
            }
            // A process of its own writes the file, so that a file system that
            // stops answering cannot hold the stop.
            std::string why;
            if (!outputs.recording->WriteFromOwnProcess(WriterProgram(), why) && !why.empty()) {
                Fail("warning: the recording is written by this process (" + why + ")");
            }
        }
    }
    if (!options.chartPath.empty()) {
        std::string error;
        outputs.chart =
            OutputFile::Create(options.chartPath, OutputFile::Readers::Everyone, error, &stopSignals);
        if (!outputs.chart) {
            Fail("cannot write the chart " + error);
            return kExitOutput;
        }
    }
    return kExitOk;
}

// Whether `path` survives the plug-in's UTF-16 path unchanged: bytes that are
// not UTF-8 would come back as U+FFFD and name another file.
bool PassesAsText(const std::string& path) {
    return platform::Utf8FromWide(platform::WideFromUtf8(path)) == path;
}

// Writes the configuration that the plug-in will load into the private folder,
// and gives its outline: the one check of the document that the tool makes
// (the plug-in's Load makes the other), whose channels the run shows.
int PrepareWorkingCopy(const Options& options, const PrivateFolder& folder, const std::string& executable,
                       std::string& workingCopy, rix::Outline& outline) {
    std::string error;
    std::string content;
    if (options.configPath.empty()) {
        content = BuiltInConfiguration(executable, options.watched);
        workingCopy = folder.File("status-host-default.xml");
    } else {
        outline = rix::ReadOutline(options.configPath, kConfigurationType);
        if (!outline.Loadable()) {
            PrintErrors(outline);
            return kExitConfiguration;
        }
        if (!rix::ReadWholeFile(options.configPath, content, error)) {
            Fail("cannot read the configuration " + error);
            return kExitConfiguration;
        }
        const std::string name = rix::BaseName(options.configPath);
        workingCopy = folder.File(PassesAsText(name) ? name : "configuration.xml");
    }
    if (!PassesAsText(workingCopy)) {
        Fail("cannot hand the plug-in a working copy of the configuration: the temporary folder " +
             TerminalText(folder.Path()) + " is not UTF-8 text; set TMPDIR to a folder whose name is");
        return kExitFailure;
    }
    if (!WriteNewFile(workingCopy, content, error)) {
        Fail("cannot write the working copy of the configuration: " + error);
        return kExitFailure;
    }
    if (options.configPath.empty()) {
        outline = rix::ReadOutline(workingCopy, kConfigurationType);
    }
    return kExitOk;
}

// InitHardware on the working copy, then --save-config. The library's
// messages about the file name the working copy, which stands for the user's
// file: they are held and shown with the user's file name.
int LoadIntoPlugin(const PluginEntryPoints& entry, TraceOutput& trace, const Options& options,
                   const std::string& workingCopy) {
    const std::string shown =
        options.configPath.empty() ? std::string("(built-in configuration)") : options.configPath;
    // Held trace lines are escaped already (and escaping twice changes nothing),
    // so the paths are matched in their escaped form.
    const std::string from = TerminalText(workingCopy);
    const std::string to = TerminalText(shown);
    auto userPath = [&](std::string_view message) {
        // A held line keeps its line end, which escaping would turn into a literal "\n".
        const bool lineEnd = message.ends_with('\n');
        std::string text = TerminalText(lineEnd ? message.substr(0, message.size() - 1) : message);
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            at += to.size();
        }
        return lineEnd ? text + "\n" : text;
    };
    trace.ForgetProblems();
    trace.SetHolding(true);
    const LONG loaded = entry.InitHardware(platform::WideFromUtf8(workingCopy).c_str(), 0);
    const std::vector<std::string> held = trace.TakeHeld();
    trace.SetHolding(false);
    if (loaded < 0) {
        // One line: the first error is the reason; the rest repeats it.
        const std::string reason = userPath(trace.FirstError());
        Fail(fmt::format("configuration {} refused by the plug-in ({}){}", shown, Hex(loaded),
                         reason.empty() ? "" : ": " + reason));
        return kExitConfiguration;
    }
    for (const std::string& message : held) {
        os::WriteText(stderr, userPath(message));
    }
    if (options.saveConfig) {
        std::string normalised;
        std::string error;
        if (!rix::ReadWholeFile(workingCopy, normalised, error) ||
            !rix::ReplaceFileAtomically(options.configPath, normalised, error)) {
            Fail("cannot save the configuration: " + error);
            return kExitOutput;
        }
    }
    return kExitOk;
}

// The drain at the end waits at most this long for a pipe's reader that takes nothing.
constexpr std::chrono::seconds kStalledReaderLimit{5};

// What a write to standard output that waits for its reader (the live view,
// the summary) gives up for: during the run a stop signal, which it keeps
// for WatchRun; once the run ends, a reader that has taken nothing for
// kStalledReaderLimit.
struct ReaderWait {
    StopSignals& stopSignals;
    int stopSignal = 0;
    bool ending = false;
    bool terminalGone = false;  // stopped by a hang-up: the live view and summary have no reader left

    bool GiveUp(std::chrono::milliseconds stalled) {
        if (ending) {
            return stalled >= kStalledReaderLimit;
        }
        if (stopSignal == 0) {
            stopSignal = stopSignals.Poll();
        }
        return stopSignal != 0;
    }
};

// What the main thread watches while the plug-in acquires.
struct RunParts {
    SampleQueue& queue;
    SampleSink& sink;
    SamplePump& pump;
    RecordingFile* recording;  // may be null
    LiveView* view;            // may be null
    const TraceOutput& trace;
    uint64_t errorsBeforeStart;  // trace errors before StartAcquisition
    ReaderWait& readerWait;
    os::KeyReader* keys;  // null unless the live view is on a terminal
};

constexpr const char* kPluginErrorStop = "stopped: the plug-in reported an error";
constexpr const char* kPumpFailedStop = "stopped: the thread that takes the samples failed";

// WaitForStop's answer for the key q.
constexpr int kQuitKey = -1;

// Waits up to `wait` for a stop signal, or on a terminal also for the key q
// (looked at in short steps, between which a signal is taken). The signal,
// kQuitKey, or 0.
int WaitForStop(StopSignals& stopSignals, os::KeyReader* keys, std::chrono::milliseconds wait) {
    if (keys == nullptr || !keys->Active()) {
        return stopSignals.Wait(wait);
    }
    constexpr std::chrono::milliseconds kStep{50};
    const auto until = Clock::now() + wait;
    for (;;) {
        if (const int signal = stopSignals.Poll(); signal != 0) {
            return signal;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return 0;
        }
        const int key = keys->Wait(std::min(left, kStep));
        if (key == 'q' || key == 'Q') {
            return kQuitKey;
        }
    }
}

// Updates the live view every `refresh` seconds until the time is up, a stop
// signal arrives or the recording or the live view fails; returns the reason
// for the summary.
const char* WatchRun(StopSignals& stopSignals, const Options& options, const RunParts& parts, double refresh,
                     Clock::time_point started) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(refresh));
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    auto nextUpdate = started + period;
    for (;;) {
        // Failures first: one at the last moment still fails the run.
        if (parts.recording && parts.recording->Failed()) {
            return "stopped: the recording failed";
        }
        // A system that could not start, or ticks that fail, leave the run
        // without the values it was asked for: it ends and fails.
        if (parts.trace.ErrorCount() > parts.errorsBeforeStart) {
            return kPluginErrorStop;
        }
        if (parts.pump.Failed()) {
            return kPumpFailedStop;
        }
        if (options.seconds && elapsed() >= *options.seconds) {
            return "time is up";
        }
        auto wake = nextUpdate;
        if (options.seconds) {
            wake = std::min(wake, started + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(*options.seconds)));
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
        // A stop signal that a waiting write took first, or one that comes now.
        int signal = std::exchange(parts.readerWait.stopSignal, 0);
        if (signal == 0) {
            signal = WaitForStop(stopSignals, parts.keys, std::max(wait, std::chrono::milliseconds(1)));
        }
        if (signal == kQuitKey) {
            return "stopped by q";
        }
        if (signal != 0) {
            parts.readerWait.terminalGone = StopSignals::TerminalGone(signal);
            return StopSignals::StopReason(signal);
        }
        if (parts.view && Clock::now() >= nextUpdate) {
            std::optional<double> remaining;
            if (options.seconds) {
                remaining = std::max(0.0, *options.seconds - elapsed());
            }
            if (!parts.view->Update(parts.pump.Snapshot(), elapsed(), remaining,
                                    {parts.sink.Received(), parts.queue.Dropped()})) {
                // A terminal that hung up fails the write just before its SIGHUP is taken.
                if (const int hangUp = stopSignals.Poll(); hangUp != 0) {
                    parts.readerWait.terminalGone = StopSignals::TerminalGone(hangUp);
                    return StopSignals::StopReason(hangUp);
                }
                return "stopped: the live view cannot be written";
            }
        }
        while (nextUpdate <= Clock::now()) {
            nextUpdate += period;
        }
    }
}

int StartDriver(const PluginEntryPoints& entry, const std::string& libraryFolder) {
    if (LONG result = entry.InitDriver(0, platform::WideFromUtf8(libraryFolder).c_str(), 0); result < 0) {
        Fail(fmt::format("the plug-in's InitDriver failed with {} (library folder {})", Hex(result),
                         libraryFolder));
        return kExitFailure;
    }
    return kExitOk;
}

// How the live view is shown: in place on a terminal, as plain lines
// otherwise, and not at all with --quiet or when the recording has stdout.
struct LiveSettings {
    bool show = false;
    bool terminal = false;
    double refresh = 1.0;
};

LiveSettings LiveSettingsFor(const Options& options, const Outputs& outputs) {
    LiveSettings live;
    live.show = !options.quiet && outputs.report == stdout;
    live.terminal = live.show && os::UseTerminal(stdout);
    live.refresh = options.refreshSeconds > 0 ? options.refreshSeconds : (live.terminal ? 0.25 : 1.0);
    return live;
}

void FinishLiveView(LiveView& view, const LiveSettings& live, const Options& options, const RunParts& parts,
                    double seconds) {
    if (live.terminal) {
        // The last state in place, before the plug-in's own lines at its stop
        // appear below it; a plain-line view ends with the summary instead.
        view.Update(parts.pump.Snapshot(), seconds,
                    options.seconds ? std::optional<double>(0.0) : std::nullopt,
                    {parts.sink.Received(), parts.queue.Dropped()});
    }
    view.Finish();
}

// Stops acquisition, then the delivery and the driver, in that order.

void StopPlugin(AcquisitionRun& run, const PluginEntryPoints& entry, SamplePump& pump, DriverSession& driver,
                RecordingFile* recording) {
    run.End();  // StopAcquisition returns once the acquisition threads have ended
    entry.SetCallbacks(nullptr, 0, 0, 0);
    if (recording) {
        recording->GiveUpWhenStalledFor(kStalledReaderLimit);
    }
    pump.Stop();  // drains what is still queued
    const LONG exitResult = driver.Close();
    if (exitResult < 0) {
        os::WriteText(stderr, fmt::format("status-host: warning: the plug-in's ExitDriver returned {}\n",
                                          Hex(exitResult)));
    }
}

RunTotals TotalsOf(const RunParts& parts, double seconds, const char* stopReason) {
    RunTotals totals;
    totals.seconds = seconds;
    totals.received = parts.sink.Received();
    totals.dropped = parts.queue.Dropped();
    totals.unknownChannel = parts.sink.UnknownChannel();
    totals.malformed = parts.sink.Malformed();
    totals.queueCapacity = parts.queue.Capacity();
    totals.stopReason = stopReason;
    return totals;
}

// The exit code of a run that failed in more than one way is its first failure's.
int FirstFailure(int exitCode, int failure) {
    return exitCode == kExitOk ? failure : exitCode;
}

// Closes the recording, prints the summary and writes the chart. A live view
// whose output failed is said once; the summary is not tried there again.
int ReportRun(const Options& options, Outputs& outputs, const ChannelCatalog& catalog, const RunParts& parts,
              RunTotals totals, const ChannelMarks& marks) {
    const SamplePump& pump = parts.pump;
    const LiveView* view = parts.view;
    int exitCode = kExitOk;
    if (totals.stopReason == kPluginErrorStop) {
        Fail("the run failed: the plug-in reported an error: " + parts.trace.FirstError());
        exitCode = FirstFailure(exitCode, kExitFailure);
    } else if (totals.stopReason == kPumpFailedStop) {
        Fail("the run failed: the thread that takes the samples ended (" + pump.Error() +
             "); samples still queued were lost");
        exitCode = FirstFailure(exitCode, kExitFailure);
    }
    // After a hang-up nothing written to the terminal has a reader: that is no failure.
    const bool terminalGone = parts.readerWait.terminalGone;
    const bool viewFailed = view && !view->Error().empty();
    if (viewFailed && !terminalGone) {
        Fail("cannot write the live view to " + view->Error());
        exitCode = FirstFailure(exitCode, kExitOutput);
    }
    if (outputs.recording) {
        totals.recording = true;
        // Closed first: a writer process reports its last batches as it closes.
        if (!outputs.recording->Close()) {
            Fail("the recording is incomplete: " + outputs.recording->Error());
            exitCode = FirstFailure(exitCode, kExitOutput);
        }
        totals.recorded = outputs.recording->SamplesWritten();
    }
    const auto giveUp = [&](std::chrono::milliseconds stalled) { return parts.readerWait.GiveUp(stalled); };
    if (!viewFailed && !PrintSummary(outputs.report, catalog, pump.Snapshot(), totals, marks, giveUp) &&
        outputs.report == stdout && !terminalGone) {
        Fail(fmt::format("cannot write the summary to standard output: {}",
                         errno == ECANCELED ? fmt::format("the reader has taken nothing for {} s",
                                                          kStalledReaderLimit.count())
                                            : std::string(std::strerror(errno))));
        exitCode = FirstFailure(exitCode, kExitOutput);
    }
    if (totals.dropped > 0) {
        os::WriteText(stderr,
                      fmt::format("status-host: warning: {} samples were dropped (queue of {} full)\n",
                                  totals.dropped, totals.queueCapacity));
    }
    if (outputs.chart) {
        const std::string svg =
            RenderChartSvg(catalog, pump.Series(),
                           options.configPath.empty() ? "status-host: this machine"
                                                      : "status-host: " + rix::BaseName(options.configPath));
        std::string reason;
        outputs.chart->GiveUpWhenStalledFor(kStalledReaderLimit);  // a FIFO's reader that takes nothing
        if (!outputs.chart->Write(svg, reason) || !outputs.chart->Close(reason)) {
            Fail(fmt::format("cannot write the chart {}: {}", options.chartPath, reason));
            exitCode = FirstFailure(exitCode, kExitOutput);
        }
    }
    return exitCode;
}

// A free-space query on a file system that stopped answering waits in a
// helper process that outlives the run; the user learns which and why.
void TellPendingVolumeQueries() {
    for (const platform::PendingVolumeQuery& pending : platform::PendingVolumeQueries()) {
        Fail(
            fmt::format("the free space of {} has had no answer for {:.0f} s: its helper process {} "
                        "still waits for that file system and ends once it answers",
                        pending.path, pending.seconds, pending.helperProcess));
    }
}

// --serve: the server binds before acquisition starts, so that a port in use
// is one clear line and no run.
int StartExporter(const Options& options, const ChannelCatalog& catalog, const TraceOutput& trace,
                  std::unique_ptr<PrometheusExporter>& exporter) {
    if (!options.serve) {
        return kExitOk;
    }
    ExporterInfo info;
    info.hostVersion = STATUS_VERSION;
    info.pluginVersion = trace.PluginVersion();
    info.configuration = options.configPath.empty() ? std::string("(built-in configuration)")
                                                    : std::filesystem::absolute(options.configPath).string();
    info.diskFallback = rix::FolderOf(os::ExecutablePath());
    info.unreadable = [&trace] { return trace.UnreadableReasons(); };
    std::string error;
    // The modules are installed with the plug-in (beside status-host in the
    // build tree, lib/status-host/ when installed).
    const std::string moduleFolder = rix::FolderOf(PluginPathFor("", os::ExecutablePath()));
    std::unique_ptr<WebSecurity> security;
    if (!options.webConfigPath.empty()) {
        const std::optional<WebConfig> web = LoadWebConfig(options.webConfigPath, error);
        if (!web) {
            Fail(error);
            return kExitConfiguration;
        }
        security = WebSecurity::Create(*web, moduleFolder, error);
        if (!security) {
            Fail(fmt::format("cannot serve metrics on {}: {}",
                             FormatHostPort(options.serve->host, options.serve->port), error));
            return kExitServe;
        }
    }
    // Without the compression module the exposition is served uncompressed.
    std::unique_ptr<GzipEncoder> gzip;
    if (os::kGzipModuleFileName != nullptr) {
        gzip = GzipEncoder::Load(moduleFolder, error);
        if (!gzip) {
            os::WriteText(stderr,
                          fmt::format("status-host: warning: metrics are served uncompressed: {}\n", error));
        }
    }
    exporter =
        PrometheusExporter::Start(*options.serve, catalog, info, error, std::move(security), std::move(gzip));
    if (!exporter) {
        Fail(error);
        return kExitServe;
    }
    os::WriteText(stderr, fmt::format("status-host: serving metrics at {}\n", exporter->Server().Url()));
    return kExitOk;
}

// With the configuration loaded: receives samples while the plug-in
// acquires, until the run ends, then stops everything and reports.
int AcquireAndReport(const Options& options, const PluginEntryPoints& entry, DriverSession& driver,
                     StopSignals& stopSignals, TraceOutput& trace, Outputs& outputs,
                     const std::string& workingCopy, const rix::Outline& outline) {
    const ChannelCatalog catalog(outline);
    if (catalog.ActiveChannels().empty()) {
        os::WriteText(stderr, fmt::format("status-host: warning: the configuration has no active channel\n"));
    }
    for (const rix::Problem& problem : NeverStartedSystems(outline, workingCopy)) {
        Fail("warning: " + problem.message);
    }

    std::unique_ptr<PrometheusExporter> exporter;
    if (int code = StartExporter(options, catalog, trace, exporter); code != kExitOk) {
        return code;
    }
    LatestValues* latest = exporter ? &exporter->Latest() : nullptr;

    SampleQueue queue(options.queueCapacity);
    SampleSink sink(catalog, queue, latest);
    ActiveSinkScope activeSink(sink);
    SamplePump pump(queue, catalog, outputs.recording.get(), outputs.chart != nullptr);
    pump.KeepLatest(latest);
    try {
        pump.Start();
    } catch (const std::system_error& failure) {  // no thread left, or no memory for its stack
        Fail(std::string("cannot start the thread that takes the samples: ") + failure.what());
        return kExitFailure;
    }

    const LiveSettings live = LiveSettingsFor(options, outputs);
    ReaderWait readerWait{stopSignals};
    std::optional<LiveView> view;
    if (live.show) {
        view.emplace(catalog, stdout, live.terminal, trace,
                     [&readerWait](std::chrono::milliseconds stalled) { return readerWait.GiveUp(stalled); });
    }

    AcquisitionRun run(entry);
    trace.ForgetProblems();
    const uint64_t errorsBeforeStart = trace.ErrorCount();
    const Clock::time_point started = Clock::now();
    if (LONG result = run.Begin(); result < 0) {
        Fail(fmt::format("the plug-in failed to start acquisition ({})", Hex(result)));
        return kExitFailure;
    }
    std::optional<os::KeyReader> keys;
    if (live.terminal) {
        keys.emplace(stdout);
    }
    const RunParts parts{queue,
                         sink,
                         pump,
                         outputs.recording.get(),
                         view ? &*view : nullptr,
                         trace,
                         errorsBeforeStart,
                         readerWait,
                         keys ? &*keys : nullptr};
    const char* stopReason = WatchRun(stopSignals, options, parts, live.refresh, started);
    readerWait.ending = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (view) {
        FinishLiveView(*view, live, options, parts, seconds);
    }
    StopPlugin(run, entry, pump, driver, outputs.recording.get());
    const int exitCode = ReportRun(options, outputs, catalog, parts, TotalsOf(parts, seconds, stopReason),
                                   trace.UnreadableChannels());
    TellPendingVolumeQueries();
    return exitCode;
}

}  // namespace

std::string ExecutableOf(const char* argv0) {
    std::string executable = os::ExecutablePath();
    return executable.empty() ? std::string(argv0) : executable;
}

// The loaders search their library path for a name without a folder: a
// plug-in named on the command line is always the file of that name.
std::string PluginPathFor(const std::string& pluginOption, const std::string& executable) {
    if (pluginOption.empty()) {
        const std::string beside = rix::FolderOf(executable) + "/" + os::kPluginFileName;
#if defined(STATUS_PLUGIN_FROM_BIN)
        // Installed, the plug-in sits in its own folder (lib/status-host/), not beside the binary.
        std::error_code ignored;
        const std::string installed =
            rix::FolderOf(executable) + "/" + STATUS_PLUGIN_FROM_BIN + "/" + os::kPluginFileName;
        if (!std::filesystem::exists(beside, ignored) && std::filesystem::exists(installed, ignored)) {
            return installed;
        }
#endif
        return beside;
    }
    if (rix::BaseName(pluginOption) == pluginOption) {
        return "./" + pluginOption;
    }
    return pluginOption;
}

int RunAcquisition(const Options& options, const char* argv0, StopSignals& stopSignals) {
    const std::string executable = ExecutableOf(argv0);
    const std::string pluginPath = PluginPathFor(options.pluginPath, executable);

    std::string error;
    std::unique_ptr<PrivateFolder> folder = PrivateFolder::Create(error);
    if (!folder) {
        Fail(error);
        return kExitFailure;
    }
    std::string workingCopy;
    rix::Outline outline;
    if (int code = PrepareWorkingCopy(options, *folder, executable, workingCopy, outline); code != kExitOk) {
        return code;
    }
    Outputs outputs;
    if (int code = OpenOutputs(options, stopSignals, outputs); code != kExitOk) {
        return code;
    }

    TraceOutput trace(options.verbose);
    trace.Install();
    std::unique_ptr<PluginLibrary> plugin = PluginLibrary::Load(pluginPath, error);
    if (!plugin) {
        Fail(error);
        return kExitPlugin;
    }
    const PluginEntryPoints& entry = plugin->Entry();
    if (int code = StartDriver(entry, rix::FolderOf(executable)); code != kExitOk) {
        return code;
    }
    DriverSession driver(entry);
    entry.SetCallbacks(&DataCallbackEntry, 0, 0, 0);
    if (int code = LoadIntoPlugin(entry, trace, options, workingCopy); code != kExitOk) {
        return code;
    }
    return AcquireAndReport(options, entry, driver, stopSignals, trace, outputs, workingCopy, outline);
}

}  // namespace status_host
