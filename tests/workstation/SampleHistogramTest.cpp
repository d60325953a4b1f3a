// The histogram of a channel's samples for the display contrast dialog: its
// bins for every sample type, the log-scaled bars and the marks' positions.
#include "SampleHistogram.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace caryndel;

namespace {

template <typename Sample> std::vector<uint8_t> Raw(const std::vector<Sample>& samples)
{
    std::vector<uint8_t> raw(samples.size() * sizeof(Sample));
    std::memcpy(raw.data(), samples.data(), raw.size());
    return raw;
}

QVector<quint64> Counts(const SampleHistogram& histogram)
{
    return QVector<quint64>(histogram.Counts.begin(), histogram.Counts.end());
}

} // namespace

class SampleHistogramTest : public QObject {
    Q_OBJECT

private slots:
    // Integer samples: whole bins from the lowest to the highest value
    // present, every value in exactly one bin.
    void integerBins()
    {
        // 8-bit, fewer values than bins: one bin per value from 3 to 7.
        const SampleHistogram small = HistogramOfSamples(Raw<uint8_t>({3, 7, 7, 5, 3, 3}), SampleType::UInt8, 6);
        QCOMPARE(small.Min, 3.0);
        QCOMPARE(small.Max, 7.0);
        QCOMPARE(small.BinWidth, 1.0);
        QCOMPARE(Counts(small), (QVector<quint64>{3, 0, 1, 0, 2}));

        // 16-bit over 0 ... 1000 in 4 bins: 251 values a bin (the last
        // shorter), 1000 in the last one, 250 and 251 apart.
        const SampleHistogram wide =
            HistogramOfSamples(Raw<uint16_t>({0, 250, 251, 502, 1000, 1000}), SampleType::UInt16, 6, 4);
        QCOMPARE(wide.BinWidth, 251.0);
        QCOMPARE(Counts(wide), (QVector<quint64>{2, 1, 1, 2}));
        QCOMPARE(wide.BinOf(250.0), size_t(0));
        QCOMPARE(wide.BinOf(251.0), size_t(1));
        QCOMPARE(wide.BinOf(5000.0), size_t(3));

        // Samples above 32767 are counted as the large values they are.
        const SampleHistogram high =
            HistogramOfSamples(Raw<uint16_t>({40000, 65535, 65535}), SampleType::UInt16, 3, 256);
        QCOMPARE(high.Min, 40000.0);
        QCOMPARE(high.Max, 65535.0);
        QCOMPARE(high.Counts.front(), quint64(1));
        QCOMPARE(high.Counts.back(), quint64(2));

        // Signed samples in their order, negative ones first.
        const SampleHistogram s16 = HistogramOfSamples(Raw<int16_t>({-300, -1, 0, 2}), SampleType::Int16, 4, 1000);
        QCOMPARE(s16.Min, -300.0);
        QCOMPARE(s16.Max, 2.0);
        QCOMPARE(s16.Counts.size(), size_t(303));
        QCOMPARE(s16.Counts[299], quint64(1)); // -1
        QCOMPARE(s16.Counts[300], quint64(1)); // 0
        const SampleHistogram s8 = HistogramOfSamples(Raw<int8_t>({-128, 127}), SampleType::Int8, 2, 2);
        QCOMPARE(s8.Min, -128.0);
        QCOMPARE(s8.BinWidth, 128.0);
        QCOMPARE(Counts(s8), (QVector<quint64>{1, 1}));
    }

    // Float samples: equal bins from the lowest to the highest finite sample,
    // the highest in the last bin; NaN and infinities are not counted.
    void floatBins()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const SampleHistogram h =
            HistogramOfSamples(Raw<float>({-1.0f, 0.0f, 0.49f, 0.5f, 1.0f, nan, inf, -inf}), SampleType::Float32, 8, 4);
        QCOMPARE(h.Min, -1.0);
        QCOMPARE(h.Max, 1.0);
        QCOMPARE(h.BinWidth, 0.5);
        QCOMPARE(Counts(h), (QVector<quint64>{1, 0, 2, 2}));

        const SampleHistogram flat = HistogramOfSamples(Raw<float>({2.5f, 2.5f}), SampleType::Float32, 2);
        QCOMPARE(Counts(flat), (QVector<quint64>{2}));
        QVERIFY(HistogramOfSamples(Raw<float>({nan}), SampleType::Float32, 1).Counts.empty());
        QVERIFY(HistogramOfSamples({}, SampleType::UInt16, 0).Counts.empty());
    }

    void refusesSamplesItCannotRead()
    {
        QVERIFY_EXCEPTION_THROWN(HistogramOfSamples(Raw<uint16_t>({1, 2}), SampleType::UInt16, 3),
                                 std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(HistogramOfSamples(Raw<uint8_t>({1}), SampleType::Unsupported, 1),
                                 std::invalid_argument);
    }

    // Bars: log(1 + count) of the highest bin's, so a single sample still
    // shows beside many; empty bins none.
    void logScaledBars()
    {
        SampleHistogram h;
        h.Counts = {0, 1, 9, 99, 999};
        const std::vector<int> bars = LogBarHeights(h, 90);
        QCOMPARE(QVector<int>(bars.begin(), bars.end()), (QVector<int>{0, 9, 30, 60, 90}));
        QCOMPARE(LogBarHeights(SampleHistogram{}, 90).size(), size_t(0));
        h.Counts = {0, 0};
        QCOMPARE(LogBarHeights(h, 90), (std::vector<int>{0, 0}));
    }

    // The marks: from the first bin's start (x 0) to the last bin's end,
    // clamped at the ends.
    void markPositions()
    {
        SampleHistogram h;
        h.Min = 1000.0;
        h.BinWidth = 10.0;
        h.Counts.assign(100, 1); // 1000 ... 2000
        QCOMPARE(HistogramPosition(h, 1000.0, 200), 0.0);
        QCOMPARE(HistogramPosition(h, 1500.0, 200), 100.0);
        QCOMPARE(HistogramPosition(h, 2000.0, 200), 200.0);
        QCOMPARE(HistogramPosition(h, 0.0, 200), 0.0);
        QCOMPARE(HistogramPosition(h, 65535.0, 200), 200.0);
        QCOMPARE(HistogramPosition(SampleHistogram{}, 5.0, 200), 0.0);
    }
};

QTEST_GUILESS_MAIN(SampleHistogramTest)
#include "SampleHistogramTest.moc"
