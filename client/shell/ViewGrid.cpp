// ViewGrid: cell counts and index ranges for the screen size and base, and their report.
#include "client/shell/ViewGrid.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The grid's own value of pi, so the row height truncates exactly as it always has.
constexpr double kPi = 3.14159265358;

double Radians(double degrees)
{
    return degrees * kPi / 180.0;
}

int RowHeightFor(int base)
{
    return static_cast<int>(base * std::cos(kPi / 6));
}

void PrintAngles()
{
    const double angles[] = {0, 45, 90, 135, 180};
    for (double angle : angles) {
        std::printf("cos(%.0f) = %f\n", angle, std::cos(Radians(angle)));
        std::printf("sin(%.0f) = %f\n", angle, std::sin(Radians(angle)));
    }
}

} // namespace

ViewGrid::ViewGrid() : ViewGrid(true)
{
}

ViewGrid::ViewGrid(bool report)
    : m_width(640), m_height(480), m_base(40), m_rowHeight(RowHeightFor(40)), m_columns(0), m_rows(0),
      m_minX(0), m_maxX(0), m_minY(0), m_maxY(0)
{
    Compute();
    if (report) {
        Report();
    }
}

void ViewGrid::SetResolution(int width, int height)
{
    m_width = width;
    m_height = height;
    Recompute();
}

void ViewGrid::SetBase(int base)
{
    if (base < kMinBase) {
        return;
    }
    m_base = base;
    Recompute();
}

// Positions are computed in 64 bits so that no base or size can overflow them.
void ViewGrid::Recompute()
{
    Compute();
    Report();
}

void ViewGrid::Compute()
{
    m_rowHeight = RowHeightFor(m_base);
    m_columns = ((m_width - m_base / 2) / 2 / m_base) * 2 + 1;
    m_rows = ((m_height / 2) / m_rowHeight) * 2 + 1;

    const int64_t cx = m_width / 2;
    const int64_t cy = m_height / 2;
    const int64_t base = m_base;
    const int64_t rowHeight = m_rowHeight;
    // Afterwards column m_minX lies left of the screen and column m_maxX at or past its right edge.
    while (cx + base * m_minX >= 0) {
        --m_minX;
    }
    while (cx + base * m_maxX < m_width) {
        ++m_maxX;
    }
    // Rows reach 255 pixels above and below the screen.
    while (cy + rowHeight * m_minY >= -255) {
        --m_minY;
    }
    while (cy + rowHeight * m_maxY < int64_t{m_height} + 255) {
        ++m_maxY;
    }
}

void ViewGrid::Report() const
{
    PrintAngles();
    std::printf("Resolution %d x %d with a base of %d gives\n", m_width, m_height, m_base);
    std::printf(" base = %d\n", m_rowHeight);
    std::printf(" width = %d\n", m_columns);
    std::printf(" height = %d\n", m_rows);
    std::printf(" X %d..%d\n", m_minX, m_maxX);
    std::printf(" Y %d..%d\n", m_minY, m_maxY);
}
