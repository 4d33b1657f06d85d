#pragma once

// Google Benchmark programs report like the whole-process ones: every benchmark runs in several
// repetitions, and its median time per iteration with the lowest and highest repetition, the
// number of repetitions and the load average is printed and added to the summary table that
// scripts/run-benches.sh prints (see WholeProcessTiming.h). A mean over one repetition hides how
// much a shared machine disturbed it; the spread over repetitions shows it.

#include "WholeProcessTiming.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::bench {

// The console report as usual, and beside it each benchmark's time per iteration per repetition.
// Counters named in `counters` (a latency percentile a benchmark measures itself, say) are
// reported the same way, as "<benchmark> <counter>".
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(std::vector<std::string> counters = {})
        : benchmark::ConsoleReporter(OO_Tabular), m_counters(std::move(counters))
    {
    }

    void ReportRuns(const std::vector<Run>& reports) override
    {
        benchmark::ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            Figure& figure = figureFor(run.benchmark_name());
            if (run.error_occurred) {
                figure.failed = true;
                figure.error = run.error_message;
                continue;
            }
            figure.unit = benchmark::GetTimeUnitString(run.time_unit);
            figure.values.push_back(run.GetAdjustedRealTime());
            for (const std::string& counter : m_counters) {
                const auto found = run.counters.find(counter);
                if (found == run.counters.end())
                    continue;
                Figure& counted = figureFor(run.benchmark_name() + " " + counter);
                counted.unit = "";
                counted.values.push_back(double(found->second));
            }
        }
    }

    // Prints one line per benchmark (also into the summary); false when one of them failed.
    bool printFigures() const
    {
        bool ok = true;
        std::printf("\n");
        for (const Figure& figure : m_figures) {
            if (figure.failed || figure.values.empty()) {
                std::printf("%s: FAILED (%s)\n", figure.name.c_str(), figure.error.c_str());
                addToSummary(QString::fromStdString(figure.name), QStringLiteral("FAILED"), QStringLiteral("-"),
                             QStringLiteral("-"), 0);
                ok = false;
                continue;
            }
            printFigure(figure.name.c_str(), figure.values, figure.unit.c_str());
        }
        return ok;
    }

private:
    struct Figure {
        std::string name;
        std::string unit;
        std::vector<double> values;
        bool failed = false;
        std::string error;
    };

    Figure& figureFor(const std::string& name)
    {
        for (Figure& figure : m_figures)
            if (figure.name == name)
                return figure;
        m_figures.push_back({name, {}, {}, false, {}});
        return m_figures.back();
    }

    std::vector<std::string> m_counters;
    std::vector<Figure> m_figures;  // in the order they ran
};

// Runs the registered benchmarks with `repetitions` repetitions each (unless the command line or a
// benchmark's own Repetitions() says otherwise) and reports them as above. Returns the exit status.
inline int runGoogleBenchmarks(int argc, char** argv, int repetitions = 5, std::vector<std::string> counters = {})
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string flag = "--benchmark_repetitions=" + std::to_string(repetitions);
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given)
        arguments.push_back(flag.data());
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    SummaryReporter reporter(std::move(counters));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.printFigures() ? 0 : 1;
}

}  // namespace tavelin::bench
