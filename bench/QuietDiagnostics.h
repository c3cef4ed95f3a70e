// QuietDiagnostics: sends the client's diagnostics (its printf commentary on standard output and
// its lines on standard error) to /dev/null while a benchmark runs, and gives both streams back to
// the console for the benchmark's report.
#pragma once

namespace benchmark {
class State;
}

namespace bench {

class QuietDiagnostics {
public:
    // Flushes both streams and points descriptors 1 and 2 at /dev/null. Standard output keeps the
    // client's line buffering, so each diagnostic line costs what it costs in the client: one
    // write. With fullyBuffered it is switched to a 64 KiB buffer instead, to show what the lines
    // cost without a write each. A second Begin before End does nothing.
    static void Begin(bool fullyBuffered);
    // Flushes what the benchmark wrote, restores line buffering and the console descriptors.
    static void End();

    // Google Benchmark Setup/Teardown hooks (called once per run, around all of its threads).
    static void Setup(const benchmark::State& state);
    static void SetupFullyBuffered(const benchmark::State& state);
    static void Teardown(const benchmark::State& state);

private:
    static int s_savedOut;
    static int s_savedErr;
};

} // namespace bench
