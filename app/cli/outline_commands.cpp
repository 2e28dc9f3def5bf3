/*
 * Checks and lists a configuration from its outline, the tree of systems, modules and channels
 * that ReadOutline returns. Several functions walk this tree, each looking for its own kind of
 * surprise and returning warnings, and ConfigurationWarnings joins their results. ScheduleOf works
 * out how often a channel is really read; the rate warnings and the listing both build on it.
 * RunCheck prints the problems and a verdict, RunList prints the tree, and both take their exit
 * code from Loadable(). Messages hold names as they were read, and FormatProblem escapes the
 * finished line.
 */
#include "cli/outline_commands.h"

#include "os/tool_os.h"
#include "run/channel_catalog.h"
#include "run/default_configuration.h"
#include "cli/exit_codes.h"
#include "text/text_escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace status_host {
namespace {

// Warnings don't count: three problems of which one is a warning give 2. RunCheck derives the
// number of warnings as the difference to the total.
size_t ErrorCount(const rix::Outline& outline) {
    size_t errors = 0;
    for (const rix::Problem& problem : outline.problems) {
        errors += problem.warning ? 0 : 1;
    }
    return errors;
}

// A rate that is absent shows as "-", which keeps it apart from a written 0, shown as "0 Hz".
std::string RateText(const rix::OutlineNode& node) {
    return node.hasSampleRate ? fmt::format("{:g} Hz", node.sampleRate) : "-";
}

// The rate a module actually samples at: a general module samples all its
// channels at its fastest active channel's rate, a process module at its own.
std::string ModuleRateText(const rix::OutlineNode& module) {
    // The rates of a process module's channels play no part, only the module's own rate does.
    if (module.type == kProcessModuleType) {
        return module.hasSampleRate ? fmt::format("samples at {:g} Hz", module.sampleRate)
                                    : std::string("no sampleRate: samples on every tick of its system");
    }
    // Two results are kept because a fastest rate of 0 has two causes: no channel is active, or
    // the active ones have no positive rate. With active channels at 1 and 10 Hz and an inactive
    // one at 50 Hz the text names 10 Hz.
    double fastest = 0.0;
    bool anyActive = false;
    for (const auto& channel : module.children) {
        anyActive = anyActive || channel.active;
        if (channel.active && channel.hasSampleRate && channel.sampleRate > fastest) {
            fastest = channel.sampleRate;
        }
    }
    if (fastest > 0.0) {
        return fmt::format("samples all channels at {:g} Hz", fastest);
    }
    // The search for the fastest rate starts at one sample an hour.
    return anyActive ? std::string("samples all channels once an hour (its active channels have rate 0)")
                     : std::string("no active channel");
}

std::string ModuleKindName(WORD type) {
    switch (type) {
    case kGeneralModuleType: return "general";
    case kProcessModuleType: return "process";
    default: return "unknown";
    }
}

// Each pair brings its own two leading blanks, so callers append the result directly and a node
// without parameters adds nothing. The escaping is done here because this text is printed without
// passing through FormatProblem.
std::string Parameters(const rix::OutlineNode& node) {
    std::string text;
    for (const auto& [name, value] : node.parameters) {
        text += fmt::format("  {}=\"{}\"", TerminalText(name), TerminalText(value));
    }
    return text;
}

// What a system's base period comes from: the fastest active channel of
// its active modules (0 when none).
double FastestActiveRate(const rix::OutlineNode& system) {
    // Inactive modules and channels are skipped: 5 Hz in an active module and 100 Hz in an
    // inactive one give 5. Unlike ModuleFastestRate the search starts at 0, not at kFloorRate, so
    // a system without positive rates never looks fast to the callers' limits.
    double fastest = 0.0;
    for (const auto& module : system.children) {
        for (const auto& channel : module.children) {
            if (module.active && channel.active && channel.hasSampleRate && channel.sampleRate > fastest) {
                fastest = channel.sampleRate;
            }
        }
    }
    return fastest;
}

// How often the plug-in really reads a channel, and what a CPU load covers.
// The plug-in's period rules, seen from outside: a system ticks at its
// fastest active channel's period (1000 ms over the rate, truncated, at most
// five minutes); a general module samples on every n-th tick, n being its
// fastest channel's period over the base period; a process module likewise
// from its own sampleRate. A CPU load covers one base period (a period above
// one second: the one-second lead before the sample).
struct ChannelSchedule {
    // Stays 0 when the system never starts. Callers test for that before they divide by it or
    // print it.
    double readRate = 0.0;  // Hz
    double cpuWindowMs = 0.0;
    double basePeriodMs = 0.0;
};

// Where the search for the fastest rate begins, one sample an hour. Channels with a lower rate, or
// none, can't pull the result below it.
constexpr double kFloorRate = 1.0 / 3600.0;
constexpr double kLongestBasePeriodMs = 300000.0;
constexpr double kLeadMs = 1000.0;

// 1000 ms over the rate truncated to a 32-bit count, as the plug-in computes a
// period (a rate of 0 or below gives 0 or a huge period, as there).
double PeriodMs(double rate) {
    // A rate of 0 gives infinity here, which the next test turns into 0.
    const double period = 1000.0 / rate;
    // The limits lie just inside the range of int64_t, because converting a double outside that
    // range is undefined behaviour.
    if (!std::isfinite(period) || period >= 9.2e18 || period < -9.2e18) {
        return 0.0;
    }
    // The order of the casts matters: going through the signed type first lets a negative period
    // wrap as an integer. 3 Hz gives 333.33 and so 333, and -1 Hz gives -1000, which wraps to
    // 4294966296.
    return static_cast<double>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(period))));
}

// The result is at least kFloorRate and so never 0. The module's own active flag isn't looked at
// here; ScheduleOf tests it when it searches the whole system.
double ModuleFastestRate(const rix::OutlineNode& module) {
    double fastest = kFloorRate;
    for (const auto& channel : module.children) {
        if (channel.active && channel.hasSampleRate && channel.sampleRate > fastest) {
            fastest = channel.sampleRate;
        }
    }
    return fastest;
}

// Finds the base period from the whole system first, then the number of ticks between two reads of
// this module. In a system whose fastest channel has 10 Hz the base is 100 ms. A process module at
// 3 Hz has a period of 333 ms, is read on every third tick, and so gets 1000 / 300 = 3.33 Hz.
ChannelSchedule ScheduleOf(const rix::OutlineNode& system, const rix::OutlineNode& module) {
    double fastest = kFloorRate;
    for (const auto& other : system.children) {
        if (other.active) {
            fastest = std::max(fastest, ModuleFastestRate(other));
        }
    }
    ChannelSchedule schedule;
    // The cap applies to the base period alone. A slower module keeps its longer period and gets
    // it through the number of ticks.
    schedule.basePeriodMs = std::min(PeriodMs(fastest), kLongestBasePeriodMs);
    // At 2000 Hz the period of 0.5 ms truncates to 0. Returning here also keeps that 0 out of the
    // divisions below.
    if (schedule.basePeriodMs == 0.0) {
        return schedule;  // never started
    }
    // A process module without a rate gets period 0, which is below every base period, so it is
    // read on each tick.
    const double modulePeriod = module.type == kProcessModuleType
                                    ? PeriodMs(module.hasSampleRate ? module.sampleRate : 0.0)
                                    : PeriodMs(ModuleFastestRate(module));
    // The quotient is rounded down, so a module may be read somewhat more often than it asks for,
    // but not less often because of the rounding.
    const double decimation =
        schedule.basePeriodMs >= modulePeriod ? 1.0 : std::floor(modulePeriod / schedule.basePeriodMs);
    schedule.readRate = 1000.0 / (decimation * schedule.basePeriodMs);
    // With a base of 100 ms the load covers 100 ms, with a base of 5000 ms only the last 1000 ms.
    schedule.cpuWindowMs = schedule.basePeriodMs > kLeadMs ? kLeadMs : schedule.basePeriodMs;
    return schedule;
}

// A type that maps to no channel kind counts as not being a CPU load.
bool IsCpuLoad(const rix::OutlineNode& channel) {
    const auto kind = ChannelKindFromType(channel.type);
    return kind && (*kind == ChannelKind::CpuLoad || *kind == ChannelKind::ProcessCpuLoad);
}

// The name is left unescaped, since the label ends up in problem messages that FormatProblem
// escapes as a whole. Escaping here would do it twice.
std::string ChannelLabel(const rix::OutlineNode& channel) {
    return fmt::format("channel {} \"{}\"", channel.hasId ? fmt::format("{}", channel.id) : std::string("?"),
                       channel.name);
}

// The unit changes at one second: 250 gives "250 ms" and 1500 gives "1.5 s".
std::string DurationText(double ms) {
    return ms >= 1000.0 ? fmt::format("{:g} s", ms / 1000.0) : fmt::format("{:g} ms", ms);
}

// The parameter a node's plug-in class reads; null when it reads none.
const char* ParameterReadBy(const rix::OutlineNode& node) {
    // The element is tested together with the type, so a channel or system that happens to carry
    // the same type number isn't taken for a process module.
    if (node.element == "module" && node.type == kProcessModuleType) {
        return kProcessNameParameter;
    }
    if (node.element == "channel" && ChannelKindFromType(node.type) == ChannelKind::FreeDiskSpace) {
        return kDiskPathParameter;
    }
    return nullptr;
}

// std::tolower is undefined for negative values other than EOF. The cast to unsigned char keeps
// bytes above 127 valid where char is signed.
std::string Lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// What a node measures without the parameter it reads.
const char* WithoutParameter(const char* parameter) {
    // This compares pointers, not text. It works because callers pass the very constant that
    // ParameterReadBy returned.
    return parameter == kProcessNameParameter
               ? "without it the module watches the plug-in's default process name"
               : "without it the channel measures the disk of status-host's own folder";
}

// Adds one warning for each parameter the node doesn't read. The ending depends on the rest of the
// node: if the parameter it reads is set, the extra one merely has no effect, otherwise the
// message says what is measured instead.
void WarnOfUnreadParameters(const rix::OutlineNode& node, const std::string& what, const std::string& path,
                            std::vector<rix::Problem>& problems) {
    const char* read = ParameterReadBy(node);
    // An empty value counts as not set.
    const bool hasRead = read != nullptr && !ParameterValue(node, read).empty();
    for (size_t i = 0; i < node.parameters.size(); ++i) {
        const std::string& name = node.parameters[i].first;
        // The match is exact, including case. A name that differs only in case goes on to the
        // warning and gets the hint there.
        if (read != nullptr && name == read) {
            continue;
        }
        std::string message = fmt::format("parameter \"{}\" is not read by {}", name, what);
        if (read == nullptr) {
            message += " (it reads no parameter): it has no effect";
        } else {
            const std::string lowered = Lowered(name);
            const std::string wanted = Lowered(read);
            // Either name may be the beginning of the other. If the node read "Path", then "path",
            // "PathName" and "pa" would all earn the hint.
            const bool alike = lowered.starts_with(wanted) || wanted.starts_with(lowered);
            message += fmt::format(" (it reads only \"{}\"{}): {}", read, alike ? "; did you mean it?" : "",
                                   hasRead ? std::string("it has no effect") : WithoutParameter(read));
        }
        const rix::TextPlace place =
            i < node.parameterPlaces.size() ? node.parameterPlaces[i] : rix::TextPlace{};
        problems.push_back({path, place.line != 0 ? place.line : node.line, place.column, message, true});
    }
}

// "  read at 10 Hz, CPU over the last 100 ms" for a channel that is read.
std::string AsReadText(const rix::OutlineNode& system, const rix::OutlineNode& module,
                       const rix::OutlineNode& channel) {
    // The schedule can be computed for inactive nodes too, so the test for them may follow it. A
    // readRate of 0 has to be caught as well, or the listing would claim "read at 0 Hz".
    const ChannelSchedule schedule = ScheduleOf(system, module);
    if (!system.active || !module.active || !channel.active || schedule.readRate == 0.0) {
        return "";
    }
    std::string text = fmt::format("  read at {:g} Hz", schedule.readRate);
    if (IsCpuLoad(channel)) {
        text += ", CPU over the last " + DurationText(schedule.cpuWindowMs);
    }
    return text;
}

}  // namespace

// The limit itself is still accepted, only rates above it are reported. The warning points at the
// system's line, with column 0 for none.
std::vector<rix::Problem> NeverStartedSystems(const rix::Outline& outline, const std::string& path) {
    std::vector<rix::Problem> problems;
    for (const auto& system : outline.systems) {
        if (system.active && FastestActiveRate(system) > kHighestStartedRate) {
            problems.push_back(
                {path, system.line, 0,
                 fmt::format("system \"{}\" samples at {:g} Hz, above {:g} Hz: its base period "
                             "would be 0 ms, so the plug-in never starts it",
                             system.name, FastestActiveRate(system), kHighestStartedRate),
                 true});
        }
    }
    return problems;
}

// Walks all three levels and includes inactive nodes, so a misspelt parameter shows up before its
// node is switched on.
std::vector<rix::Problem> UnreadParameters(const rix::Outline& outline, const std::string& path) {
    std::vector<rix::Problem> problems;
    for (const auto& system : outline.systems) {
        WarnOfUnreadParameters(system, fmt::format("system \"{}\"", system.name), path, problems);
        for (const auto& module : system.children) {
            WarnOfUnreadParameters(module,
                                   fmt::format("{} module \"{}\"", ModuleKindName(module.type), module.name),
                                   path, problems);
            for (const auto& channel : module.children) {
                WarnOfUnreadParameters(channel, ChannelLabel(channel), path, problems);
            }
        }
    }
    return problems;
}

// Only the first module of a system matters here. Process modules further down are not reported.
std::vector<rix::Problem> ProcessModulesFirst(const rix::Outline& outline, const std::string& path) {
    std::vector<rix::Problem> problems;
    for (const auto& system : outline.systems) {
        // The test for an empty system has to come first, because front() of an empty vector is
        // undefined.
        if (system.children.empty() || system.children.front().type != kProcessModuleType) {
            continue;
        }
        const rix::OutlineNode& first = system.children.front();
        const std::string consequence = system.children.size() == 1
                                            ? "and a system of one module starts no process watch"
                                            : "and the first module's list is never refreshed";
        problems.push_back(
            {path, first.line, 0,
             fmt::format("process module \"{}\" is the first module of system \"{}\": the plug-in takes a "
                         "system's first module for its general module, {}, so processes of the name that "
                         "start later are never followed; put a general module (type=\"256\", it may have no "
                         "channel) first in the system",
                         first.name, system.name, consequence),
             true});
    }
    return problems;
}

// Makes two independent comparisons for each channel that is read: the asked rate with the real
// one, and the span of a CPU load with the time between reads. One channel can get both warnings.
std::vector<rix::Problem> RatesAsRead(const rix::Outline& outline, const std::string& path) {
    std::vector<rix::Problem> problems;
    for (const auto& system : outline.systems) {
        if (!system.active) {
            continue;
        }
        for (const auto& module : system.children) {
            if (!module.active) {
                continue;
            }
            for (const auto& channel : module.children) {
                const ChannelSchedule schedule = ScheduleOf(system, module);
                if (!channel.active || schedule.readRate == 0.0) {
                    continue;  // a system that never starts is warned of apart
                }
                // Channels of a process module are held against the module's rate, as that is the
                // one that counts. 0 stands for no rate given and skips the comparison.
                const double asked = module.type == kProcessModuleType
                                         ? (module.hasSampleRate ? module.sampleRate : 0.0)
                                         : (channel.hasSampleRate ? channel.sampleRate : 0.0);
                // One percent is allowed for periods cut to whole milliseconds: 3 Hz becomes 333
                // ms or 3.003 Hz and passes. A 1 Hz channel next to a 10 Hz one in a general
                // module is read at 10 Hz and is reported.
                if (asked > 0.0 && std::abs(schedule.readRate - asked) > asked * 0.01) {
                    problems.push_back(
                        {path, channel.line, 0,
                         fmt::format("{} asks for {:g} Hz but is read at {:g} Hz: {}", ChannelLabel(channel),
                                     asked, schedule.readRate,
                                     module.type == kProcessModuleType
                                         ? "its module's rate in whole ticks of its system"
                                         : "its module reads all its channels at its fastest channel's rate; "
                                           "put channels of other rates in a system of their own"),
                         true});
                }
                const double intervalMs = 1000.0 / schedule.readRate;
                // With a base of 100 ms and a process module at 2 Hz the interval is 500 ms but
                // the load covers 100 ms, so four fifths of the time go unseen. The factor leaves
                // room for rounding.
                if (IsCpuLoad(channel) && schedule.cpuWindowMs < intervalMs * 0.99) {
                    problems.push_back(
                        {path, channel.line, 0,
                         fmt::format("{} is read every {} but each value is the CPU load of the last {} only "
                                     "(system \"{}\" ticks every {}); for the load of the whole interval put "
                                     "its module in a system whose fastest channel has its rate",
                                     ChannelLabel(channel), DurationText(intervalMs),
                                     DurationText(schedule.cpuWindowMs), system.name,
                                     DurationText(schedule.basePeriodMs)),
                         true});
                }
            }
        }
    }
    return problems;
}

// The order of the list is the order in which the warnings are printed. A new check needs the same
// signature to join it.
std::vector<rix::Problem> ConfigurationWarnings(const rix::Outline& outline, const std::string& path) {
    std::vector<rix::Problem> problems;
    for (auto* warnings : {&NeverStartedSystems, &CpuLoadsBelowAccountingResolution, &UnreadParameters,
                           &ProcessModulesFirst, &RatesAsRead}) {
        for (rix::Problem& problem : warnings(outline, path)) {
            problems.push_back(std::move(problem));
        }
    }
    return problems;
}

// The base period follows from the system's fastest active channel, so a slow CPU load channel is
// reported too when a fast neighbour sets the pace.
std::vector<rix::Problem> CpuLoadsBelowAccountingResolution(const rix::Outline& outline,
                                                            const std::string& path) {
    std::vector<rix::Problem> problems;
    for (const auto& system : outline.systems) {
        const double rate = FastestActiveRate(system);
        // A system above kHighestStartedRate never starts: warned of apart.
        if (!system.active || rate <= kFinestCpuRate || rate > kHighestStartedRate) {
            continue;
        }
        for (const auto& module : system.children) {
            for (const auto& channel : module.children) {
                const auto kind = ChannelKindFromType(channel.type);
                // `kind` has to be tested before it is dereferenced, since an unknown type yields
                // none.
                if (!module.active || !channel.active || !kind ||
                    (*kind != ChannelKind::CpuLoad && *kind != ChannelKind::ProcessCpuLoad)) {
                    continue;
                }
                // The cast drops the fraction as the period rule does: at 400 Hz, 2.5 ms is shown
                // as 2 ms.
                problems.push_back(
                    {path, channel.line, 0,
                     fmt::format("channel {}: its CPU load covers the {} ms base period of system "
                                 "\"{}\", below the kernel's 10 ms CPU-time accounting: each value "
                                 "sees no tick or whole ones (sample CPU loads at {:g} Hz or less)",
                                 channel.hasId ? fmt::format("{}", channel.id) : std::string("?"),
                                 static_cast<unsigned>(1000.0 / rate), system.name, kFinestCpuRate),
                     true});
            }
        }
    }
    return problems;
}

std::string FormatProblem(const rix::Problem& problem) {
    std::string where = problem.file;
    if (problem.line != 0) {
        where += fmt::format(":{}", problem.line);
        // A column is printed only after a line, as it would mean nothing alone.
        if (problem.column != 0) {
            where += fmt::format(":{}", problem.column);
        }
    }
    // Escaping the assembled line covers the file name and the names quoted in the message in one
    // step.
    return TerminalText(
        fmt::format("{}: {}: {}", where, problem.warning ? "warning" : "error", problem.message));
}

// Writes everything to `out`, problems first and the verdict last.
int RunCheck(const std::string& path, std::FILE* out) {
    rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    for (rix::Problem& problem : ConfigurationWarnings(outline, path)) {
        // The warnings are added to the outline's own problems so that printing and counting below
        // cover both.
        outline.problems.push_back(std::move(problem));
    }
    for (const rix::Problem& problem : outline.problems) {
        os::WriteText(out, fmt::format("{}\n", FormatProblem(problem)));
    }
    const size_t errors = ErrorCount(outline);
    const size_t warnings = outline.problems.size() - errors;
    // Loadable() decides the verdict and the exit code, while the counts only go into the text.
    // The channel total includes inactive channels.
    if (outline.Loadable()) {
        size_t channels = 0;
        for (const auto& system : outline.systems) {
            for (const auto& module : system.children) {
                channels += module.children.size();
            }
        }
        os::WriteText(out, fmt::format("{}: OK: {} system(s), {} channel(s){}\n", TerminalText(path),
                                       outline.systems.size(), channels,
                                       warnings ? fmt::format(", {} warning(s)", warnings) : ""));
        return kExitOk;
    }
    os::WriteText(
        out, fmt::format("{}: refused: {} error(s), {} warning(s)\n", TerminalText(path), errors, warnings));
    return kExitConfiguration;
}

// Problems go to standard error and the tree to `out`, so redirected output holds the listing
// alone. The tree is printed even when the outline isn't loadable, showing what could be read, and
// the exit code then tells of the refusal.
int RunList(const std::string& path, std::FILE* out) {
    const rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    for (const rix::Problem& problem : outline.problems) {
        os::WriteText(stderr, fmt::format("{}\n", FormatProblem(problem)));
    }
    for (const rix::Problem& problem : ConfigurationWarnings(outline, path)) {
        os::WriteText(stderr, fmt::format("{}\n", FormatProblem(problem)));
    }
    os::WriteText(out, fmt::format("{}\n", TerminalText(path)));
    for (const auto& system : outline.systems) {
        // Inactive is tested first, so a system that is both inactive and too fast is shown as
        // inactive only.
        os::WriteText(out, fmt::format("system \"{}\" (type {}){}\n", TerminalText(system.name), system.type,
                                       !system.active ? "  inactive"
                                       : FastestActiveRate(system) > kHighestStartedRate
                                           ? "  never started (above 1000 Hz)"
                                           : ""));
        for (const auto& module : system.children) {
            os::WriteText(out,
                          fmt::format("  module \"{}\" ({}, type {})  {}{}{}\n", TerminalText(module.name),
                                      ModuleKindName(module.type), module.type, ModuleRateText(module),
                                      module.active ? "" : "  inactive", Parameters(module)));
            for (const auto& channel : module.children) {
                // An unknown type still gets its line, with "unknown kind" and "-" for the unit.
                // The rate column shows what the channel asks for, and AsReadText adds what it
                // really gets.
                const auto kind = ChannelKindFromType(channel.type);
                os::WriteText(
                    out, fmt::format("    channel {:>5}  \"{}\"  {} (type {})  unit {}  rate {}  {}{}{}\n",
                                     channel.hasId ? fmt::format("{}", channel.id) : std::string("?"),
                                     TerminalText(channel.name), kind ? KindName(*kind) : "unknown kind",
                                     channel.type, kind ? KindUnit(*kind) : "-", RateText(channel),
                                     channel.active ? "active" : "inactive",
                                     AsReadText(system, module, channel), Parameters(channel)));
            }
        }
    }
    return outline.Loadable() ? kExitOk : kExitConfiguration;
}

}  // namespace status_host
