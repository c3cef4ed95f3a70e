// RatioReporter: Google Benchmark's console report, plus one "RATIO" line per declared pair of
// benchmarks at the end, so that a run states its comparisons (never asserts them).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // What a ratio divides: the real time per iteration, or a rate counter of both runs.
    enum Measure {
        kTime,      // numerator time / denominator time: how many times slower
        kBytesRate, // numerator bytes/s / denominator bytes/s
        kItemsRate, // numerator items/s / denominator items/s
    };

    // A comparison printed after the runs as
    //   RATIO <label>: <value> (<numerator> / <denominator>) [target <text>: met|missed]
    // Runs are named as the console shows them ("BM_Full/real_time"). minimum and maximum (0 for
    // none) only decide the met/missed word; nothing fails on it.
    struct Ratio {
        std::string label;
        std::string numerator;
        std::string denominator;
        Measure measure;
        double minimum;
        double maximum;
    };

    RatioReporter();

    void AddRatio(const Ratio& ratio) { m_ratios.push_back(ratio); }

    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

    // Initialises the library from the command line, runs the selected benchmarks with this
    // reporter and prints the ratios. Returns the process's exit status.
    int Main(int argc, char** argv);

private:
    struct Result {
        double seconds = 0; // real time per iteration
        double bytesRate = 0;
        double itemsRate = 0;
        bool fromMedian = false; // a median of repetitions wins over single runs
    };

    bool Lookup(const std::string& name, Measure measure, double* value) const;

    std::vector<Ratio> m_ratios;
    std::map<std::string, Result> m_results;
};

} // namespace bench
