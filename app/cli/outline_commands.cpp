#include "cli/outline_commands.h"

#include "run/channel_catalog.h"
#include "run/default_configuration.h"
#include "cli/exit_codes.h"
#include "text/text_escape.h"

#include <fmt/format.h>

namespace status_host {
namespace {

size_t ErrorCount(const rix::Outline& outline) {
    size_t errors = 0;
    for (const rix::Problem& problem : outline.problems) {
        errors += problem.warning ? 0 : 1;
    }
    return errors;
}

std::string RateText(const rix::OutlineNode& node) {
    return node.hasSampleRate ? fmt::format("{:g} Hz", node.sampleRate) : "-";
}

// The rate a module actually samples at: a general module samples all its
// channels at its fastest active channel's rate, a process module at its own.
std::string ModuleRateText(const rix::OutlineNode& module) {
    if (module.type == 512) {
        return module.hasSampleRate ? fmt::format("samples at {:g} Hz", module.sampleRate)
                                    : std::string("no sampleRate: samples on every tick of its system");
    }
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
    case 256: return "general";
    case 512: return "process";
    default: return "unknown";
    }
}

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

}  // namespace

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
                if (!module.active || !channel.active || !kind ||
                    (*kind != ChannelKind::CpuLoad && *kind != ChannelKind::ProcessCpuLoad)) {
                    continue;
                }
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
        if (problem.column != 0) {
            where += fmt::format(":{}", problem.column);
        }
    }
    return TerminalText(
        fmt::format("{}: {}: {}", where, problem.warning ? "warning" : "error", problem.message));
}

int RunCheck(const std::string& path, std::FILE* out) {
    rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    for (rix::Problem& problem : NeverStartedSystems(outline, path)) {
        outline.problems.push_back(std::move(problem));
    }
    for (rix::Problem& problem : CpuLoadsBelowAccountingResolution(outline, path)) {
        outline.problems.push_back(std::move(problem));
    }
    for (const rix::Problem& problem : outline.problems) {
        fmt::print(out, "{}\n", FormatProblem(problem));
    }
    const size_t errors = ErrorCount(outline);
    const size_t warnings = outline.problems.size() - errors;
    if (outline.Loadable()) {
        size_t channels = 0;
        for (const auto& system : outline.systems) {
            for (const auto& module : system.children) {
                channels += module.children.size();
            }
        }
        fmt::print(out, "{}: OK: {} system(s), {} channel(s){}\n", TerminalText(path), outline.systems.size(),
                   channels, warnings ? fmt::format(", {} warning(s)", warnings) : "");
        return kExitOk;
    }
    fmt::print(out, "{}: refused: {} error(s), {} warning(s)\n", TerminalText(path), errors, warnings);
    return kExitConfiguration;
}

int RunList(const std::string& path, std::FILE* out) {
    const rix::Outline outline = rix::ReadOutline(path, kConfigurationType);
    for (const rix::Problem& problem : outline.problems) {
        fmt::print(stderr, "{}\n", FormatProblem(problem));
    }
    for (const rix::Problem& problem : NeverStartedSystems(outline, path)) {
        fmt::print(stderr, "{}\n", FormatProblem(problem));
    }
    for (const rix::Problem& problem : CpuLoadsBelowAccountingResolution(outline, path)) {
        fmt::print(stderr, "{}\n", FormatProblem(problem));
    }
    fmt::print(out, "{}\n", TerminalText(path));
    for (const auto& system : outline.systems) {
        fmt::print(out, "system \"{}\" (type {}){}\n", TerminalText(system.name), system.type,
                   !system.active                                    ? "  inactive"
                   : FastestActiveRate(system) > kHighestStartedRate ? "  never started (above 1000 Hz)"
                                                                     : "");
        for (const auto& module : system.children) {
            fmt::print(out, "  module \"{}\" ({}, type {})  {}{}{}\n", TerminalText(module.name),
                       ModuleKindName(module.type), module.type, ModuleRateText(module),
                       module.active ? "" : "  inactive", Parameters(module));
            for (const auto& channel : module.children) {
                const auto kind = ChannelKindFromType(channel.type);
                fmt::print(out, "    channel {:>5}  \"{}\"  {} (type {})  unit {}  rate {}  {}{}\n",
                           channel.hasId ? fmt::format("{}", channel.id) : std::string("?"),
                           TerminalText(channel.name), kind ? KindName(*kind) : "unknown kind", channel.type,
                           kind ? KindUnit(*kind) : "-", RateText(channel),
                           channel.active ? "active" : "inactive", Parameters(channel));
            }
        }
    }
    return outline.Loadable() ? kExitOk : kExitConfiguration;
}

}  // namespace status_host
