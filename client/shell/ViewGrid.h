// ViewGrid: the grid of cells laid over the screen, m_base pixels apart horizontally and
// m_base * cos 30 degrees vertically, counted from the screen centre. Reports every recomputation
// on standard output. The process-wide instance is defined in Globals.cpp.
#pragma once

class ViewGrid {
public:
    // 640 x 480 with base 40, ranges and counts 0, then Recompute(); with report false the first
    // computation is not reported (Report writes it when wanted).
    ViewGrid();
    explicit ViewGrid(bool report);

    void SetResolution(int width, int height);
    // Bases below kMinBase are refused (nothing changes, nothing is reported): the row height
    // must be at least 1 for the row count and the row ranges to be finite.
    void SetBase(int base);
    int GetBase() const { return m_base; }
    // Computes the counts and ranges for the size and base and writes the report.
    void Recompute();
    // The report: the angle table, then the resolution, the base, the counts and the ranges.
    void Report() const;

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetRowHeight() const { return m_rowHeight; }
    int GetColumns() const { return m_columns; }
    int GetRows() const { return m_rows; }
    int GetMinX() const { return m_minX; }
    int GetMaxX() const { return m_maxX; }
    int GetMinY() const { return m_minY; }
    int GetMaxY() const { return m_maxY; }

    static constexpr int kMinBase = 2;

private:
    void Compute();

    int m_width;
    int m_height;
    int m_base;
    int m_rowHeight;
    int m_columns;
    int m_rows;
    // Index ranges only ever widen: each recomputation starts from the stored values.
    int m_minX;
    int m_maxX;
    int m_minY;
    int m_maxY;
};

extern ViewGrid g_viewGrid;
