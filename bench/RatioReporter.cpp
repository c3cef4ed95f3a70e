// RatioReporter: collects each run's time and rates as the console reporter prints them, and
// prints the declared ratios once all runs are done.
#include "bench/RatioReporter.h"

#include <cstdio>
#include <ostream>

namespace bench {

namespace {

// Stores each run's figures in a map keyed by run name, then divides pairs of them at the end.
// Main hands this reporter to the library, which calls ReportRuns for each batch of results and
// Finalize after the last one. Finalize reads the map through Lookup, so a ratio has to be added
// before Main runs the benchmarks. A counter that a run lacks reads as 0, which Lookup treats as
// not measured.
double CounterValue(const benchmark::BenchmarkReporter::Run& run, const char* name)
{
    auto found = run.counters.find(name);
    if (found == run.counters.end()) {
        return 0;
    }
    return found->second.value;
}

} // namespace

RatioReporter::RatioReporter() : benchmark::ConsoleReporter(OO_Tabular)
{
}

void RatioReporter::ReportRuns(const std::vector<Run>& reports)
{
    benchmark::ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // A failed run stores nothing; with no other result under its name, its ratios print as
        // not measured.
        if (run.error_occurred) {
            continue;
        }
        // Of the aggregates only the median is kept; mean, standard deviation and the rest are
        // skipped.
        bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) {
            continue;
        }
        // The run name carries no aggregate suffix, so a median lands on the same key as its
        // single repetitions.
        const std::string name = run.run_name.str();
        Result& result = m_results[name];
        // Once a median is stored, later single runs cannot replace it; without one, the last
        // single run wins.
        if (result.fromMedian && !median) {
            continue;
        }
        // The multiplier is units per second, so 250 in microseconds becomes 250 / 1e6 = 0.00025 s
        // and runs with different units compare correctly.
        result.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        result.bytesRate = CounterValue(run, "bytes_per_second");
        result.itemsRate = CounterValue(run, "items_per_second");
        result.fromMedian = median;
    }
}

bool RatioReporter::Lookup(const std::string& name, Measure measure, double* value) const
{
    auto found = m_results.find(name);
    if (found == m_results.end()) {
        return false;
    }
    switch (measure) {
    case kTime:
        *value = found->second.seconds;
        break;
    case kBytesRate:
        *value = found->second.bytesRate;
        break;
    case kItemsRate:
        *value = found->second.itemsRate;
        break;
    }
    // Requiring a value above 0 also keeps Finalize from dividing by zero.
    return *value > 0;
}

void RatioReporter::Finalize()
{
    std::ostream& out = GetOutputStream();
    for (const Ratio& ratio : m_ratios) {
        double numerator = 0;
        double denominator = 0;
        if (!Lookup(ratio.numerator, ratio.measure, &numerator) ||
            !Lookup(ratio.denominator, ratio.measure, &denominator)) {
            out << "RATIO " << ratio.label << ": not measured (" << ratio.numerator << " / "
                << ratio.denominator << " not both run)\n";
            continue;
        }
        double value = numerator / denominator;
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", value);
        out << "RATIO " << ratio.label << ": " << text << " (" << ratio.numerator << " / "
            << ratio.denominator << ")";
        if (ratio.minimum > 0 || ratio.maximum > 0) {
            // A bound of 0 or less counts as absent. The unrounded value is compared: 1.9996
            // prints as 2.000 yet misses a minimum of 2.
            bool met = (ratio.minimum <= 0 || value >= ratio.minimum) &&
                       (ratio.maximum <= 0 || value <= ratio.maximum);
            out << " target";
            if (ratio.minimum > 0) {
                std::snprintf(text, sizeof text, " >= %g", ratio.minimum);
                out << text;
            }
            if (ratio.maximum > 0) {
                std::snprintf(text, sizeof text, " <= %g", ratio.maximum);
                out << text;
            }
            out << ": " << (met ? "met" : "missed");
        }
        out << "\n";
    }
    out.flush();
}

int RatioReporter::Main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever remains is an error and
    // nothing is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
